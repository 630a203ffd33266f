// Picking a surface's triangles through its triangle-mesh shape.

#include "physics/PhysicsTesting.h"

#include "geometry/Primitive.h"
#include "geometry/Surface.h"
#include "physics/Shape.h"
#include "scene/PickInfo.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Quorvane;

namespace
{
    // Gives each test its own square and no shape yet, so a test sees the shape being made by its
    // first pick.
    class SurfacePickTest : public Testing::PhysicsTest
    {
    protected:
        void SetUp() override
        {
            PhysicsTest::SetUp();
            surface = Surface::Create();
            // A square of two triangles at height 0, one unit across.
            surface->AddVertex(0, 0, 0);
            surface->AddVertex(1, 0, 0);
            surface->AddVertex(1, 0, 1);
            surface->AddVertex(0, 0, 1);
            // This corner order makes both triangles face up: the edges (1, 0, 1) and (1, 0, 0)
            // have the cross product (0, 1, 0). The picks from above expect that normal.
            surface->AddTriangle(0, 2, 1);
            surface->AddTriangle(0, 3, 2);
        }

        void TearDown() override { surface->Release(); }

        Surface* surface = nullptr;
    };

    TEST_F(SurfacePickTest, RaysAndSpheresMeetTheTriangles)
    {
        PickInfo pick;
        // The point (0.25, 0.5) lies off the diagonal x = z, well inside the second triangle, so
        // the hit does not depend on how a shared edge is treated.
        ASSERT_TRUE(surface->Pick(Vec3(0.25f, 5, 0.5f), Vec3(0.25f, -5, 0.5f), pick, 0.0f, true));
        EXPECT_NEAR(pick.position.x, 0.25f, 1e-4f);
        EXPECT_NEAR(pick.position.y, 0.0f, 1e-4f);
        EXPECT_NEAR(pick.position.z, 0.5f, 1e-4f);
        EXPECT_NEAR(pick.normal.y, 1.0f, 1e-4f);
        ASSERT_NE(surface->shape, nullptr);

        // A swept sphere answers where its centre is when it touches.
        PickInfo swept;
        // The sphere's radius is 0.5 and the square lies at height 0, so its centre is at 0.5 on
        // contact.
        ASSERT_TRUE(surface->Pick(Vec3(0.5f, 5, 0.5f), Vec3(0.5f, -5, 0.5f), swept, 0.5f, true));
        EXPECT_NEAR(swept.position.y, 0.5f, 1e-3f);
        EXPECT_NEAR(swept.normal.y, 1.0f, 1e-3f);

        PickInfo missed;
        // The made-up position shows that a miss leaves the caller's result untouched.
        missed.position = Vec3(7, 7, 7);
        EXPECT_FALSE(surface->Pick(Vec3(3, 5, 3), Vec3(3, -5, 3), missed));
        EXPECT_EQ(missed.position, Vec3(7, 7, 7));
    }

    TEST_F(SurfacePickTest, MovingAVertexRebuildsTheShape)
    {
        PickInfo before;
        ASSERT_TRUE(surface->Pick(Vec3(0.9f, 5, 0.1f), Vec3(0.9f, -5, 0.1f), before, 0.0f, true));
        // The point picked weighs vertex 1 by 0.8, so raising that vertex to height 2 lifts the
        // hit to 1.6. A shape kept from before would still answer 0.
        surface->SetVertexPosition(1, 1, 2, 0);
        EXPECT_EQ(surface->shape, nullptr);
        PickInfo after;
        ASSERT_TRUE(surface->Pick(Vec3(0.9f, 5, 0.1f), Vec3(0.9f, -5, 0.1f), after, 0.0f, true));
        EXPECT_GT(after.position.y, 1.0f);
    }

    // Updating a surface (as making a primitive model does) leaves the
    // shape to the first pick, which answers for the updated triangles.
    TEST_F(SurfacePickTest, UpdatingLeavesTheShapeToTheFirstPick)
    {
        PickInfo before;
        ASSERT_TRUE(surface->Pick(Vec3(0.9f, 5, 0.1f), Vec3(0.9f, -5, 0.1f), before, 0.0f, true));
        ASSERT_NE(surface->shape, nullptr);
        surface->Update(true);
        EXPECT_EQ(surface->shape, nullptr);
        PickInfo after;
        ASSERT_TRUE(surface->Pick(Vec3(0.9f, 5, 0.1f), Vec3(0.9f, -5, 0.1f), after, 0.0f, true));
        // An exact comparison is fair here, because the same ray meets the same triangles in a
        // rebuilt shape.
        EXPECT_EQ(after.position, before.position);
        EXPECT_NE(surface->shape, nullptr);

        // The deleter releases the surface even when a failed assertion leaves the test early.
        std::unique_ptr<Surface, void (*)(Surface*)> cone(Surface::Create(), [](Surface* s) { s->Release(); });
        ASSERT_TRUE(Primitive::BuildCone(cone.get(), 64));
        EXPECT_EQ(cone->shape, nullptr);
        PickInfo tip;
        // The ray runs down the cone's axis, so the first thing it meets is the tip.
        ASSERT_TRUE(cone->Pick(Vec3(0, 5, 0), Vec3(0, -5, 0), tip, 0.0f, true));
        EXPECT_GT(tip.position.y, 0.0f);
    }

    TEST_F(SurfacePickTest, NoShapeWithoutTrianglesOrADriver)
    {
        std::unique_ptr<Surface, void (*)(Surface*)> lines(Surface::Create(), [](Surface* s) { s->Release(); });
        lines->primitivetype = Surface::Lines;
        lines->AddVertex(0, 0, 0);
        lines->AddVertex(1, 0, 0);
        PickInfo pick;
        EXPECT_EQ(lines->BuildShape(), nullptr);
        EXPECT_FALSE(lines->Pick(Vec3(0.5f, 1, 0), Vec3(0.5f, -1, 0), pick));
        // With no triangles to return, the answer is null and not an empty surface, so callers
        // have to check before using it.
        EXPECT_EQ(lines->GetTrianglesInAABB(AABB(Vec3(-1), Vec3(2))), nullptr);

        // The box from -1 to 2 holds the whole square, so both triangles come back, in a surface
        // that the caller must release.
        Surface* inside = surface->GetTrianglesInAABB(AABB(Vec3(-1), Vec3(2)));
        ASSERT_NE(inside, nullptr);
        EXPECT_EQ(inside->CountTriangles(), 2);
        inside->Release();
    }
}
