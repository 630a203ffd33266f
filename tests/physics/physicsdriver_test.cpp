// The physics driver: collision responses, the per-thread collision
// records, the current driver and the pick sphere.

#include "foundation/Object.h"
#include "physics/Collision.h"
#include "physics/PhysicsDriver.h"
#include "physics/PhysicsTesting.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    using PhysicsDriverTest = PhysicsTest;

    // Types 3 with 2 and 3 with 4 are listed in both orders; the other unequal pairs are listed in
    // one order only. The last row uses 99, a type still inside the table, since 100 is the first
    // one refused in the out-of-range test below.
    TEST_F(PhysicsDriverTest, DefaultResponsesAreSymmetric)
    {
        struct Row
        {
            int a, b, response;
        };
        const Row rows[] = {
            {3, 2, 1}, {2, 3, 1}, {3, 3, 1}, {1, 3, 1}, {5, 2, 1}, {1, 5, 1}, {2, 1, 1}, {1, 1, 1},
            {4, 3, 4}, {3, 4, 4}, {5, 3, 0}, {2, 2, 0}, {5, 5, 0}, {4, 1, 0}, {4, 4, 0}, {0, 0, 0},
            {0, 1, 0}, {0, 3, 0}, {2, 0, 0}, {99, 1, 0},
        };
        for (const Row& row : rows)
            EXPECT_EQ(physics->GetCollisionResponse(row.a, row.b), row.response) << row.a << ", " << row.b;
    }

    TEST_F(PhysicsDriverTest, SetPairReadsBackReversedAndClearEmptiesAll)
    {
        // The default for 5 and 2 is 1, so writing 0 here changes a response rather than repeating
        // it.
        physics->SetCollisionResponse(5, 2, 0);
        EXPECT_EQ(physics->GetCollisionResponse(2, 5), 0);
        physics->SetCollisionResponse(7, 42, 4);
        EXPECT_EQ(physics->GetCollisionResponse(42, 7), 4);
        // Reads the table itself, so the value must be stored at the indices as given, while the
        // line above shows that the getter also finds it with the types swapped.
        EXPECT_EQ(physics->collisionresponses[7][42], 4);
        physics->ClearCollisionResponses();
        // ASSERT ends the test at the first response left over instead of reporting each one.
        for (int a = 0; a < PhysicsDriver::MaxCollisionTypes; ++a)
            for (int b = 0; b < PhysicsDriver::MaxCollisionTypes; ++b)
                ASSERT_EQ(physics->GetCollisionResponse(a, b), 0) << a << ", " << b;
    }

    TEST_F(PhysicsDriverTest, TypesOutsideTheTableAnswerZeroAndAreNotStored)
    {
        // -1 and 100 lie just past either end of the table. The lowest int is written as a
        // subtraction because 2147483648 does not fit in an int, so negating it would not give an
        // int constant.
        const int bad[] = {-1, 100, 1000, -2147483647 - 1, 2147483647};
        for (int type : bad)
        {
            // The bad type is tried in each position, since either argument can index outside the
            // table.
            physics->SetCollisionResponse(type, 3, 1);
            physics->SetCollisionResponse(3, type, 1);
            EXPECT_EQ(physics->GetCollisionResponse(type, 3), 0) << type;
            EXPECT_EQ(physics->GetCollisionResponse(3, type), 0) << type;
        }
        // Nothing inside the table changed either.
        EXPECT_EQ(physics->GetCollisionResponse(0, 3), 0);
        // Had the setter clamped instead of refusing, -1 would have become 0 and 100 would have
        // become 99, and the 1 stored above would show at (0, 3) or here.
        EXPECT_EQ(physics->GetCollisionResponse(3, 99), 0);
        EXPECT_EQ(physics->GetCollisionResponse(2, 3), 1);
    }

    TEST_F(PhysicsDriverTest, CollisionRecordsPerThreadAreReusedAfterAReset)
    {
        // Made-up addresses that are only compared: AddCollision has to store body pointers
        // without following them.
        Body* a = reinterpret_cast<Body*>(0x10);
        Body* b = reinterpret_cast<Body*>(0x20);
        Collision* first = physics->AddCollision(a, b, Vec3(1, 2, 3), Vec3(0, 1, 0), 4.5f, 3);
        ASSERT_NE(first, nullptr);
        physics->AddCollision(b, a, Vec3(4, 5, 6), Vec3(0, -1, 0), 2.0f, 3);
        for (int thread = 0; thread < PhysicsDriver::MaxThreads; ++thread)
            EXPECT_EQ(physics->collisioncounts[thread], thread == 3 ? 2 : 0) << thread;
        const Collision& second = physics->collisions[3][1];
        EXPECT_EQ(second.body0, b);
        EXPECT_EQ(second.body1, a);
        EXPECT_EQ(second.position, Vec3(4, 5, 6));
        EXPECT_EQ(second.normal, Vec3(0, -1, 0));
        EXPECT_EQ(second.speed, 2.0f);

        // Zeroing the counts is the whole reset; the records stay in place. The next add for
        // thread 3 therefore writes over slot 0.
        for (int& count : physics->collisioncounts) count = 0;
        Collision* again = physics->AddCollision(a, a, Vec3(7, 8, 9), Vec3(1, 0, 0), 0.0f, 3);
        EXPECT_EQ(again, &physics->collisions[3][0]);
        EXPECT_EQ(physics->collisioncounts[3], 1);
        // The size stays 2 while the count is 1, so the count, not the size, tells how many
        // records are current. Slot 1 still holds the old collision.
        EXPECT_EQ(physics->collisions[3].size(), 2u);
        EXPECT_EQ(again->position, Vec3(7, 8, 9));
        // This slot held b as body1 before the reset, so a here shows that the reused record was
        // rewritten.
        EXPECT_EQ(again->body1, a);
    }

    TEST_F(PhysicsDriverTest, ThreadIndicesOutsideTheArraysAddNothing)
    {
        // A refused index gives null rather than a record, so a caller must check the result
        // before writing to it.
        for (int thread : {-1, 32, 1000})
            EXPECT_EQ(physics->AddCollision(nullptr, nullptr, Vec3(), Vec3(), 0, thread), nullptr) << thread;
        for (int count : physics->collisioncounts) EXPECT_EQ(count, 0);
    }

    TEST_F(PhysicsDriverTest, OnlySetCurrentMakesADriverCurrent)
    {
        EXPECT_EQ(PhysicsDriver::GetCurrent(), physics);
        // Second drivers, made either way, leave the current one in place:
        // new entities still get it.
        BulletPhysicsDriver* made = BulletPhysicsDriver::Create();
        {
            BulletPhysicsDriver constructed;
            EXPECT_EQ(PhysicsDriver::GetCurrent(), physics);
        }
        // The inner driver has been destroyed by now, so this also covers its destructor leaving
        // the current driver alone.
        EXPECT_EQ(PhysicsDriver::GetCurrent(), physics);
        Pivot* pivot = Pivot::Create();
        EXPECT_EQ(pivot->physicsdriver, physics);
        pivot->Release();

        PhysicsDriver::SetCurrent(made);
        EXPECT_EQ(PhysicsDriver::GetCurrent(), made);
        // Put back before made is deleted; otherwise the current driver would be a dangling
        // pointer.
        PhysicsDriver::SetCurrent(physics);
        delete made;
        EXPECT_EQ(PhysicsDriver::GetCurrent(), physics);
        EXPECT_EQ(physics->GetClassName(), "Object");
        EXPECT_EQ(physics->GetName(), "Bullet");
    }

    // Uses plain TEST, without the fixture's driver, so that GetCurrent has to make one itself.
    TEST(PhysicsDriverDefault, FirstUseMakesTheBulletDriverWithItsPickSphere)
    {
        new HeadlessGraphicsDriver;
        PhysicsDriver* driver = PhysicsDriver::GetCurrent();
        // The cast of a null pointer is null too, so this one check also guards the uses of driver
        // below.
        ASSERT_NE(dynamic_cast<BulletPhysicsDriver*>(driver), nullptr);
        EXPECT_EQ(PhysicsDriver::GetCurrent(), driver);
        ASSERT_NE(driver->picksphere, nullptr);
        // Bounds of -0.5 to 0.5 on each axis mean a sphere of radius 0.5 about the origin,
        // compared with a small tolerance for rounding.
        EXPECT_TRUE(Near(driver->picksphere->aabb.min, Vec3(-0.5f), 1e-5f));
        EXPECT_TRUE(Near(driver->picksphere->aabb.max, Vec3(0.5f), 1e-5f));
        EXPECT_EQ(driver->picksphere->kind, 0);
    }

    TEST(PhysicsDriverDefault, NoCreatorMakesNoDriverAndTheStaticsGiveNull)
    {
        // Clearing the current driver alone would not be enough, as GetCurrent would make another
        // through the creator.
        PhysicsDriver::SetCreator(nullptr);
        PhysicsDriver::SetCurrent(nullptr);
        EXPECT_EQ(PhysicsDriver::GetCurrent(), nullptr);
        EXPECT_EQ(Shape::Box(), nullptr);
        EXPECT_EQ(Shape::Load("anything.phy"), nullptr);
    }
}
