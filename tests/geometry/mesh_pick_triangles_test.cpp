// A pick on a triangle mesh names the surface's own triangle, although the
// mesh Bullet is given leaves out triangles with no area, repeats and
// reversed copies, and joins corners that rounding moved apart.

#include "geometry/Surface.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "physics/Shape.h"
#include "physics/bullet/BulletPhysicsDriver.h"
#include "scene/PickInfo.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Quorvane;

namespace
{
    class MeshPickTrianglesTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            graphics = new HeadlessGraphicsDriver;
            PhysicsDriver::SetCurrent(BulletPhysicsDriver::Create());
            surface = Surface::Create();
            // Three unit squares side by side at height 0 (x 0 to 3, z 0 to
            // 1). The second square has corners of its own on the first's
            // edge, one float step away from them.
            const float step = std::nextafter(1.0f, 2.0f);
            const Vec3 corners[] = {
                {0, 0, 0}, {1, 0, 0}, {2, 0, 0},       // 0-2: one line
                {0, 0, 1}, {1, 0, 1},                  // 3-4
                {step, 0, 0}, {2, 0, 1}, {step, 0, 1}, // 5-7: the second square
                {3, 0, 0}, {3, 0, 1},                  // 8-9
            };
            for (const Vec3& corner : corners) surface->AddVertex(corner);
            const int triangles[][3] = {
                {0, 1, 2}, // 0: no area
                {0, 3, 4}, // 1: first square, towards z
                {0, 3, 4}, // 2: a repeat of 1
                {0, 4, 1}, // 3: first square, towards x
                {5, 6, 2}, // 4: second square, towards x
                {5, 7, 6}, // 5: second square, towards z
                {5, 6, 7}, // 6: 5 reversed
                {2, 9, 8}, // 7: third square, towards x
                {2, 6, 9}, // 8: third square, towards z
            };
            for (const auto& t : triangles) surface->AddTriangle(t[0], t[1], t[2]);
        }

        void TearDown() override
        {
            surface->Release();
            delete PhysicsDriver::GetCurrent();
            delete graphics;
        }

        // The hit lies in the triangle the pick names.
        void ExpectHitInside(const PickInfo& pick)
        {
            ASSERT_GE(pick.triangle, 0);
            ASSERT_LT(pick.triangle, surface->CountTriangles());
            Vec3 c[3];
            for (int n = 0; n < 3; ++n)
                c[n] = surface->GetVertexPosition(surface->GetTriangleVertex(pick.triangle, n));
            // The hit is on the plane y = 0: the signs of the three edge
            // tests in x and z agree.
            int positive = 0, negative = 0;
            for (int n = 0; n < 3; ++n)
            {
                const Vec3& a = c[n];
                const Vec3& b = c[(n + 1) % 3];
                const float side = (b.x - a.x) * (pick.position.z - a.z) - (b.z - a.z) * (pick.position.x - a.x);
                if (side > 1e-5f) ++positive;
                if (side < -1e-5f) ++negative;
            }
            EXPECT_TRUE(positive == 0 || negative == 0) << "triangle " << pick.triangle;
        }

        HeadlessGraphicsDriver* graphics = nullptr;
        Surface* surface = nullptr;
    };

    struct Hit
    {
        float x, z;
        int triangle;
    };

    const Hit hits[] = {
        {0.2f, 0.8f, 1}, {0.8f, 0.2f, 3}, {1.8f, 0.2f, 4}, {1.2f, 0.8f, 5}, {2.8f, 0.2f, 7}, {2.2f, 0.8f, 8},
    };

    TEST_F(MeshPickTrianglesTest, SurfacePicksNameTheSurfacesTriangle)
    {
        for (const Hit& hit : hits)
            for (float from : {5.0f, -5.0f})
            {
                SCOPED_TRACE(::testing::Message() << hit.x << ", " << hit.z << " from " << from);
                PickInfo pick;
                ASSERT_TRUE(surface->Pick(Vec3(hit.x, from, hit.z), Vec3(hit.x, -from, hit.z), pick, 0.0f, true));
                EXPECT_EQ(pick.triangle, hit.triangle);
                ExpectHitInside(pick);
            }
    }

    TEST_F(MeshPickTrianglesTest, MeshShapePicksNameTheSurfacesTriangle)
    {
        Shape* mesh = Shape::PolyMesh(surface);
        ASSERT_NE(mesh, nullptr);
        for (const Hit& hit : hits)
        {
            SCOPED_TRACE(::testing::Message() << hit.x << ", " << hit.z);
            PickInfo pick;
            ASSERT_TRUE(mesh->Pick(Vec3(hit.x, 5, hit.z), Vec3(hit.x, -5, hit.z), pick, Vec3(), true));
            EXPECT_EQ(pick.triangle, hit.triangle);
            ExpectHitInside(pick);
        }
        mesh->Release();
    }
}
