// Normals, welding, unwelding, tangents, winding reversal and appending of
// surfaces, on the headless graphics driver.

#include "GeometryTesting.h"

#include "foundation/Bank.h"
#include "foundation/RuntimeError.h"
#include "foundation/math/Mat4.h"
#include "geometry/IndiceArray.h"
#include "geometry/Surface.h"
#include "geometry/Vertex.h"
#include "geometry/VertexArray.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    using SurfaceProcessingTest = SurfaceFixture;

    // Copies the index list, so a test can compare it whole or keep it from before a change.
    std::vector<int> Indices(Surface* s)
    {
        std::vector<int> result;
        for (int i = 0; i < s->CountIndices(); ++i) result.push_back(s->GetIndice(i));
        return result;
    }

    // Returns copies, which stay valid after the surface has been changed or released.
    std::vector<Vec3> Normals(Surface* s)
    {
        std::vector<Vec3> result;
        for (int v = 0; v < s->CountVertices(); ++v) result.push_back(s->GetVertexNormal(v));
        return result;
    }

    // Corner v of the unit cube sits at (v & 1, v >> 1 & 1, v >> 2 & 1).
    // Twelve outward-wound triangles, two per face.
    const int CubeTriangles[12][3] = {
        {0, 2, 3}, {0, 3, 1}, // -z
        {4, 5, 7}, {4, 7, 6}, // +z
        {0, 4, 6}, {0, 6, 2}, // -x
        {1, 3, 7}, {1, 7, 5}, // +x
        {0, 1, 5}, {0, 5, 4}, // -y
        {2, 6, 7}, {2, 7, 3}, // +y
    };

    // Takes one coordinate from each bit of the number: corner 5 is binary 101 and sits at (1, 0,
    // 1).
    Vec3 CubeCorner(int v) { return Vec3(float(v & 1), float((v >> 1) & 1), float((v >> 2) & 1)); }

    // Shares eight vertices among the twelve triangles and gives them no normals, so any normal
    // found later was computed by the surface.
    void FillCube(Surface* s)
    {
        for (int v = 0; v < 8; ++v) s->AddVertex(CubeCorner(v));
        for (const auto& t : CubeTriangles) s->AddTriangle(t[0], t[1], t[2]);
    }

    // The unit normal of the cube face a triangle lies in.
    Vec3 CubeFaceNormal(int triangle)
    {
        // The order must match the pairs of rows in CubeTriangles. Triangle 7, for example, gives
        // 7 / 2 = 3, the +x face.
        static const Vec3 faces[6] = {Vec3(0, 0, -1), Vec3(0, 0, 1), Vec3(-1, 0, 0),
                                      Vec3(1, 0, 0),  Vec3(0, -1, 0), Vec3(0, 1, 0)};
        return faces[triangle / 2];
    }

    // Two triangles sharing an edge, the shared corners given twice.
    void FillSplitQuad(Surface* s)
    {
        // Vertices 2 and 3 are equal, and so are 1 and 4. Texture coordinates equal x and y, so
        // the tangent must come out along x and the binormal along y.
        s->AddVertex(Vec3(0, 0, 0), Vec3(0, 0, 1), Vec2(0, 0));
        s->AddVertex(Vec3(1, 0, 0), Vec3(0, 0, 1), Vec2(1, 0));
        s->AddVertex(Vec3(0, 1, 0), Vec3(0, 0, 1), Vec2(0, 1));
        s->AddVertex(Vec3(0, 1, 0), Vec3(0, 0, 1), Vec2(0, 1));
        s->AddVertex(Vec3(1, 0, 0), Vec3(0, 0, 1), Vec2(1, 0));
        s->AddVertex(Vec3(1, 1, 0), Vec3(0, 0, 1), Vec2(1, 1));
        s->AddTriangle(0, 1, 2);
        s->AddTriangle(3, 4, 5);
    }
}

TEST_F(SurfaceProcessingTest, SmoothNormalsOfSharedVerticesSumTheirFaces)
{
    FillCube(surface);
    surface->UpdateNormals();
    ASSERT_EQ(surface->CountVertices(), 8);
    // Each corner: the normalised sum of the face normals of the triangles
    // using it (a corner on a face's diagonal counts that face twice).
    for (int v = 0; v < 8; ++v)
    {
        // Corner 1 is used once by -z, twice by +x and once by -y, so its sum is (2, -1, -1)
        // before normalising. Corner 0 lies on three diagonals and gets (-2, -2, -2).
        Vec3 sum(0, 0, 0);
        for (int t = 0; t < 12; ++t)
            for (int k = 0; k < 3; ++k)
                if (CubeTriangles[t][k] == v) sum += CubeFaceNormal(t);
        ExpectVec3(surface->GetVertexNormal(v), sum.Normalize());
        // Outward, away from the cube's centre.
        EXPECT_GT(surface->GetVertexNormal(v).Dot(CubeCorner(v) - Vec3(0.5f)), 0.5f);
    }
    // Smoothing over shared vertices must not split them or touch the indices.
    EXPECT_EQ(surface->CountIndices(), 36);
}

TEST_F(SurfaceProcessingTest, FlatAndAngleNormalsOfACube)
{
    // 36 corners with their face normals, or 24 (four per face) when only
    // faces within 45 degrees are smoothed.
    struct Case
    {
        // Passed as the first argument of UpdateNormals; the row with flatcall set goes through
        // UpdateFlatNormals and ignores it.
        bool mode;
        float angle;
        bool flatcall;
        int vertices;
    };
    // An angle of zero or less has to give the same result as the flat call. Neighbouring faces of
    // a cube differ by 90 degrees, so 45 and even 89 smooth only within a face: 6 faces with 4
    // corners make 24 vertices.
    const Case cases[] = {{true, 0.0f, false, 36}, {true, -5.0f, false, 36}, {false, 0.0f, true, 36},
                          {true, 45.0f, false, 24}, {true, 89.0f, false, 24}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.angle);
        Surface* s = Surface::Create();
        FillCube(s);
        if (c.flatcall)
            s->UpdateFlatNormals();
        else
            s->UpdateNormals(c.mode, 0.01f, c.angle);
        ASSERT_EQ(s->CountVertices(), c.vertices);
        ASSERT_EQ(s->CountTriangles(), 12);
        for (int t = 0; t < 12; ++t)
            for (int k = 0; k < 3; ++k)
            {
                // Vertices may have been renumbered, so each corner is looked up through its
                // triangle and its position is compared with the original cube.
                const int v = s->GetTriangleVertex(t, k);
                ExpectVec3(s->GetVertexNormal(v), CubeFaceNormal(t));
                ExpectVec3(s->GetVertexPosition(v), CubeCorner(CubeTriangles[t][k]));
            }
        if (c.vertices == 36)
            for (int i = 0; i < 36; ++i) EXPECT_EQ(s->GetIndice(i), i);
        else
        {
            // First-seen numbering: the first triangle keeps 0, 1, 2.
            EXPECT_EQ(s->GetTriangleVertex(0, 0), 0);
            EXPECT_EQ(s->GetTriangleVertex(0, 1), 1);
            EXPECT_EQ(s->GetTriangleVertex(0, 2), 2);
        }
        s->Release();
    }
}

TEST_F(SurfaceProcessingTest, PositionSmoothingJoinsSplitCornersAndClampsTheAngle)
{
    // A flat cube smoothed by position: the three faces meeting at a corner
    // blend again although no vertex is shared.
    auto smoothed = [](float angle) {
        Surface* s = Surface::Create();
        FillCube(s);
        s->UpdateFlatNormals();
        s->UpdateNormals(true, 0.01f, angle);
        std::vector<Vec3> normals = Normals(s);
        // Blending by position changes normals only; the 36 separate vertices must not be merged.
        EXPECT_EQ(s->CountVertices(), 36);
        for (int i = 0; i < 36; ++i)
        {
            const Vec3 corner = s->GetVertexPosition(i);
            const Vec3 outward = (corner - Vec3(0.5f)).Normalize();
            // An unblended face normal would score only 0.577 against the corner's diagonal. A
            // blend that counts one face twice, such as (2, -1, -1), still reaches 0.943, so 0.9
            // tells the two apart.
            EXPECT_GT(normals[i].Dot(outward), 0.9f);
        }
        s->Release();
        return normals;
    };
    const std::vector<Vec3> at180 = smoothed(180.0f);
    const std::vector<Vec3> at200 = smoothed(200.0f);
    ASSERT_EQ(at180.size(), at200.size());
    // The tolerance of zero demands identical results: 200 degrees must be treated exactly as 180.
    for (size_t i = 0; i < at180.size(); ++i) ExpectVec3(at200[i], at180[i], 0.0f);
}

TEST_F(SurfaceProcessingTest, SmoothingDistanceDecidesWhichPositionsMeet)
{
    // Two triangles folded along a seam whose corners lie 0.005 apart: a
    // distance of 0.01 blends across the seam, 0.001 does not.
    for (float distance : {0.01f, 0.001f})
    {
        SCOPED_TRACE(distance);
        Surface* s = Surface::Create();
        s->AddVertex(0, 0, 0);
        s->AddVertex(0, 1, 0);
        s->AddVertex(1, 0, 0); // in the z = 0 plane: normal (0, 0, -1)
        s->AddVertex(0.005f, 0, 0);
        s->AddVertex(0.005f, 0, 1);
        s->AddVertex(0.005f, 1, 0); // in the x = 0.005 plane: normal (-1, 0, 0)
        s->AddVertex(0.002f, 0, 0); // used by no triangle
        s->AddTriangle(0, 1, 2);
        s->AddTriangle(3, 4, 5);
        s->UpdateNormals(true, distance, 180.0f);
        // The larger distance joins vertices 0 and 3 as well as 1 and 5. The unused vertex 6 lies
        // within 0.01 of both 0 and 3, so it takes the blended normal too, although no triangle
        // uses it.
        if (distance > 0.005f)
        {
            const Vec3 blended = Vec3(-1, 0, -1).Normalize();
            for (int v : {0, 1, 3, 5, 6}) ExpectVec3(s->GetVertexNormal(v), blended);
            // Vertices 2 and 4 are far from the seam and keep the normal of their own triangle.
            ExpectVec3(s->GetVertexNormal(2), 0, 0, -1);
            ExpectVec3(s->GetVertexNormal(4), -1, 0, 0);
        }
        else
        {
            ExpectVec3(s->GetVertexNormal(0), 0, 0, -1);
            ExpectVec3(s->GetVertexNormal(3), -1, 0, 0);
            // At 0.001 nothing lies close enough to vertex 6, which is 0.002 away from vertex 0,
            // so its normal is exactly zero.
            ExpectVec3(s->GetVertexNormal(6), 0, 0, 0, 0.0f);
        }
        s->Release();
    }
}

TEST_F(SurfaceProcessingTest, NormalsOfSurfacesWithoutTrianglesAreLeftAlone)
{
    // Every vertex starts with a normal of (0, 1, 0), so both a recomputed and a cleared normal
    // would show in the last check.
    for (int v = 0; v < 4; ++v) surface->AddVertex(Vec3(float(v), 0, 0), Vec3(0, 1, 0));
    surface->primitivetype = Surface::Lines;
    for (int v = 0; v < 4; ++v) surface->AddIndice(v);
    surface->UpdateFlatNormals();
    // The angles cover flat, limited and full smoothing, each in both modes, since every one of
    // these routes has to leave lines alone.
    for (float angle : {0.0f, 45.0f, 180.0f})
    {
        surface->UpdateNormals(true, 0.01f, angle);
        surface->UpdateNormals(false, 0.01f, angle);
    }
    EXPECT_EQ(surface->CountVertices(), 4);
    EXPECT_EQ(Indices(surface), (std::vector<int>{0, 1, 2, 3}));
    for (int v = 0; v < 4; ++v) ExpectVec3(surface->GetVertexNormal(v), 0, 1, 0);
}

TEST_F(SurfaceProcessingTest, FlatNormalsKeepBonesDropTangentsAndTrailingIndices)
{
    // Here index i already refers to vertex i, so vertex 1 keeps its number when the corners are
    // split, and its bones can be checked under that number.
    FillSplitQuad(surface);
    surface->SetVertexBoneIndice(1, 2, 7);
    surface->SetVertexBoneWeight(1, 2, 0.5f);
    surface->SetVertexTangent(0, 1, 0, 0);
    surface->AddIndice(5); // a seventh index, not a whole triangle
    surface->UpdateFlatNormals();
    EXPECT_EQ(surface->CountVertices(), 6);
    // Only whole triangles survive: seven indices become six.
    EXPECT_EQ(Indices(surface), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(surface->GetVertexBoneIndice(1, 2), 7);
    // Weights are kept in steps of 1/255: 0.5 * 255 = 127.5 is rounded up to 128, which reads back
    // as about 0.502.
    EXPECT_NEAR(surface->GetVertexBoneWeight(1, 2), 128 / 255.0f, 1e-6f);
    EXPECT_EQ(surface->tangents, nullptr);
    EXPECT_EQ(surface->binormals, nullptr);
    // Both flags must be up after the vertices are rewritten, so that bounds worked out earlier
    // are not taken as current.
    EXPECT_TRUE(surface->aabbstale);
    EXPECT_TRUE(surface->boundschanged);
}

TEST_F(SurfaceProcessingTest, WeldMergesIdenticalCornersInFirstSeenOrder)
{
    FillSplitQuad(surface);
    // A tolerance of zero still merges vertices that are exactly equal.
    surface->Weld(0.0f);
    EXPECT_EQ(surface->CountVertices(), 4);
    // Vertex 3 joins 2 and vertex 4 joins 1, so the old vertex 5 moves down to number 3.
    EXPECT_EQ(Indices(surface), (std::vector<int>{0, 1, 2, 2, 1, 3}));
    ExpectVec3(surface->GetVertexPosition(3), 1, 1, 0);
    EXPECT_EQ(surface->GetVertexTexCoords(3).x, 1.0f);
    EXPECT_EQ(surface->GetVertexTexCoords(3).y, 1.0f);
    // Tangents were recomputed from the texture coordinates.
    ExpectVec3(surface->GetVertexTangent(0), 1, 0, 0);
    ExpectVec3(surface->GetVertexBinormal(0), 0, 1, 0);
}

TEST_F(SurfaceProcessingTest, WeldToleranceMeansAndFirstMemberGroups)
{
    // 0 and 0.005 merge at their mean; 0.012 lies within the tolerance of
    // 0.005 but not of the group's first member and starts its own group.
    for (float x : {0.0f, 0.005f, 0.012f}) surface->AddVertex(Vec3(x, 0, 0), Vec3(0, 0, 1));
    // These three only fill up the triangles; they are a whole unit apart and never merge.
    for (float y : {1.0f, 2.0f, 3.0f}) surface->AddVertex(Vec3(5, y, 0), Vec3(0, 0, 1));
    surface->AddTriangle(0, 3, 4);
    surface->AddTriangle(1, 2, 5);
    surface->Weld(0.01f);
    EXPECT_EQ(surface->CountVertices(), 5);
    // Numbers are given in the order the indices reach the vertices, not in vertex order. The
    // index list 0, 3, 4, 1, 2, 5 makes vertex 3 number 1, while vertex 2 becomes number 3.
    EXPECT_EQ(Indices(surface), (std::vector<int>{0, 1, 2, 0, 3, 4}));
    // The mean of 0 and 0.005 is 0.0025. The point at 0.012 is only 0.0095 from that mean and
    // would have merged if groups were measured from it, so the distance has to be taken from the
    // first member.
    ExpectVec3(surface->GetVertexPosition(0), 0.0025f, 0, 0, 1e-7f);
    ExpectVec3(surface->GetVertexPosition(3), 0.012f, 0, 0, 0.0f);
    ExpectVec3(surface->GetVertexNormal(0), 0, 0, 1);
}

TEST_F(SurfaceProcessingTest, WeldJoinsTheEarliestMatchingGroupNotTheNearest)
{
    // Groups start at 0.012 and 0.027 (too far apart to merge); 0.020 lies
    // within 0.01 of both and joins the earlier one, though the later one is
    // nearer.
    for (float x : {0.012f, 0.027f, 0.020f}) surface->AddVertex(Vec3(x, 0, 0));
    surface->AddTriangle(0, 1, 2);
    surface->Weld(0.01f);
    // The third point is 0.008 from the first group and 0.007 from the second, yet it must join
    // the first, whose mean then becomes 0.016.
    EXPECT_EQ(Indices(surface), (std::vector<int>{0, 1, 0}));
    ExpectVec3(surface->GetVertexPosition(0), 0.016f, 0, 0, 1e-7f);
    ExpectVec3(surface->GetVertexPosition(1), 0.027f, 0, 0, 0.0f);
}

TEST_F(SurfaceProcessingTest, WeldFindsNeighboursAcrossTheWholeSpace)
{
    // Points on a grid of spacing 0.5 around the origin, each given twice
    // with the copy nudged by up to 0.0057 per axis in either direction
    // (less than 0.01 in all): welding at 0.01 leaves one vertex per grid
    // point wherever the pairs fall relative to each other.
    srand(7);
    // The remainder runs from 0 to 11400, which gives -0.0057 to 0.0057. With all three axes at
    // the limit the distance is about 0.00987, still below the weld tolerance.
    auto nudge = [] { return (float(rand() % 11401) - 5700.0f) / 1.0e6f; };
    int points = 0;
    for (int x = -4; x <= 4; ++x)
        for (int y = -4; y <= 4; ++y)
            for (int z = -2; z <= 2; ++z)
            {
                const Vec3 p(x * 0.5f, y * 0.5f, z * 0.5f);
                const int a = surface->AddVertex(p);
                const int b = surface->AddVertex(p + Vec3(nudge(), nudge(), nudge()));
                // The triangle has no area; it is there so that both vertices of the pair are used
                // by an index and take part in the weld.
                surface->AddTriangle(a, b, a);
                ++points;
            }
    // Pairs 0.0085 to 0.0095 apart that straddle multiples of 0.04 along
    // each axis, the second 0.008 or 0.009 from the boundary.
    const std::pair<float, float> pairs[] = {{0.0395f, 0.048f}, {0.0805f, 0.071f}, {-0.0405f, -0.032f},
                                             {-0.0395f, -0.049f}};
    for (int axis = 0; axis < 3; ++axis)
        for (int k = 0; k < 4; ++k)
        {
            const auto& pair = pairs[k];
            // The whole-number bases are multiples of 0.04 themselves, so adding an offset keeps
            // each pair astride its boundary. They also keep the pairs at least one unit apart and
            // outside the grid, which ends at 2.
            Vec3 p(3.0f + axis, 3.0f, 3.0f + k), q = p;
            p[axis] += pair.first;
            q[axis] += pair.second;
            const int a = surface->AddVertex(p);
            const int b = surface->AddVertex(q);
            surface->AddTriangle(a, b, a);
            ++points;
        }
    surface->Weld(0.01f);
    EXPECT_EQ(surface->CountVertices(), points);
    // Pairs are first seen in triangle order, so pair t becomes vertex t, and the second corner of
    // triangle t, which was the copy, must now point there. This catches a pair joined to the
    // wrong neighbour even when the count is right.
    for (int t = 0; t < points; ++t) EXPECT_EQ(surface->GetTriangleVertex(t, 1), t);
}

TEST_F(SurfaceProcessingTest, WeldKeepsDifferentColoursAndBonesApart)
{
    // Vertices 0/1 agree but for colour, 2/3 in everything (a shared colour),
    // 4/5 but for a bone number.
    const Vec4 red(1, 0, 0, 1), green(0, 1, 0, 1);
    surface->AddVertex(Vec3(0, 0, 0), Vec3(0), Vec2(0), Vec2(0), red);
    surface->AddVertex(Vec3(0, 0, 0), Vec3(0), Vec2(0), Vec2(0), green);
    surface->AddVertex(Vec3(1, 0, 0), Vec3(0), Vec2(0), Vec2(0), red);
    surface->AddVertex(Vec3(1, 0, 0), Vec3(0), Vec2(0), Vec2(0), red);
    surface->AddVertex(Vec3(0, 1, 0));
    surface->AddVertex(Vec3(0, 1, 0));
    surface->SetVertexBoneIndice(4, 0, 1);
    surface->SetVertexBoneWeight(4, 0, 1.0f);
    surface->SetVertexBoneIndice(5, 0, 2);
    surface->SetVertexBoneWeight(5, 0, 1.0f);
    // The indices reach the vertices in the order 0, 2, 4, 1, 3, 5, so these become 0, 1, 2, 3, 1,
    // 4, with only 2 and 3 sharing a number.
    surface->AddTriangle(0, 2, 4);
    surface->AddTriangle(1, 3, 5);
    surface->Weld(0.01f);
    EXPECT_EQ(surface->CountVertices(), 5);
    EXPECT_EQ(Indices(surface), (std::vector<int>{0, 1, 2, 3, 1, 4}));
    // Vertex 1 is now the merged red pair, vertex 3 the green one, and 2 and 4 are the two that
    // differ by bone.
    const Vec4 c = surface->GetVertexColor(1);
    EXPECT_EQ(c.x, 1.0f);
    EXPECT_EQ(c.y, 0.0f);
    EXPECT_EQ(surface->GetVertexColor(3).y, 1.0f);
    EXPECT_EQ(surface->GetVertexBoneIndice(2, 0), 1);
    EXPECT_EQ(surface->GetVertexBoneIndice(4, 0), 2);
    EXPECT_EQ(surface->GetVertexBoneWeight(4, 0), 1.0f);
}

TEST_F(SurfaceProcessingTest, WeldAndUnweldWithoutIndicesLeaveTheSurface)
{
    surface->AddVertex(Vec3(0, 0, 0));
    surface->AddVertex(Vec3(0, 0, 0));
    // The two vertices are identical and would merge if any index used them. Without indices there
    // is nothing to go by, so neither call may drop vertices or create an index array.
    surface->Weld(0.01f);
    EXPECT_EQ(surface->CountVertices(), 2);
    surface->Unweld();
    EXPECT_EQ(surface->CountVertices(), 2);
    EXPECT_EQ(surface->indices, nullptr);
}

TEST_F(SurfaceProcessingTest, WeldDropsSkinnedCopiesAndUnusedVertices)
{
    FillSplitQuad(surface);
    surface->AddVertex(Vec3(9, 9, 9)); // used by no index
    surface->SetVertexBoneWeight(0, 0, 1.0f);
    Mat4 identity;
    // Skinning fills separate arrays of positions and normals that are numbered like the vertices.
    // A weld renumbers the vertices, so these copies would no longer match and have to go.
    surface->Skin({&identity});
    ASSERT_NE(surface->skinnedpositions, nullptr);
    surface->Weld(0.0f);
    EXPECT_EQ(surface->CountVertices(), 4);
    EXPECT_EQ(surface->skinnedpositions, nullptr);
    EXPECT_EQ(surface->skinnednormals, nullptr);
    // The unused vertex is recognised by its x of 9, which no other vertex has.
    for (int v = 0; v < 4; ++v) EXPECT_NE(surface->GetVertexPosition(v).x, 9.0f);
}

TEST_F(SurfaceProcessingTest, UnweldGivesEachIndexItsOwnVertex)
{
    // Every texture coordinate in both sets is different, so a value copied from the wrong vertex
    // or the wrong set cannot go unnoticed.
    surface->AddVertex(Vec3(0, 0, 0), Vec3(0, 0, 1), Vec2(0.1f, 0.2f), Vec2(0.3f, 0.4f));
    surface->AddVertex(Vec3(1, 0, 0), Vec3(0, 0, 1), Vec2(0.5f, 0.6f), Vec2(0.7f, 0.8f));
    surface->AddVertex(Vec3(0, 1, 0), Vec3(0, 0, 1), Vec2(0.9f, 1.0f), Vec2(1.1f, 1.2f));
    surface->AddVertex(Vec3(1, 1, 0), Vec3(0, 0, 1), Vec2(1.3f, 1.4f), Vec2(1.5f, 1.6f));
    surface->AddTriangle(0, 1, 2);
    surface->AddTriangle(2, 1, 3);
    // The length of 3 is deliberate: it shows that unwelding copies a tangent as it is, without
    // normalising or recomputing it.
    surface->SetVertexTangent(1, 0, 0, 3);
    surface->SetVertexBoneWeight(2, 0, 1.0f);
    // Taken before the call, because it is the map from the result back to the source: vertex i
    // afterwards is a copy of vertex before[i].
    const std::vector<int> before = Indices(surface);
    std::vector<Vec2> tex0, tex1;
    for (int v = 0; v < 4; ++v)
    {
        tex0.push_back(surface->GetVertexTexCoords(v, 0));
        tex1.push_back(surface->GetVertexTexCoords(v, 1));
    }
    surface->Unweld();
    ASSERT_EQ(surface->CountVertices(), 6);
    EXPECT_EQ(Indices(surface), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(surface->GetVertexTexCoords(i, 0).x, tex0[before[i]].x);
        EXPECT_EQ(surface->GetVertexTexCoords(i, 0).y, tex0[before[i]].y);
        EXPECT_EQ(surface->GetVertexTexCoords(i, 1).x, tex1[before[i]].x);
        EXPECT_EQ(surface->GetVertexTexCoords(i, 1).y, tex1[before[i]].y);
    }
    ExpectVec3(surface->GetVertexTangent(1), 0, 0, 3, 0.0f);
    // Indices 1 and 4 both referred to vertex 1, so both copies carry its tangent.
    ExpectVec3(surface->GetVertexTangent(4), 0, 0, 3, 0.0f);
    // Unwelding drops the bone data, unlike UpdateFlatNormals, which also splits the vertices but
    // keeps it.
    EXPECT_EQ(surface->boneweights, nullptr);
    EXPECT_EQ(surface->boneindices, nullptr);
}

TEST_F(SurfaceProcessingTest, UnweldWidensIndicesPastTwoBytes)
{
    // 22,000 triangles over three vertices unweld into 66,000 vertices.
    surface->AddVertex(0, 0, 0);
    surface->AddVertex(1, 0, 0);
    surface->AddVertex(0, 1, 0);
    for (int t = 0; t < 22000; ++t) surface->AddTriangle(0, 1, 2);
    ASSERT_EQ(surface->bytesperindice, 2);
    surface->Unweld();
    // Two bytes can number 65,536 vertices at most, so the indices have to widen before the last
    // of the 66,000 can be written.
    EXPECT_EQ(surface->bytesperindice, 4);
    EXPECT_EQ(surface->CountVertices(), 66000);
    EXPECT_EQ(surface->CountIndices(), 66000);
    EXPECT_EQ(surface->GetIndice(65999), 65999);
    // Index 65999 is 3 * 21999 + 2, the third corner of the last triangle, so it holds the
    // position of the original vertex 2.
    ExpectVec3(surface->GetVertexPosition(65999), 0, 1, 0);
    // And weld back into three.
    surface->Weld(0.0f);
    EXPECT_EQ(surface->CountVertices(), 3);
    EXPECT_EQ(surface->GetIndice(65999), 2);
}

TEST_F(SurfaceProcessingTest, TangentsFollowTheFirstTriangleThatReachesAVertex)
{
    // Triangle 0 maps u along x, triangle 1 (sharing vertices 1 and 2) maps
    // u along -y; vertices 1 and 2 keep the first triangle's frame.
    surface->AddVertex(Vec3(0, 0, 0), Vec3(0, 0, 1), Vec2(0, 0));
    surface->AddVertex(Vec3(1, 0, 0), Vec3(0, 0, 1), Vec2(1, 0));
    surface->AddVertex(Vec3(0, 1, 0), Vec3(0, 0, 1), Vec2(0, 1));
    surface->AddVertex(Vec3(1, 1, 0), Vec3(0, 0, 1), Vec2(5, 5));
    surface->AddTriangle(0, 1, 2);
    surface->AddTriangle(1, 3, 2);
    // Besides building both arrays, the call has to clear the stale flag.
    EXPECT_TRUE(surface->UpdateTangentsAndBinormals());
    EXPECT_FALSE(surface->tangentsstale);
    for (int v : {0, 1, 2})
    {
        ExpectVec3(surface->GetVertexTangent(v), 1, 0, 0);
        ExpectVec3(surface->GetVertexBinormal(v), 0, 1, 0);
    }
    // Vertex 3 comes from the second triangle: edges (0, 1, 0) and
    // (-1, 1, 0), texture steps (4, 5) and (-1, 1).
    ExpectVec3(surface->GetVertexTangent(3), Vec3(5, -4, 0).Normalize());
    // This is not at right angles to the tangent (5, -4, 0): the two follow the texture's own
    // directions and are only normalised, each by itself.
    ExpectVec3(surface->GetVertexBinormal(3), Vec3(-4, 5, 0).Normalize());
}

TEST_F(SurfaceProcessingTest, TrianglesWithoutTextureGradientGiveNoTangents)
{
    // Equal texture coordinates make every texture step zero, so there is no direction to solve
    // for and a division by the determinant would fail.
    surface->AddVertex(Vec3(0, 0, 0), Vec3(0), Vec2(0.5f, 0.5f));
    surface->AddVertex(Vec3(1, 0, 0), Vec3(0), Vec2(0.5f, 0.5f));
    surface->AddVertex(Vec3(0, 1, 0), Vec3(0), Vec2(0.5f, 0.5f));
    surface->AddTriangle(0, 1, 2);
    surface->AddTriangle(0, 0, 2); // repeated corner: skipped
    surface->UpdateTangentsAndBinormals();
    // If no triangle yields a frame, the arrays are not created at all, so a null pointer means
    // that there are no tangents.
    EXPECT_EQ(surface->tangents, nullptr);
    EXPECT_EQ(surface->binormals, nullptr);
}

TEST_F(SurfaceProcessingTest, FlipNormalsReversesWindingAndTwiceRestores)
{
    FillCube(surface);
    surface->UpdateNormals();
    // Both lists are copied before the flip and serve as the reference for the first flip and for
    // the return to the start after the second.
    const std::vector<int> indices = Indices(surface);
    const std::vector<Vec3> normals = Normals(surface);
    surface->FlipNormals();
    for (int t = 0; t < 12; ++t)
    {
        // The first and third corners change places and the middle one stays, which is enough to
        // reverse the winding.
        EXPECT_EQ(surface->GetTriangleVertex(t, 0), indices[3 * t + 2]);
        EXPECT_EQ(surface->GetTriangleVertex(t, 1), indices[3 * t + 1]);
        EXPECT_EQ(surface->GetTriangleVertex(t, 2), indices[3 * t]);
        ExpectVec3(surface->GetTriangleNormal(t), -CubeFaceNormal(t));
    }
    // Flipping only changes signs, so the stored normals can be compared without any tolerance.
    for (int v = 0; v < 8; ++v) ExpectVec3(surface->GetVertexNormal(v), -normals[v], 0.0f);
    surface->FlipNormals();
    EXPECT_EQ(Indices(surface), indices);
    for (int v = 0; v < 8; ++v) ExpectVec3(surface->GetVertexNormal(v), normals[v], 0.0f);
}

TEST_F(SurfaceProcessingTest, DegenerateTrianglesHaveAZeroNormal)
{
    // The three points lie on one line, so the cross product of the edges is zero and normalising
    // it would divide by zero.
    surface->AddVertex(0, 0, 0);
    surface->AddVertex(1, 1, 1);
    surface->AddVertex(2, 2, 2);
    surface->AddTriangle(0, 1, 2);
    ExpectVec3(surface->GetTriangleNormal(0), 0, 0, 0, 0.0f);
    surface->UpdateNormals();
    // With no usable face there is nothing to store, and the array stays null instead of being
    // filled with zeros.
    EXPECT_EQ(surface->normals, nullptr);
}

TEST_F(SurfaceProcessingTest, AddAppendsTransformedVerticesAndOffsetIndices)
{
    FillSplitQuad(surface);
    // The length of 2 shows below that directions are normalised on the way: source vertex 2
    // becomes target vertex 4 with the tangent (0, 1, 0).
    surface->SetVertexTangent(2, 0, 2, 0);
    Surface* target = Surface::Create();
    target->AddVertex(Vec3(-1, -1, -1));
    target->AddVertex(Vec3(-2, -2, -2));
    target->AddTriangle(0, 1, 0);
    Mat4 moved;
    moved.t = Vec4(10, 0, 0, 1);
    // The call appends the surface to its argument, so target is the one that grows and the source
    // must stay as it was.
    surface->Add(target, moved);
    ASSERT_EQ(target->CountVertices(), 8);
    // The target already had two vertices, so the source's indices 0 to 5 arrive as 2 to 7 behind
    // the existing triangle.
    EXPECT_EQ(Indices(target), (std::vector<int>{0, 1, 0, 2, 3, 4, 5, 6, 7}));
    for (int v = 0; v < 6; ++v)
    {
        ExpectVec3(target->GetVertexPosition(v + 2), surface->GetVertexPosition(v) + Vec3(10, 0, 0));
        // The matrix only moves, and a move must not affect directions.
        ExpectVec3(target->GetVertexNormal(v + 2), surface->GetVertexNormal(v));
        EXPECT_EQ(target->GetVertexTexCoords(v + 2).x, surface->GetVertexTexCoords(v).x);
    }
    // Directions are normalised; vertices that had none stay without.
    ExpectVec3(target->GetVertexTangent(4), 0, 1, 0);
    ExpectVec3(target->GetVertexTangent(3), 0, 0, 0, 0.0f);
    // The target gains normals through the appended vertices, while its own earlier vertices read
    // as zero.
    ExpectVec3(target->GetVertexNormal(0), 0, 0, 0, 0.0f);
    EXPECT_EQ(surface->CountVertices(), 6);
    target->Release();
}

TEST_F(SurfaceProcessingTest, AddWithoutNormalsWritesNoNormalsAndMayTargetItself)
{
    surface->AddVertex(0, 0, 0);
    surface->AddVertex(1, 0, 0);
    surface->AddVertex(0, 1, 0);
    surface->AddTriangle(0, 1, 2);
    Mat4 turned;
    turned.SetRotation(0, 90, 0);
    // Source and target are the same surface here, so the vertices and indices must be counted
    // before appending starts; a loop that followed the growing counts would keep copying its own
    // output.
    surface->Add(surface, turned);
    EXPECT_EQ(surface->CountVertices(), 6);
    EXPECT_EQ(Indices(surface), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    // The source has no normals or tangents to turn, so the arrays must not come into being.
    EXPECT_EQ(surface->normals, nullptr);
    EXPECT_EQ(surface->tangents, nullptr);
    ExpectVec3(surface->GetVertexPosition(4), turned * Vec3(1, 0, 0));
}

TEST(VertexTest, OrderComparesAttributesThenBonesLargerFirst)
{
    const Vertex a(Vec3(0, 0, 0), Vec3(0, 0, 1), Vec2(0), Vec2(0), Vec4(1));
    Vertex b = a;
    // False in both directions is how a strict order says that two vertices are equal, which is
    // what allows them to be treated as one.
    EXPECT_FALSE(Vertex::Compare(a, b));
    EXPECT_FALSE(Vertex::Compare(b, a));
    // Each check changes a single field and then starts again from a copy of a, so only that field
    // can decide the order.
    b.position.z = 1;
    EXPECT_TRUE(a < b);
    b = a;
    // Colour follows the usual direction, smaller first: 0.5 comes before 1.
    b.color.w = 0.5f;
    EXPECT_TRUE(b < a);
    // Binormal, tangent and index take no part.
    b = a;
    b.tangent = Vec3(1, 0, 0);
    b.index = 3;
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    // Bones: a larger bone number or weight comes first.
    b = a;
    b.boneindices[0] = 2;
    EXPECT_TRUE(b < a);
    b = a;
    b.boneweights.y = 0.5f;
    EXPECT_TRUE(b < a);
    // NaN orders after numbers and equal to itself: still a strict order.
    b = a;
    // Plain comparisons with NaN are all false, which would make it equal to every number at once.
    // Sorting and ordered containers need a consistent order, so NaN gets a fixed place after the
    // numbers.
    b.position.x = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_FALSE(b < b);
    EXPECT_EQ(Vertex().color.x, 1.0f);
}
