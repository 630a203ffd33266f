// Transforms, texture mapping and skinning of surfaces, on the headless
// graphics driver.

#include "GeometryTesting.h"

#include "foundation/Bank.h"
#include "foundation/math/Mat4.h"
#include "geometry/Surface.h"
#include "geometry/VertexArray.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    using SurfaceTransformTest = SurfaceFixture;

    Vec3 Skinned(Surface*, VertexArray* array, int vertex)
    {
        return Vec3(array->data->PeekFloat(12 * vertex), array->data->PeekFloat(12 * vertex + 4),
                    array->data->PeekFloat(12 * vertex + 8));
    }

    Mat4 Translation(float x, float y, float z)
    {
        Mat4 m;
        m.t = Vec4(x, y, z, 1);
        return m;
    }

    // A triangle with unit normals, binormals and tangents.
    void FillFramedTriangle(Surface* s)
    {
        s->AddVertex(Vec3(1, 0, 0), Vec3(0, 1, 0), Vec2(0, 0));
        s->AddVertex(Vec3(0, 0, 1), Vec3(0, 1, 0), Vec2(1, 0));
        s->AddVertex(Vec3(1, 0, 1), Vec3(0, 1, 0), Vec2(0, 1));
        s->AddTriangle(0, 1, 2);
        for (int v = 0; v < 3; ++v)
        {
            s->SetVertexTangent(v, 1, 0, 0);
            s->SetVertexBinormal(v, 0, 0, 1);
        }
    }
}

TEST_F(SurfaceTransformTest, TranslateMovesPositionsAndTheBoxOnly)
{
    FillFramedTriangle(surface);
    surface->UpdateAABB();
    surface->Translate(1, 2, 3);
    ExpectVec3(surface->GetVertexPosition(0), 2, 2, 3, 0.0f);
    ExpectVec3(surface->GetVertexPosition(2), 2, 2, 4, 0.0f);
    ExpectVec3(surface->GetVertexNormal(1), 0, 1, 0, 0.0f);
    ExpectVec3(surface->GetVertexTangent(1), 1, 0, 0, 0.0f);
    const AABB box = surface->GetAABB();
    ExpectVec3(box.min, 1, 2, 3, 0.0f);
    ExpectVec3(box.max, 2, 2, 4, 0.0f);
    ExpectVec3(box.center, 1.5f, 2, 3.5f);
    EXPECT_TRUE(surface->aabbstale);
}

TEST_F(SurfaceTransformTest, ScaleStretchesDirectionsWithoutNormalising)
{
    FillFramedTriangle(surface);
    surface->Scale(2, 2, 2);
    ExpectVec3(surface->GetVertexPosition(2), 2, 0, 2, 0.0f);
    ExpectVec3(surface->GetVertexNormal(0), 0, 2, 0, 0.0f);
    ExpectVec3(surface->GetVertexTangent(0), 2, 0, 0, 0.0f);
    ExpectVec3(surface->GetVertexBinormal(0), 0, 0, 2, 0.0f);
    // Non-uniform: directions tilt like any other direction.
    surface->SetVertexNormal(1, 1, 1, 0);
    surface->Scale(1, 3, 1);
    ExpectVec3(surface->GetVertexNormal(1), 1, 3, 0, 0.0f);
}

TEST_F(SurfaceTransformTest, RotateTurnsPositionsAndNormalsByYaw)
{
    FillFramedTriangle(surface);
    surface->SetVertexNormal(0, 1, 0, 0);
    surface->Rotate(0, 90, 0);
    // A quarter turn about y: x goes to the z axis, z to the x axis, and
    // the normal turns with the position.
    const Vec3 p = surface->GetVertexPosition(0);
    ExpectVec3(Vec3(std::fabs(p.x), p.y, std::fabs(p.z)), 0, 0, 1);
    ExpectVec3(surface->GetVertexNormal(0), p);
    ExpectVec3(surface->GetVertexNormal(1), 0, 1, 0);
    const Vec3 q = surface->GetVertexPosition(1);
    ExpectVec3(Vec3(std::fabs(q.x), q.y, std::fabs(q.z)), 1, 0, 0);
    EXPECT_NEAR(p.z * q.x, -1.0f, 1e-5f); // a turn, not a mirror
}

TEST_F(SurfaceTransformTest, TransformOfAnEmptySurfaceKeepsTheBox)
{
    surface->aabb = AABB(Vec3(-1, -2, -3), Vec3(1, 2, 3));
    surface->Translate(5, 5, 5);
    ExpectVec3(surface->GetAABB().min, -1, -2, -3, 0.0f);
    ExpectVec3(surface->GetAABB().center, 0, 0, 0, 0.0f);
}

TEST_F(SurfaceTransformTest, ProjectionModes)
{
    // A quad in the xz plane, then each mode's (u, v) of some vertices.
    struct Case
    {
        int mode;
        Mat4 matrix;
        float uscale, vscale;
        Vec3 position;
        float u, v;
    };
    Mat4 identity;
    const Case cases[] = {
        {1, identity, 1, 1, Vec3(0.25f, 0, 0.75f), 0.25f, 0.75f},
        {1, Translation(0, 0, 1), 1, 1, Vec3(0.25f, 0, 0.75f), 0.25f, -0.25f},
        {1, identity, 2, 3, Vec3(0.25f, 0, 0.75f), 0.5f, 2.25f},
        {3, identity, 1, 1, Vec3(0, 1, 0), 0.5f, 1.0f},
        {3, identity, 1, 1, Vec3(2, 0, 0), 1.0f, 1.5f},
        {3, identity, 1, 1, Vec3(0, -3, 0), 0.5f, 2.0f},
        {4, identity, 1, 1, Vec3(3, 0, 4), 0.8f, 0.0f},
        {4, identity, 1, 1, Vec3(0, 2, 5), 0.5f, 2.0f},
        {4, Translation(0, 1, 0), 1, 1, Vec3(0, 3, 4), 0.5f, 2.0f},
        // Existing coordinates (0.5, 0.25), carried into the matrix's space.
        {0, Translation(0.5f, 0, 0), 1, 1, Vec3(1, 1, 1), 0.0f, 0.25f},
        {7, identity, 2, 3, Vec3(1, 1, 1), 1.0f, 0.75f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        Surface* s = Surface::Create();
        s->AddVertex(c.position, Vec3(0, 1, 0), Vec2(0.5f, 0.25f));
        s->AddVertex(Vec3(7, 0, 0));
        s->MapTexCoords(c.mode, c.matrix, c.uscale, c.vscale, 0);
        ExpectVec2(s->GetVertexTexCoords(0, 0), c.u, c.v);
        EXPECT_FALSE(s->tangentsstale);
        s->Release();
    }
}

TEST_F(SurfaceTransformTest, MappingWritesOnlyTheChosenSet)
{
    surface->AddVertex(Vec3(0.25f, 0, 0.75f), Vec3(0), Vec2(0.1f, 0.2f));
    surface->MapTexCoords(1, Mat4(), 1, 1, 1);
    ExpectVec2(surface->GetVertexTexCoords(0, 1), 0.25f, 0.75f);
    ExpectVec2(surface->GetVertexTexCoords(0, 0), 0.1f, 0.2f, 0.0f);
}

TEST_F(SurfaceTransformTest, BoxMappingProjectsEachTriangleOnItsAxisAndWelds)
{
    // Two triangles in the xy plane sharing an edge, one in the yz plane
    // and one in the xz plane, all through shared vertices.
    surface->AddVertex(0, 0, 0);    // 0
    surface->AddVertex(1, 0, 0);    // 1
    surface->AddVertex(0, 1, 0);    // 2
    surface->AddVertex(1, 1, 0);    // 3
    surface->AddVertex(0, 0.5f, 2); // 4
    surface->AddVertex(0.5f, 0, 3); // 5
    surface->AddTriangle(0, 1, 2);
    surface->AddTriangle(2, 1, 3);
    surface->AddTriangle(0, 2, 4); // x = 0 plane
    surface->AddTriangle(0, 5, 1); // y = 0 plane
    surface->MapTexCoords(2, Mat4(), 1, 1, 0);
    ASSERT_EQ(surface->CountTriangles(), 4);
    for (int t = 0; t < 4; ++t)
        for (int k = 0; k < 3; ++k)
        {
            const int v = surface->GetTriangleVertex(t, k);
            const Vec3 p = surface->GetVertexPosition(v);
            const Vec2 uv = surface->GetVertexTexCoords(v, 0);
            SCOPED_TRACE(t);
            if (t < 2) ExpectVec2(uv, p.x, p.y, 0.0f);
            if (t == 2) ExpectVec2(uv, p.z, p.y, 0.0f);
            if (t == 3) ExpectVec2(uv, p.x, p.z, 0.0f);
        }
    // Corners that end with the same coordinates weld again: the xy
    // triangles share their edge, and along the axes where the planes meet
    // every projection agrees, so the other planes share those corners too.
    EXPECT_EQ(surface->CountVertices(), 6);
    EXPECT_EQ(surface->GetTriangleVertex(1, 0), surface->GetTriangleVertex(0, 2));
    EXPECT_EQ(surface->GetTriangleVertex(1, 1), surface->GetTriangleVertex(0, 1));
    EXPECT_EQ(surface->GetTriangleVertex(2, 0), surface->GetTriangleVertex(0, 0));
    EXPECT_EQ(surface->GetTriangleVertex(3, 2), surface->GetTriangleVertex(0, 1));
}

TEST_F(SurfaceTransformTest, BoxMappingFollowsTheMatrixAxes)
{
    // A triangle in the xy plane seen through a matrix turned 90 degrees
    // about y faces that matrix's x axis.
    surface->AddVertex(0, 0, 0);
    surface->AddVertex(1, 0, 0);
    surface->AddVertex(0, 1, 0);
    surface->AddTriangle(0, 1, 2);
    Mat4 turned;
    turned.SetRotation(0, 90, 0);
    surface->MapTexCoords(2, turned, 1, 1, 0);
    const Mat4 into = turned.Inverse();
    for (int v = 0; v < 3; ++v)
    {
        const Vec3 q = into * surface->GetVertexPosition(v);
        ExpectVec2(surface->GetVertexTexCoords(v, 0), q.z, q.y);
    }
}

TEST_F(SurfaceTransformTest, SkinWeightsBlendBones)
{
    // Vertex 0 fully on bone 1, vertex 1 half on bones 0 and 1, vertex 2
    // without weights, vertex 3 on a null bone, vertex 4 on a bone past the
    // table.
    for (int v = 0; v < 5; ++v) surface->AddVertex(Vec3(1, 0, 0), Vec3(1, 0, 0));
    surface->SetVertexBoneIndice(0, 0, 1);
    surface->SetVertexBoneWeight(0, 0, 1.0f);
    surface->SetVertexBoneIndice(1, 0, 0);
    surface->SetVertexBoneWeight(1, 0, 128 / 255.0f);
    surface->SetVertexBoneIndice(1, 1, 1);
    surface->SetVertexBoneWeight(1, 1, 128 / 255.0f);
    surface->SetVertexBoneIndice(3, 0, 2);
    surface->SetVertexBoneWeight(3, 0, 1.0f);
    surface->SetVertexBoneIndice(4, 0, 9);
    surface->SetVertexBoneWeight(4, 0, 1.0f);

    const Mat4 bone0 = Translation(2, 0, 0);
    Mat4 bone1 = Translation(0, 4, 0);
    bone1.SetRotation(0, 0, 90);
    surface->Skin({&bone0, &bone1, nullptr});

    ASSERT_NE(surface->skinnedpositions, nullptr);
    ASSERT_NE(surface->skinnednormals, nullptr);
    EXPECT_TRUE(surface->skinnedpositions->dynamic);
    EXPECT_TRUE(surface->skinnednormals->dynamic);
    const Vec3 onbone1 = bone1 * Vec3(1, 0, 0);
    const Vec3 turned = onbone1 - bone1 * Vec3(0, 0, 0);
    ExpectVec3(Skinned(surface, surface->skinnedpositions, 0), onbone1);
    ExpectVec3(Skinned(surface, surface->skinnednormals, 0), turned);
    ExpectVec3(Skinned(surface, surface->skinnedpositions, 1), (onbone1 + Vec3(3, 0, 0)) * 0.5f);
    ExpectVec3(Skinned(surface, surface->skinnednormals, 1), (turned + Vec3(1, 0, 0)) * 0.5f);
    for (int v : {2, 3, 4})
    {
        ExpectVec3(Skinned(surface, surface->skinnedpositions, v), 1, 0, 0, 0.0f);
        ExpectVec3(Skinned(surface, surface->skinnednormals, v), 1, 0, 0, 0.0f);
    }
    // The bind pose stays.
    ExpectVec3(surface->GetVertexPosition(0), 1, 0, 0, 0.0f);
    ExpectVec3(surface->GetVertexNormal(0), 1, 0, 0, 0.0f);

    // A later pose without bone 1: vertex 0 keeps its previous skinned
    // place, vertex 1 follows bone 0 alone.
    const Mat4 moved = Translation(0, 0, 6);
    surface->Skin({&moved});
    ExpectVec3(Skinned(surface, surface->skinnedpositions, 0), onbone1);
    ExpectVec3(Skinned(surface, surface->skinnedpositions, 1), 1, 0, 6);
}

TEST_F(SurfaceTransformTest, AFullSkeletonOf256BonesDeforms)
{
    surface->AddVertex(Vec3(0, 0, 0));
    surface->SetVertexBoneIndice(0, 0, 255);
    surface->SetVertexBoneWeight(0, 0, 1.0f);
    const Mat4 lifted = Translation(0, 1, 0);
    std::vector<const Mat4*> bones(256, nullptr);
    bones[255] = &lifted;
    surface->Skin(bones);
    ExpectVec3(Skinned(surface, surface->skinnedpositions, 0), 0, 1, 0, 0.0f);
    // Without normals there is no skinned copy of them.
    EXPECT_EQ(surface->skinnednormals, nullptr);
}

TEST_F(SurfaceTransformTest, SkinFollowsVerticesAddedLater)
{
    surface->AddVertex(Vec3(0, 0, 0));
    surface->SetVertexBoneWeight(0, 0, 1.0f);
    const Mat4 lifted = Translation(0, 1, 0);
    surface->Skin({&lifted});
    const int added = surface->AddVertex(Vec3(5, 0, 0));
    surface->SetVertexBoneWeight(added, 0, 1.0f);
    surface->Skin({&lifted});
    ASSERT_EQ(surface->skinnedpositions->data->GetSize(), 24);
    ExpectVec3(Skinned(surface, surface->skinnedpositions, 1), 5, 1, 0, 0.0f);
}

TEST_F(SurfaceTransformTest, SkinMatrixCarriesBindPoseIntoTheOwnersSpace)
{
    // The owner stands at x 10; the bone, bound at the owner's origin, now
    // stands one unit above it, turned a quarter about z. A vertex bound one
    // unit along x of the bone ends at the bone's place plus the turned
    // offset, in the owner's space.
    Mat4 bind;   // the inverse of the bone's bind pose: the identity here
    Mat4 global; // the bone's global matrix
    global.SetRotation(0, 0, 90);
    global.t = Vec4(10, 1, 0, 1);
    const Mat4 owner = Translation(10, 0, 0);
    const Mat4 skin = Surface::MakeSkinMatrix(bind, global, owner);
    const Vec3 turned = global * Vec3(1, 0, 0) - global * Vec3(0, 0, 0);
    ExpectVec3(skin * Vec3(1, 0, 0), Vec3(0, 1, 0) + turned);
    // The bind matrix acts first.
    const Mat4 skin2 = Surface::MakeSkinMatrix(Translation(-1, 0, 0), global, owner);
    ExpectVec3(skin2 * Vec3(1, 0, 0), 0, 1, 0);
}
