// Picking through the world's octree and entity pick spheres.

#include "OctreeTesting.h"
#include "SceneTesting.h"

#include "physics/PhysicsDriver.h"
#include "scene/PickInfo.h"

#include <cmath>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // A physics driver for its collision-response table only.
    class ResponseTable : public PhysicsDriver
    {
    public:
        Simulation* CreateSimulation() override { return nullptr; }
        Body* CreateBody() override { return nullptr; }
        Shape* CreateShape() override { return nullptr; }
        Shape* CreateBox(float, float, float, float, float, float, float, float, float) override { return nullptr; }
        Shape* CreateCylinder(float, float, float, float, float, float, float, float, float) override
        {
            return nullptr;
        }
        Shape* CreateCone(float, float, float, float, float, float, float, float, float) override { return nullptr; }
        Shape* CreateSphere(float, float, float, float, float, float, float, float, float) override
        {
            return nullptr;
        }
        Shape* CreateConvexHull(Surface*, Shape*) override { return nullptr; }
        Shape* CreatePolyMesh(Surface*, Shape*) override { return nullptr; }
        Shape* CreateConvexDecomposition(Surface*) override { return nullptr; }
        Joint* CreateJoint() override { return nullptr; }
        CharacterController* CreateCharacterController(Entity*, float, float, float, float, float) override
        {
            return nullptr;
        }
    };

    class PickTest : public SceneTest
    {
    protected:
        Pivot* Sphere(float x, float y, float z, float radius = 0.5f, Entity* parent = nullptr)
        {
            Pivot* pivot = Pivot::Create(parent);
            pivot->SetPickMode(Entity::SpherePick);
            pivot->SetPickRadius(radius);
            pivot->SetPosition(x, y, z, true);
            return pivot;
        }
    };
}

TEST_F(PickTest, ClosestPickFindsTheNearerHitWhateverTheOrder)
{
    for (bool nearfirst : {true, false})
    {
        Pivot* a = Sphere(nearfirst ? 10.0f : 20.0f, 0.3f, 0.3f);
        Pivot* b = Sphere(nearfirst ? 20.0f : 10.0f, 0.3f, 0.3f);
        Pivot* nearer = nearfirst ? a : b;
        Pivot* farther = nearfirst ? b : a;
        PickInfo pick;
        ASSERT_TRUE(world->Pick(Vec3(0, 0.3f, 0.3f), Vec3(30, 0.3f, 0.3f), pick, 0.0f, true));
        EXPECT_EQ(pick.entity, nearer);
        EXPECT_TRUE(Near(pick.position, Vec3(9.5f, 0.3f, 0.3f)));
        EXPECT_TRUE(Near(pick.normal, Vec3(-1, 0, 0)));
        PickInfo back;
        ASSERT_TRUE(world->Pick(30, 0.3f, 0.3f, 0, 0.3f, 0.3f, back, 0.0f, true));
        EXPECT_EQ(back.entity, farther);
        EXPECT_TRUE(Near(back.position, Vec3(20.5f, 0.3f, 0.3f)));
        // Without closest, any hit will do.
        PickInfo any;
        EXPECT_TRUE(world->Pick(Vec3(0, 0.3f, 0.3f), Vec3(30, 0.3f, 0.3f), any));
        EXPECT_TRUE(any.entity == a || any.entity == b);
        a->Release();
        b->Release();
    }
}

TEST_F(PickTest, TheSweptRadiusGrowsThePickSphere)
{
    Pivot* pivot = Sphere(0, 0, 0);
    for (bool closest : {false, true})
    {
        PickInfo pick;
        ASSERT_TRUE(world->Pick(Vec3(-5, 0.9f, 0), Vec3(5, 0.9f, 0), pick, 0.5f, closest));
        EXPECT_EQ(pick.entity, pivot);
        // On the sphere of radius pickradius + radius, in world space.
        EXPECT_NEAR(pick.position.Length(), 1.0f, 1e-5f);
        EXPECT_LT(pick.position.x, 0.0f);
        EXPECT_NEAR(pick.normal.Length(), 1.0f, 1e-5f);
        PickInfo miss;
        EXPECT_FALSE(world->Pick(Vec3(-5, 0.9f, 0), Vec3(5, 0.9f, 0), miss, 0.0f, closest));
        EXPECT_EQ(miss.entity, nullptr);
        EXPECT_EQ(miss.triangle, -1);
    }
    // Moved entities are found where they are now.
    pivot->SetPosition(100, 0, 0);
    PickInfo pick;
    EXPECT_FALSE(world->Pick(Vec3(-5, 0, 0), Vec3(5, 0, 0), pick));
    EXPECT_TRUE(world->Pick(Vec3(95, 0, 0), Vec3(105, 0, 0), pick));
    pivot->Release();
}

TEST_F(PickTest, DegenerateAndExcludedSpheresAreNotHit)
{
    Pivot* point = Sphere(0, 0, 0, 0.0f);
    Pivot* plain = Pivot::Create();
    plain->SetPosition(5, 0, 0);
    Pivot* sphere = Sphere(10, 0, 0);
    PickInfo pick;
    // A sphere of no size, an entity without a pick mode, a segment of no
    // length and a segment starting inside the sphere find nothing.
    EXPECT_FALSE(world->Pick(Vec3(-1, 0, 0), Vec3(7, 0, 0), pick, 0.0f, true));
    EXPECT_FALSE(world->Pick(Vec3(9.5f, 0, 0), Vec3(9.5f, 0, 0), pick, 0.0f, true));
    EXPECT_FALSE(world->Pick(Vec3(10, 0, 0), Vec3(20, 0, 0), pick, 0.0f, true));
    // A negative filter skips every pick sphere.
    EXPECT_FALSE(world->Pick(Vec3(0, 0, 0), Vec3(20, 0, 0), pick, 0.0f, true, -1));
    EXPECT_EQ(pick.entity, nullptr);
    EXPECT_TRUE(world->Pick(Vec3(0, 0, 0), Vec3(20, 0, 0), pick, 0.0f, true, 0));
    EXPECT_EQ(pick.entity, sphere);
    point->Release();
    plain->Release();
    sphere->Release();
}

TEST_F(PickTest, ChildrenArePickedByTheirOwnHiddenFlag)
{
    Pivot* parent = Sphere(0, 0, 0);
    Pivot* child = Sphere(10, 0, 0, 0.5f, parent);
    Pivot* hiddenchild = Sphere(20, 0, 0, 0.5f, parent);
    hiddenchild->Hide();
    PickInfo pick;
    // Found through the root's recursion in the octree.
    ASSERT_TRUE(world->Pick(Vec3(5, 0, 0), Vec3(30, 0, 0), pick, 0.0f, true));
    EXPECT_EQ(pick.entity, child);
    EXPECT_FALSE(world->Pick(Vec3(15, 0, 0), Vec3(30, 0, 0), pick, 0.0f, true));

    // A hidden root is not in the octree, yet its shown child is still
    // tested when the root's own recursive pick reaches it.
    parent->Hide();
    PickInfo none;
    EXPECT_FALSE(world->Pick(Vec3(5, 0, 0), Vec3(30, 0, 0), none, 0.0f, true));
    PickInfo direct;
    ASSERT_TRUE(parent->Pick(Vec3(5, 0, 0), Vec3(30, 0, 0), direct, 0.0f, true, true, 0));
    EXPECT_EQ(direct.entity, child);
    EXPECT_FALSE(parent->Pick(Vec3(5, 0, 0), Vec3(30, 0, 0), direct, 0.0f, true, false, 0));

    // A swept pick finds a child it only grazes.
    PickInfo grazed;
    EXPECT_TRUE(parent->Pick(Vec3(5, 0.9f, 0), Vec3(15, 0.9f, 0), grazed, 0.5f, true, true, 0));
    EXPECT_EQ(grazed.entity, child);
    parent->Release();
}

TEST_F(PickTest, PositiveFiltersAskTheCollisionResponse)
{
    Pivot* prop = Sphere(10, 0, 0);
    Pivot* trigger = Sphere(5, 0, 0);
    trigger->SetCollisionType(4);
    PickInfo pick;
    // Without a physics driver every type counts as colliding.
    for (Pivot* p : {prop, trigger}) p->physicsdriver = nullptr;
    ASSERT_TRUE(world->Pick(Vec3(0, 0, 0), Vec3(20, 0, 0), pick, 0.0f, true, 3));
    EXPECT_EQ(pick.entity, trigger);

    // With a driver, its response table decides: by default props collide
    // with characters, triggers only meet them as triggers.
    ResponseTable physics;
    for (Pivot* p : {prop, trigger}) p->physicsdriver = &physics;
    PickInfo filtered;
    ASSERT_TRUE(world->Pick(Vec3(0, 0, 0), Vec3(20, 0, 0), filtered, 0.0f, true, Collision::Character));
    EXPECT_EQ(filtered.entity, prop);
    physics.SetCollisionResponse(Collision::Trigger, Collision::Character, Collision::Collide);
    ASSERT_TRUE(world->Pick(Vec3(0, 0, 0), Vec3(20, 0, 0), filtered, 0.0f, true, Collision::Character));
    EXPECT_EQ(filtered.entity, trigger);
    physics.ClearCollisionResponses();
    EXPECT_FALSE(world->Pick(Vec3(0, 0, 0), Vec3(20, 0, 0), filtered, 0.0f, true, Collision::Character));
    // Children are filtered on the way down, too.
    Pivot* holder = Pivot::Create();
    trigger->SetParent(holder);
    physics.SetCollisionResponse(Collision::Trigger, Collision::Character, Collision::Collide);
    PickInfo child;
    EXPECT_TRUE(holder->Pick(Vec3(0, 0, 0), Vec3(20, 0, 0), child, 0.0f, true, true, Collision::Character));
    physics.ClearCollisionResponses();
    EXPECT_FALSE(holder->Pick(Vec3(0, 0, 0), Vec3(20, 0, 0), child, 0.0f, true, true, Collision::Character));
    EXPECT_TRUE(holder->Pick(Vec3(0, 0, 0), Vec3(20, 0, 0), child, 0.0f, true, true, 0));
    for (Pivot* p : {prop, trigger}) p->physicsdriver = nullptr;
    holder->Release();
    prop->Release();
}
