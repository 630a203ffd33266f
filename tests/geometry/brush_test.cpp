// Brushes on the display-less driver: creation, exact bounds, picking,
// copies, geometry edits that keep the world in place, and vertex normals
// smoothed within a brush and across touching brushes.

#include "../scene/SceneTesting.h"

#include "foundation/RuntimeError.h"
#include "geometry/Brush.h"
#include "geometry/ConvexHull.h"
#include "geometry/Face.h"
#include "geometry/Surface.h"
#include "geometry/Batch.h"
#include "scene/Camera.h"
#include "scene/PickInfo.h"
#include "scene/Transform.h"

#include <algorithm>
#include <cmath>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    using BrushTest = SceneTest;

    // The world position of every hull vertex.
    std::vector<Vec3> WorldVertices(Brush* brush)
    {
        std::vector<Vec3> out;
        for (int i = 0; i < brush->hull->CountVertices(); ++i)
            out.push_back(Transform::Point(brush->GetVertexPosition(i), brush, nullptr));
        return out;
    }

    // Normals are compared with a tolerance of 1e-3 rather than exactly, and the first match wins.
    // A brush without such a face gives null.
    Face* FaceWithNormal(Brush* brush, const Vec3& normal)
    {
        for (int i = 0; i < brush->CountFaces(); ++i)
        {
            Face* face = brush->GetFace(i);
            if (Near(face->plane.GetNormal(), normal, 1e-3f)) return face;
        }
        return nullptr;
    }
}

TEST_F(BrushTest, ABoxHasExactBoundsAndIsPickedOnItsNearFace)
{
    Brush* box = Brush::Box(2, 2, 2);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetClass(), Object::BrushClass);
    EXPECT_TRUE(Near(box->GetAABB(Entity::LocalAABB).min, Vec3(-1, -1, -1)));
    EXPECT_TRUE(Near(box->GetAABB(Entity::GlobalAABB).max, Vec3(1, 1, 1)));
    PickInfo pick;
    // The segment runs along +z and enters the box at z = -1, so the near face is hit and its
    // normal points back towards the start.
    ASSERT_TRUE(world->Pick(Vec3(0, 0, -5), Vec3(0, 0, 5), pick, 0.0f, true));
    EXPECT_EQ(pick.entity, box);
    EXPECT_TRUE(Near(pick.position, Vec3(0, 0, -1)));
    EXPECT_TRUE(Near(pick.normal, Vec3(0, 0, -1)));
    ASSERT_NE(pick.face, nullptr);

    // Turned by 45 degrees about y, the 2x2 square reaches half its diagonal along x and z, sqrt(1
    // + 1) = 1.414, while y stays at 1. The local box must not notice the rotation, as it is
    // measured before the entity's matrix.
    box->SetRotation(0, 45, 0, true);
    const float r = std::sqrt(2.0f);
    EXPECT_TRUE(Near(box->GetAABB(Entity::GlobalAABB).min, Vec3(-r, -1, -r), 1e-3f));
    EXPECT_TRUE(Near(box->GetAABB(Entity::GlobalAABB).max, Vec3(r, 1, r), 1e-3f));
    EXPECT_TRUE(Near(box->GetAABB(Entity::LocalAABB).max, Vec3(1, 1, 1)));
    // Valid face numbers of a box are 0 to 5. The first one past the end throws instead of
    // returning null.
    EXPECT_THROW(box->GetFace(6), RuntimeError);
    box->Release();
}

TEST_F(BrushTest, CreatorsRefuseTooFewSides)
{
    // The count is taken first because a refused creator must also leave no half-made entity
    // behind in the world.
    const int before = world->CountEntities();
    EXPECT_EQ(Brush::Cylinder(1, 1, 1, 2), nullptr);
    EXPECT_EQ(Brush::Cone(1, 1, 1, 2), nullptr);
    EXPECT_EQ(Brush::Sphere(1, 1, 1, 3), nullptr);
    EXPECT_EQ(world->CountEntities(), before) << "no brush is made";
}

TEST_F(BrushTest, ShadowPicksSkipBrushesThatCastNoShadow)
{
    Brush* box = Brush::Box(2, 2, 2);
    PickInfo pick;
    EXPECT_TRUE(box->Pick(Vec3(0, 0, -5), Vec3(0, 0, 5), pick, 0.0f, false, false, -1));
    // The same ray hit a line earlier, so the miss that follows can come from the shadow mode
    // alone. With -1 as last argument the brush is skipped, with 0 its shadow mode is not asked.
    box->shadowmode = 0;
    PickInfo none;
    EXPECT_FALSE(box->Pick(Vec3(0, 0, -5), Vec3(0, 0, 5), none, 0.0f, false, false, -1));
    EXPECT_TRUE(box->Pick(Vec3(0, 0, -5), Vec3(0, 0, 5), none, 0.0f, false, false, 0));
    box->Release();
}

TEST_F(BrushTest, CopiesHaveTheirOwnHull)
{
    Brush* box = Brush::Box(2, 2, 2);
    auto* copy = static_cast<Brush*>(box->Copy(false));
    auto* instance = static_cast<Brush*>(box->Instance(false));
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->hull, box->hull);
    ASSERT_NE(instance->hull, box->hull);
    // Moving a corner of the copy shows whether the vertices are shared: the box's vertex 0 must
    // not follow to (5, 5, 5).
    copy->SetVertexPosition(0, 5, 5, 5);
    EXPECT_FALSE(Near(box->GetVertexPosition(0), Vec3(5, 5, 5)));
    EXPECT_EQ(copy->CountFaces(), 6);
    instance->Release();
    copy->Release();
    box->Release();
}

TEST_F(BrushTest, CenterPivotAndBakeMatrixKeepTheWorldGeometry)
{
    Brush* box = Brush::Box(2, 2, 2);
    // Without this shift the box would already be centred on its pivot, and CenterPivot could pass
    // by doing nothing.
    box->TranslateGeometry(3, 1, 0);
    box->Build();
    // World positions are compared index by index, so both edits have to keep the vertex order as
    // well as the places.
    const std::vector<Vec3> before = WorldVertices(box);
    const Vec3 centre = box->GetAABB(Entity::GlobalAABB).center;
    box->CenterPivot();
    EXPECT_TRUE(Near(box->GetPosition(true), centre));
    std::vector<Vec3> after = WorldVertices(box);
    for (size_t i = 0; i < before.size(); ++i) EXPECT_TRUE(Near(after[i], before[i])) << i;

    box->SetPosition(1, 2, 3, true);
    box->SetRotation(0, 30, 0, true);
    const std::vector<Vec3> moved = WorldVertices(box);
    // Baking moves the position and the 30 degree turn out of the entity and into the vertices:
    // the entity ends at the origin and the world points stay. Turned coordinates carry more
    // rounding, hence the wider tolerance below.
    box->BakeMatrix();
    EXPECT_TRUE(Near(box->GetPosition(true), Vec3(0, 0, 0)));
    after = WorldVertices(box);
    for (size_t i = 0; i < moved.size(); ++i) EXPECT_TRUE(Near(after[i], moved[i], 1e-3f)) << i;
    box->Release();
}

TEST_F(BrushTest, SmoothingKeepsBoxesFlatAndCylinderSidesSmooth)
{
    Brush* box = Brush::Box(2, 2, 2);
    for (int f = 0; f < box->CountFaces(); ++f)
    {
        Face* face = box->GetFace(f);
        for (int k = 0; k < face->surface->CountVertices(); ++k)
            EXPECT_TRUE(Near(face->surface->GetVertexNormal(k), face->plane.GetNormal()));
    }

    Brush* cylinder = Brush::Cylinder(2, 2, 2, 8);
    ASSERT_NE(cylinder, nullptr);
    // Smoothing also crosses between touching brushes, so the cylinder is kept apart: the box ends
    // at x = 1 and the cylinder comes no nearer than x = 9.
    cylinder->SetPosition(10, 0, 0, true);
    int smooth = 0;
    for (int f = 0; f < cylinder->CountFaces(); ++f)
    {
        Face* face = cylinder->GetFace(f);
        const Vec3 n = face->plane.GetNormal();
        for (int k = 0; k < face->surface->CountVertices(); ++k)
        {
            const Vec3 vn = face->surface->GetVertexNormal(k);
            if (face->smoothinggroups == 0)
            {
                EXPECT_TRUE(Near(vn, n)) << "caps stay flat";
                continue;
            }
            // A side vertex sums its own face and the neighbour 45 degrees
            // away: 22.5 degrees off its face normal.
            EXPECT_NEAR(vn.Dot(n), std::cos(22.5f * static_cast<float>(M_PI) / 180.0f), 1e-3f);
            // The sides are upright, so a sum of side normals has no y part. Any lean would mean
            // that a cap was mixed in.
            EXPECT_NEAR(vn.y, 0.0f, 1e-4f);
            ++smooth;
        }
    }
    // Eight sides with four corners each make 32, which proves that the loop reached the sides and
    // took no cap for one.
    EXPECT_EQ(smooth, 8 * 4);
    cylinder->Release();
    box->Release();
}

TEST_F(BrushTest, TouchingBrushesSmoothAcrossTheirBorder)
{
    Brush* a = Brush::Box(2, 2, 2);
    Brush* b = Brush::Box(2, 2, 2);
    // b is tilted 30 degrees about z with its top-left edge on a's top-right
    // edge, so their top faces meet at the border within the smoothing angle.
    b->SetRotation(0, 0, -30, true);
    // The corner is measured after the rotation and before the move. Shifting b by the difference
    // then lands its local corner (-1, 1, 1) exactly on (1, 1, 1).
    const Vec3 corner = Transform::Point(Vec3(-1, 1, 1), b, nullptr);
    b->SetPosition(b->GetPosition(true) + (Vec3(1, 1, 1) - corner), true);
    for (Brush* brush : {a, b})
    {
        // With all faces in one group, only the angle keeps a's own faces apart where they meet at
        // 90 degrees. The inner corners below check that.
        for (int f = 0; f < brush->CountFaces(); ++f) brush->GetFace(f)->smoothinggroups = 1;
        brush->UpdateOctree(true);
    }
    a->UpdateNormals();
    Face* top = FaceWithNormal(a, Vec3(0, 1, 0));
    ASSERT_NE(top, nullptr);
    int border = 0, inner = 0;
    for (int k = 0; k < top->surface->CountVertices(); ++k)
    {
        const Vec3 p = top->surface->GetVertexPosition(k);
        const Vec3 n = top->surface->GetVertexNormal(k);
        if (p.x > 0.5f)
        {
            // Two equally weighted normals 30 degrees apart give a sum that leans by 15 degrees,
            // so x would be about sin 15 = 0.26, well above the limit.
            EXPECT_GT(std::fabs(n.x), 0.05f) << "the border leans towards the neighbour's top";
            ++border;
        }
        else
        {
            EXPECT_TRUE(Near(n, Vec3(0, 1, 0))) << "corners away from the neighbour stay flat";
            ++inner;
        }
    }
    EXPECT_EQ(border, 2);
    EXPECT_EQ(inner, 2);
    b->Release();
    a->Release();
}

TEST_F(BrushTest, DrawingPicksTheSurfacesByTheCamerasModes)
{
    Brush* box = Brush::Box(2, 2, 2);
    box->SetPosition(0, 0, 5, true);
    Camera* camera = Camera::Create();
    ASSERT_NE(camera, nullptr);
    // A surface counts as drawn when its batch is queued on the camera. This must be asked before
    // DrawBatches, which empties the list.
    auto listed = [&](Surface* surface) {
        return std::find(camera->batches.begin(), camera->batches.end(), surface->batch) != camera->batches.end();
    };

    // Face display mode 1 (the default): the faces that look at the camera.
    box->Draw(camera, false);
    int faces = 0;
    for (int f = 0; f < box->CountFaces(); ++f) faces += listed(box->GetFace(f)->surface) ? 1 : 0;
    EXPECT_EQ(faces, 1) << "a camera on the axis sees one face of the box";
    EXPECT_TRUE(listed(FaceWithNormal(box, Vec3(0, 0, -1))->surface));
    camera->DrawBatches();

    // In scale mode 0 the faces are no longer queued one by one: the hull's single solid surface
    // stands for them all.
    camera->SetScaleMode(0);
    box->Draw(camera, false);
    ASSERT_EQ(camera->batches.size(), 1u);
    EXPECT_EQ(camera->batches[0], box->hull->solidsurface->batch);
    camera->DrawBatches();

    camera->SetDrawMode(2);
    box->Draw(camera, false);
    ASSERT_EQ(camera->batches.size(), 1u);
    EXPECT_EQ(camera->batches[0], box->hull->wiresurface->batch);
    camera->DrawBatches();

    // Editor geometry in face display 0 is red.
    camera->SetDrawMode(4);
    box->SetEditorFlag(true);
    box->Draw(camera, false);
    // The instance colour travels in the w parts of the matrix rows: red in i, green in j, blue in
    // k and alpha in t.
    const Mat4& m = box->hull->solidsurface->batch->matrices[0];
    EXPECT_EQ(Vec4(m.i.w, m.j.w, m.k.w, m.t.w), Vec4(1.0f, 0.0f, 0.0f, 1.0f));
    camera->DrawBatches();
    camera->Release();
    box->Release();
}
