// Character controllers on Bullet: defaults and heading, input, sleeping,
// jumping, steps, walls, slopes, pushing bodies and characters, moving
// platforms. Outcomes are pinned (stands, climbs, is blocked, slides), not
// the number of contacts the library reports.

#include "physics/PhysicsTesting.h"

#include "foundation/Hook.h"
#include "foundation/math/Math.h"
#include "physics/CharacterController.h"
#include "physics/bullet/BulletCharacterController.h"
#include "physics/bullet/BulletSimulation.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <vector>


using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    class CharacterTest : public SimulationTest
    {
    protected:
        // Each step places the entities, as a frame does.
        void Step(int count = 1) { SimulationTest::Step(count, true); }

        // A box of full size (w, h, d) centred at (x, y, z), turned by pitch.
        Pivot* Box(float x, float y, float z, float w, float h, float d, float mass = 0.0f, float pitch = 0.0f)
        {
            return ShapedBox(x, y, z, w, h, d, mass, pitch);
        }

        // A floor whose top is at height 0.
        Pivot* Floor() { return Box(0, -0.5f, 0, 40, 1, 40); }

        // A character of mass 1 standing at the point.
        Pivot* Character(float x, float y, float z, float mass = 1.0f)
        {
            Pivot* pivot = Pivot::Create();
            pivot->SetPosition(x, y, z);
            pivot->SetMass(mass);
            pivot->SetPhysicsMode(Entity::CharacterPhysics);
            return pivot;
        }

        static BulletCharacterController* ControllerOf(Entity* entity)
        {
            return static_cast<BulletCharacterController*>(entity->charactercontroller);
        }

        static Vec3 At(Entity* entity) { return ControllerOf(entity)->matrix.GetTranslation(); }
    };

    TEST_F(CharacterTest, CharacterModeMakesTheDefaultController)
    {
        Pivot* pivot = Character(0, 0, 0);
        CharacterController* controller = pivot->charactercontroller;
        ASSERT_NE(controller, nullptr);
        EXPECT_EQ(controller->GetClassName(), "CharacterController");
        EXPECT_FLOAT_EQ(controller->GetRadius(), 0.4f);
        EXPECT_FLOAT_EQ(controller->GetHeight(), 1.8f);
        EXPECT_FLOAT_EQ(controller->GetCrouchHeight(), 1.2f);
        EXPECT_FLOAT_EQ(controller->GetStepHeight(), 0.5f);
        // The 45 the entity passes is not taken.
        EXPECT_FLOAT_EQ(controller->GetMaxSlope(), 45.1f);
        EXPECT_EQ(pivot->GetCollisionType(), Collision::Character);
        EXPECT_EQ(controller->standshape->kind, Shape::CylinderShape);
        EXPECT_EQ(world->charactercontrollers.front(), controller);
        pivot->SetInput(0, 0, 0, 0, true);
        EXPECT_TRUE(pivot->GetCrouched());
        EXPECT_FLOAT_EQ(controller->GetHeight(), 1.2f);
        // Twice the same mode keeps the controller; another mode ends it.
        pivot->SetPhysicsMode(Entity::CharacterPhysics);
        EXPECT_EQ(pivot->charactercontroller, controller);
        pivot->SetPhysicsMode(Entity::RigidBodyPhysics);
        EXPECT_EQ(pivot->charactercontroller, nullptr);
        EXPECT_TRUE(world->charactercontrollers.empty());
    }

    TEST_F(CharacterTest, NewControllerFacesTheEntitysYaw)
    {
        Pivot* pivot = Pivot::Create();
        Mat4 m;
        m.i = Vec4(0, 0, -1, 0);
        m.k = Vec4(1, 0, 0, 0);
        pivot->SetMatrix(m, true);
        pivot->SetPhysicsMode(Entity::CharacterPhysics);
        EXPECT_NEAR(pivot->charactercontroller->angle, -90.0f, 1e-4f);
    }

    TEST_F(CharacterTest, JumpsBeforeAStepKeepTheLargestAndInputBelowAThresholdDoesNotWake)
    {
        Floor();
        Pivot* pivot = Character(0, 0, 0);
        CharacterController* controller = pivot->charactercontroller;
        pivot->SetInput(0, 0, 0, 5);
        pivot->SetInput(0, 0, 0, 3);
        EXPECT_FLOAT_EQ(controller->input.y, 5.0f);
        controller->Sleep();
        struct Case
        {
            float angle, move;
            bool wakes;
        };
        const Case cases[] = {{0, 0.005f, false}, {0.04f, 0, false}, {0, 0.02f, true}, {0.06f, 0, true}};
        for (const Case& c : cases)
        {
            controller->angle = 0;
            controller->Sleep();
            pivot->SetInput(c.angle, c.move);
            EXPECT_EQ(controller->sleeping, !c.wakes) << c.angle << " " << c.move;
        }
    }

    TEST_F(CharacterTest, CharacterWithoutMassNeverMoves)
    {
        Pivot* pivot = Character(0, 5, 0, 0.0f);
        pivot->SetInput(30, 3, 1, 8);
        pivot->AddForce(100, 0, 0);
        for (int n = 0; n < 60; ++n)
        {
            pivot->SetInput(30, 3, 1);
            Step();
        }
        EXPECT_EQ(At(pivot), Vec3(0, 5, 0));
        EXPECT_EQ(pivot->GetPosition(true), Vec3(0, 5, 0));
    }

    TEST_F(CharacterTest, IdleCharacterLandsComesToRestAndSleepsUntilMoved)
    {
        Floor();
        Pivot* pivot = Character(0, 0.3f, 0);
        CharacterController* controller = pivot->charactercontroller;
        int steps = 0;
        while (!controller->sleeping && steps < 120)
        {
            Step();
            ++steps;
        }
        ASSERT_TRUE(controller->sleeping);
        EXPECT_FALSE(pivot->GetAirborne());
        EXPECT_NEAR(At(pivot).y, 0.0f, 0.02f);
        EXPECT_LT(pivot->GetVelocity().Length(), 0.01f);
        EXPECT_EQ(controller->agent, nullptr);
        // Asleep, it takes no part in the steps.
        const int stamp = controller->stepstamp;
        Step(3);
        EXPECT_EQ(controller->stepstamp, stamp);
        pivot->SetInput(0, 0.02f);
        EXPECT_FALSE(controller->sleeping);
        Step();
        EXPECT_EQ(controller->stepstamp, simulation->stepcounter);
        EXPECT_GT(At(pivot).z, 0.0f);
    }

    TEST_F(CharacterTest, ASleepingCharacterWakesAndFallsWhenItsGroundMovesIsHiddenOrDeleted)
    {
        struct Row
        {
            const char* what;
            void (*change)(Entity* ground);
        };
        const Row rows[] = {
            {"moved 10 down", [](Entity* ground) { ground->SetPosition(ground->GetPosition(true) - Vec3(0, 10, 0)); }},
            {"hidden", [](Entity* ground) { ground->Hide(); }},
            {"deleted", [](Entity* ground) { ground->Release(); }},
        };
        for (const Row& row : rows)
        {
            Pivot* ground = Box(0, -0.5f, 0, 4, 1, 4);
            Pivot* pivot = Character(0, 0, 0);
            CharacterController* controller = pivot->charactercontroller;
            for (int n = 0; n < 120 && !controller->sleeping; ++n) Step();
            ASSERT_TRUE(controller->sleeping) << row.what;
            row.change(ground);
            Step();
            EXPECT_FALSE(controller->sleeping) << row.what;
            Step(30);
            EXPECT_TRUE(pivot->GetAirborne()) << row.what;
            EXPECT_LT(At(pivot).y, -1.0f) << row.what;
            pivot->Release();
            if (row.change != rows[2].change) ground->Release();
            Step();
        }
    }

    TEST_F(CharacterTest, JumpLeavesTheGroundOnceAndLands)
    {
        Floor();
        Pivot* pivot = Character(0, 0, 0);
        Step(30);
        pivot->SetInput(0, 0, 0, 8);
        Step();
        EXPECT_TRUE(pivot->GetAirborne());
        EXPECT_NEAR(pivot->GetVelocity().y, (8.0f - 20.0f / 60.0f) * 0.985f, 0.05f);
        float peak = 0;
        bool landed = false;
        for (int n = 0; n < 90; ++n)
        {
            Step();
            peak = std::max(peak, At(pivot).y);
            landed = landed || !pivot->GetAirborne();
        }
        // Below v * v / 2g for v = 8 and g = 20 (1.6): each step keeps
        // 0.985 of the speed.
        EXPECT_NEAR(peak, 1.256f, 0.01f);
        EXPECT_TRUE(landed);
        // No second jump: the input was used by one step.
        float later = 0;
        for (int n = 0; n < 60; ++n)
        {
            Step();
            later = std::max(later, At(pivot).y);
        }
        EXPECT_LT(later, 0.05f);
        EXPECT_FALSE(pivot->GetAirborne());
    }

    TEST_F(CharacterTest, LowStepIsClimbedAndAWallBlocks)
    {
        Floor();
        // Heading 0 walks along +z.
        Box(0, 0.15f, 7, 4, 0.3f, 10); // a step 0.3 high from z = 2 to 12
        Box(6, 1.5f, 3, 4, 3, 0.5f);   // a wall from z = 2.75 to 3.25
        Pivot* climber = Character(0, 0, 0);
        Pivot* blocked = Character(6, 0, 0);
        for (int n = 0; n < 150; ++n)
        {
            climber->SetInput(0, 3);
            blocked->SetInput(0, 3);
            Step();
        }
        EXPECT_GT(At(climber).z, 3.0f);
        EXPECT_NEAR(At(climber).y, 0.3f, 0.05f);
        EXPECT_LT(At(blocked).z, 2.75f - 0.4f + 0.05f);
        EXPECT_GT(At(blocked).z, 2.0f);
        EXPECT_NEAR(At(blocked).y, 0.0f, 0.05f);
        EXPECT_NEAR(At(blocked).x, 6.0f, 0.05f);
    }

    TEST_F(CharacterTest, RisersUpToTheStepHeightAreClimbedAndHigherOnesBlockWalkingOrRunning)
    {
        // Step height 0.5: a face reaching more than 0.01 above it blocks.
        struct Riser
        {
            float height;
            bool climbed;
        };
        const Riser risers[] = {{0.45f, true}, {0.5f, true}, {0.52f, false}, {0.55f, false}, {0.7f, false}};
        // Walking (1.4 is the navigation's default speed), running and
        // faster: a character meets the riser with up to a fifth of a unit
        // of its cylinder in one step.
        for (float speed : {1.4f, 3.0f, 6.0f, 12.0f})
        {
            // One lane per riser, far enough apart that the characters never
            // meet; each riser starts at z = 2 and runs on for 40 units.
            Pivot* floor = Box(0, -0.5f, 20, 40, 1, 60);
            std::vector<Pivot*> made = {floor};
            std::vector<Pivot*> walkers;
            float x = -6;
            for (const Riser& riser : risers)
            {
                made.push_back(Box(x, riser.height * 0.5f, 22, 2, riser.height, 40));
                walkers.push_back(Character(x, 0, 0));
                x += 3;
            }
            for (int n = 0; n < 120; ++n)
            {
                for (Pivot* walker : walkers) walker->SetInput(0, speed);
                Step();
            }
            for (size_t r = 0; r < walkers.size(); ++r)
            {
                const Vec3 at = At(walkers[r]);
                const std::string what = "riser " + std::to_string(risers[r].height) + " at speed " + std::to_string(speed);
                if (risers[r].climbed)
                {
                    // On top, past the riser's edge.
                    EXPECT_NEAR(at.y, risers[r].height, 0.05f) << what;
                    EXPECT_GT(at.z, 2.4f) << what;
                }
                else
                {
                    // On the floor, its cylinder against the riser.
                    EXPECT_NEAR(at.y, 0.0f, 0.05f) << what;
                    EXPECT_NEAR(at.z, 2.0f - 0.4f, 0.05f) << what;
                }
            }
            for (Pivot* walker : walkers) walker->Release();
            for (Pivot* box : made) box->Release();
            Step();
        }
    }

    TEST_F(CharacterTest, SteepRampCannotBeStoodOnAndAGentleOneIsWalked)
    {
        struct Case
        {
            float degrees;
            bool walkable;
        };
        for (const Case& c : {Case{50.0f, false}, Case{30.0f, true}})
        {
            Pivot* ramp = Box(0, 0, 0, 20, 1, 20, 0.0f, c.degrees);
            const Vec3 up = ramp->GetMatrix(true).j.xyz();
            // Uphill along +z or -z: walk forwards or backwards.
            const float uphill = up.z < 0 ? 1.0f : -1.0f;
            const float surface = 0.5f / Math::Cos(c.degrees);
            Pivot* pivot = Character(0, surface + 0.2f, 0);
            const Vec3 start = At(pivot);
            int grounded = 0;
            for (int n = 0; n < 60; ++n)
            {
                if (c.walkable) pivot->SetInput(0, 3 * uphill);
                Step();
                if (!pivot->GetAirborne()) ++grounded;
            }
            const Vec3 end = At(pivot);
            if (c.walkable)
            {
                EXPECT_GT(grounded, 40) << c.degrees;
                EXPECT_GT((end.y - start.y), 0.8f) << c.degrees;
                EXPECT_GT((end.z - start.z) * uphill, 1.5f) << c.degrees;
            }
            else
            {
                EXPECT_EQ(grounded, 0) << c.degrees;
                EXPECT_LT(end.y - start.y, -1.0f) << c.degrees;
                // Pushed sideways only: it slides down the slope.
                EXPECT_LT((end.z - start.z) * uphill, -0.5f) << c.degrees;
            }
            pivot->Release();
            ramp->Release();
        }
    }

    TEST_F(CharacterTest, WalkingIntoABoxOfTheSameMassPushesIt)
    {
        Floor();
        // Without friction: the shove is penetration x 60 per contact, which
        // a resting box's friction would take up at walking speed.
        Pivot* box = Box(0, 0.5f, 1.5f, 1, 1, 1, 1.0f);
        box->SetFriction(0, 0);
        Pivot* pivot = Character(0, 0, 0);
        Step(10);
        const float before = box->GetPosition(true).z;
        for (int n = 0; n < 90; ++n)
        {
            pivot->SetInput(0, 2);
            Step();
            ASSERT_LT(At(pivot).z + 0.4f, box->GetPosition(true).z - 0.5f + 0.1f) << n;
        }
        EXPECT_GT(box->GetPosition(true).z - before, 0.5f);
        EXPECT_GT(At(pivot).z, 0.5f);
    }

    TEST_F(CharacterTest, CharactersOnTheSameSpotPartAlongX)
    {
        Floor();
        Pivot* a = Character(0, 0, 0);
        Pivot* b = Character(0, 0, 0);
        Step(30);
        EXPECT_GE(std::fabs(At(a).x - At(b).x), 0.75f);
        EXPECT_NEAR(At(a).z, 0.0f, 1e-4f);
        EXPECT_NEAR(At(b).z, 0.0f, 1e-4f);
    }

    TEST_F(CharacterTest, PlatformCarriesAnIdleCharacterUntilItJumps)
    {
        Pivot* platform = Box(0, -0.25f, 0, 6, 0.5f, 6, 100.0f);
        platform->SetGravityMode(false);
        platform->body->SetVelocity(2, 0, 0);
        Pivot* pivot = Character(0, 0.05f, 0);
        // Without any input: on a moving body an idle character stays awake.
        for (int n = 0; n < 60; ++n)
        {
            Step();
            ASSERT_FALSE(pivot->charactercontroller->sleeping) << n;
        }
        const float carried = At(pivot).x;
        const float moved = platform->GetPosition(true).x;
        EXPECT_GT(moved, 1.5f);
        EXPECT_NEAR(carried, moved, 0.25f);
        EXPECT_FALSE(pivot->GetAirborne());
        pivot->SetInput(0, 0, 0, 6);
        Step(20);
        EXPECT_TRUE(pivot->GetAirborne());
        // In the air the platform's velocity is lost: it moves on ahead.
        EXPECT_GT(platform->GetPosition(true).x - moved, At(pivot).x - carried + 0.2f);
    }

    TEST_F(CharacterTest, ContactsReachTheHooksAndTriggersDoNotMoveTheCharacter)
    {
        Floor();
        Pivot* wall = Box(0, 1.5f, 2, 4, 3, 0.5f);
        Pivot* trigger = Box(3, 1, 1, 2, 2, 2);
        trigger->SetCollisionType(Collision::Trigger);
        static int wallhits, triggerhits;
        static Entity* seen;
        wallhits = triggerhits = 0;
        seen = nullptr;
        wall->AddHook(Hook::CollisionHook, +[](Object*, Entity* other, float*, float* normal, float) {
            ++wallhits;
            seen = other;
            // Seen from the wall: the way the wall is pushed, away from the
            // character (+z).
            EXPECT_GT(normal[2], 0.0f);
        });
        trigger->AddHook(Hook::CollisionHook, +[](Object*, Entity*, float*, float*, float) { ++triggerhits; });
        Pivot* walker = Character(0, 0, 0);
        Pivot* visitor = Character(3, 0, 0);
        for (int n = 0; n < 90; ++n)
        {
            walker->SetInput(0, 2);
            visitor->SetInput(0, 2);
            Step();
        }
        EXPECT_GT(wallhits, 0);
        EXPECT_EQ(seen, walker);
        EXPECT_GT(triggerhits, 0);
        // Straight through the trigger, on the ground all the way.
        EXPECT_GT(At(visitor).z, 2.5f);
        EXPECT_NEAR(At(visitor).y, 0.0f, 0.02f);
        EXPECT_NEAR(At(visitor).x, 3.0f, 0.01f);
    }

    // Every static body the character stands on hears it each step, once:
    // four slabs meeting under its middle as it lands and rests, two as it
    // walks along their seam.
    TEST_F(CharacterTest, EveryBodyItStandsOnHearsItOnceAStep)
    {
        static Pivot* slabs[4];
        static int heard[4];
        for (int n = 0; n < 4; ++n)
        {
            slabs[n] = Box(n % 2 ? 5.0f : -5.0f, -0.5f, n / 2 ? 5.0f : -5.0f, 10, 1, 10);
            slabs[n]->AddHook(Hook::CollisionHook, +[](Object* slab, Entity*, float*, float* normal, float) {
                for (int k = 0; k < 4; ++k)
                    if (slab == slabs[k]) ++heard[k];
                // Seen from the slab: pressed down.
                EXPECT_LT(normal[1], 0.0f);
            });
        }
        Pivot* walker = Character(0, 0.3f, 0);
        auto step = [&](int* total) {
            std::fill(std::begin(heard), std::end(heard), 0);
            Step();
            for (int k = 0; k < 4; ++k)
            {
                EXPECT_LE(heard[k], 1) << "slab " << k;
                total[k] += heard[k];
            }
        };
        int landing[4] = {};
        for (int n = 0; n < 40; ++n) step(landing);
        EXPECT_NEAR(At(walker).y, 0.0f, 0.01f);
        for (int k = 0; k < 4; ++k) EXPECT_GT(landing[k], 0) << "slab " << k;
        int walking[4] = {};
        for (int n = 0; n < 60; ++n)
        {
            walker->SetInput(0, 2);
            step(walking);
        }
        EXPECT_GT(At(walker).z, 1.0f);
        EXPECT_NEAR(At(walker).x, 0.0f, 0.01f);
        EXPECT_GT(walking[2], 50);
        EXPECT_GT(walking[3], 50);
    }
}

// Sizes that are not finite numbers: refused by the controller's factory
// and setters, and kept from reaching other characters when written into
// its fields directly.
namespace
{
    class NonFiniteCharacterSizeTest : public CharacterTest, public ::testing::WithParamInterface<float>
    {
    };

    TEST_P(NonFiniteCharacterSizeTest, AreRefusedAndReachNoOtherCharacter)
    {
        const float bad = GetParam();
        const float infinite = std::numeric_limits<float>::infinity();
        Box(0, -0.5f, 0, 200, 1, 200);
        Pivot* odd = Character(0, 0, 0);
        CharacterController* controller = odd->charactercontroller;
        controller->SetRadius(bad);
        controller->SetHeight(bad);
        controller->SetCrouchHeight(bad);
        controller->SetStepHeight(bad);
        controller->SetMaxSlope(bad);
        EXPECT_FLOAT_EQ(controller->GetRadius(), 0.4f);
        EXPECT_FLOAT_EQ(controller->GetHeight(), 1.8f);
        EXPECT_FLOAT_EQ(controller->GetCrouchHeight(), 1.2f);
        EXPECT_FLOAT_EQ(controller->GetStepHeight(), 0.5f);
        EXPECT_FLOAT_EQ(controller->GetMaxSlope(), 45.1f);

        // The factory makes no controller of such sizes; the slope it is
        // given is never taken.
        Pivot* plain = Pivot::Create();
        plain->SetMass(1);
        for (int slot = 0; slot < 4; ++slot)
        {
            float sizes[4] = {0.4f, 1.8f, 0.5f, 1.2f};
            sizes[slot] = bad;
            EXPECT_EQ(CharacterController::Create(plain, sizes[0], sizes[1], sizes[2], 45.0f, sizes[3]), nullptr)
                << "size " << slot;
        }
        EXPECT_NE(plain->GetCollisionType(), Collision::Character);
        CharacterController* made = CharacterController::Create(plain, 0.4f, 1.8f, 0.5f, bad, 1.2f);
        ASSERT_NE(made, nullptr);
        EXPECT_FLOAT_EQ(made->GetMaxSlope(), 45.1f);
        delete made;

        // Written into its public fields (a NaN or infinite radius, an
        // infinite height and step): an ordinary character far away still
        // falls onto the floor, and one beside it walks as it would alone.
        controller->radius = bad;
        controller->height = infinite;
        controller->stepheight = infinite;
        Pivot* far = Character(85, 1, 0);
        Pivot* beside = Character(0, 0, 1.5f);
        Step(60);
        EXPECT_NEAR(At(far).y, 0.0f, 0.02f);
        EXPECT_FALSE(far->GetAirborne());
        for (int n = 0; n < 60; ++n)
        {
            far->SetInput(90, 3);
            beside->SetInput(0, 3);
            Step();
        }
        for (Pivot* walker : {far, beside})
        {
            EXPECT_NEAR(At(walker).y, 0.0f, 0.02f);
            EXPECT_FALSE(walker->GetAirborne());
        }
        // A second at 3 units a second.
        EXPECT_NEAR(At(far).x, 85.0f + 3.0f, 0.3f);
        EXPECT_NEAR(At(beside).z, 1.5f + 3.0f, 0.3f);
    }

    INSTANTIATE_TEST_SUITE_P(Values, NonFiniteCharacterSizeTest,
                             ::testing::Values(std::numeric_limits<float>::quiet_NaN(),
                                               std::numeric_limits<float>::infinity(),
                                               -std::numeric_limits<float>::infinity()));
}
