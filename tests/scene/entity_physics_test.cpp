// The entity's physics interface: forces and torques in either space, point
// forces and velocities, the positioning forces, shapes, modes, average
// angular velocity, and the world's update carrying entities with their
// bodies.

#include "scene/Pivot.h"
#include "scene/SceneTesting.h"

#include "foundation/Hook.h"
#include "foundation/RuntimeError.h"
#include "foundation/Time.h"
#include "physics/Body.h"
#include "physics/PhysicsDriver.h"
#include "physics/Shape.h"
#include "physics/Simulation.h"
#include "scene/Transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    using EntityPhysicsTest = SceneTest;

    TEST_F(EntityPhysicsTest, LocalForcesAndTorquesTurnWithTheEntity)
    {
        Pivot* turned = Pivot::Create();
        turned->SetMass(1);
        turned->SetRotation(0, 90, 0);
        ASSERT_NE(turned->body, nullptr);
        turned->AddForce(1, 0, 0, false);
        const Vec3 local = turned->body->force;
        turned->body->force = Vec3();
        turned->AddForce(Transform::Vector(Vec3(1, 0, 0), turned, nullptr), true);
        EXPECT_TRUE(Near(local, turned->body->force));
        EXPECT_TRUE(Near(local, Vec3(0, 0, -1)) || Near(local, Vec3(0, 0, 1))) << local.ToString();

        turned->AddTorque(0, 0, 5, false);
        EXPECT_TRUE(Near(turned->body->torque, Transform::Vector(Vec3(0, 0, 5), turned, nullptr)));
        turned->Release();
    }

    TEST_F(EntityPhysicsTest, PointForcesAddTheirTurnAboutTheBody)
    {
        Pivot* pivot = Pivot::Create();
        pivot->SetMass(1);
        pivot->SetPosition(1, 2, 3);
        pivot->AddPointForce(Vec3(0, 0, 4), Vec3(1, 2, 3));
        EXPECT_EQ(pivot->body->force, Vec3(0, 0, 4));
        EXPECT_TRUE(Near(pivot->body->torque, Vec3()));
        // One unit above the body, a push along x turns about -z: r x F in
        // degree units.
        pivot->body->force = Vec3();
        pivot->AddPointForce(Vec3(1, 0, 0), Vec3(1, 3, 3));
        EXPECT_EQ(pivot->body->force, Vec3(1, 0, 0));
        EXPECT_TRUE(Near(pivot->body->torque, Vec3(0, 0, -57.29578f), 1e-3f));
        pivot->Release();
    }

    TEST_F(EntityPhysicsTest, WithoutABodyTheGettersAnswerNothing)
    {
        World* keep = world;
        World::SetCurrent(nullptr);
        Pivot* loose = Pivot::Create();
        World::SetCurrent(keep);
        EXPECT_EQ(loose->body, nullptr);
        EXPECT_EQ(loose->GetVelocity(), Vec3());
        EXPECT_EQ(loose->GetPointVelocity(1, 2, 3), Vec3());
        EXPECT_FALSE(loose->GetSweptCollisionMode());
        EXPECT_FALSE(loose->GetGravityMode());
        EXPECT_FALSE(loose->GetPhysicsUpdated());
        loose->AddForce(1, 1, 1);
        loose->PhysicsSetPosition(1, 1, 1);
        loose->Release();
    }

    TEST_F(EntityPhysicsTest, PositionForcesReplaceEarlierOnesAndShapesSurviveBeingSetAgain)
    {
        Pivot* pivot = Pivot::Create();
        pivot->SetMass(2);
        pivot->PhysicsSetPosition(1, 0, 0, 1.0f);
        pivot->PhysicsSetPosition(0, 0, 2, 1.0f);
        // (target - position) x 60 x mass x 60 x strength.
        EXPECT_TRUE(Near(pivot->body->force, Vec3(0, 0, 2 * 60 * 2 * 60), 1e-2f));

        Shape* box = Shape::Box();
        pivot->SetShape(box);
        box->Release();
        pivot->SetShape(pivot->GetShape());
        ASSERT_EQ(pivot->GetShape(), box);
        EXPECT_TRUE(Object::IsLive(box));
        EXPECT_EQ(pivot->body->shape, box);
        // The shape widens the entity's box (a cube around the shape's
        // bounding sphere).
        EXPECT_NEAR(pivot->GetAABB().max.x, std::sqrt(0.75f), 1e-4f);
        pivot->Release();
    }

    TEST_F(EntityPhysicsTest, PhysicsModesValidateFirst)
    {
        Pivot* pivot = Pivot::Create();
        pivot->SetMass(4);
        pivot->SetPhysicsMode(Entity::CharacterPhysics);
        EXPECT_EQ(pivot->body->mass, 0.0f);
        pivot->SetPhysicsMode(Entity::CharacterPhysics);
        pivot->SetPhysicsMode(0);
        EXPECT_EQ(pivot->body->mass, 0.0f);
        pivot->SetPhysicsMode(Entity::RigidBodyPhysics);
        EXPECT_EQ(pivot->body->mass, 4.0f);
        EXPECT_THROW(pivot->SetPhysicsMode(7), RuntimeError);
        EXPECT_EQ(pivot->GetPhysicsMode(), Entity::RigidBodyPhysics);
        EXPECT_FALSE(pivot->GoToPoint(1, 2, 3));
        EXPECT_FALSE(pivot->Follow(pivot));
        EXPECT_FALSE(pivot->GetAirborne());
        pivot->Release();
    }

    TEST_F(EntityPhysicsTest, AverageOmega)
    {
        const Quat q(Vec3(10, 20, 30));
        const Quat negated(-q.x, -q.y, -q.z, -q.w);
        EXPECT_TRUE(Near(Entity::CalcAverageOmega(q, q, 1.0), Vec3()));
        EXPECT_TRUE(Near(Entity::CalcAverageOmega(q, negated, 1.0), Vec3()));
        // A quarter turn about +y in 2 seconds, and back.
        EXPECT_TRUE(Near(Entity::CalcAverageOmega(Quat(), Quat(90, Vec3(0, 1, 0)), 2.0), Vec3(0, 45, 0), 1e-3f));
        EXPECT_TRUE(Near(Entity::CalcAverageOmega(Quat(90, Vec3(0, 1, 0)), Quat(), 2.0), Vec3(0, -45, 0), 1e-3f));
    }

    int clockvalue = 5000;

    TEST_F(EntityPhysicsTest, TheWorldsUpdateCarriesEntitiesWithTheirBodies)
    {
        Time::SetClock([] { return clockvalue; });
        Time::Reset();
        Time::Update();
        Pivot* falling = Pivot::Create();
        falling->SetMass(1);
        Pivot* still = Pivot::Create();
        still->SetPosition(3, 0, 0);
        for (int frame = 0; frame < 30; ++frame)
        {
            clockvalue += 17;
            Time::Update();
            world->Update();
        }
        EXPECT_LT(falling->GetPosition(true).y, -1.0f);
        EXPECT_NEAR(falling->GetVelocity().y, -20.0f * world->simulation->stepcounter / 60.0f, 0.5f);
        EXPECT_EQ(still->GetPosition(true), Vec3(3, 0, 0));
        // Which bodies moved in the latest step.
        EXPECT_TRUE(falling->GetPhysicsUpdated());
        EXPECT_FALSE(still->GetPhysicsUpdated());
        Time::SetClock(nullptr);
        falling->Release();
        still->Release();
    }

    // A gravity-free unit box of mass 1 driven every frame towards a target,
    // the way a game drives a carried object, a door or a lift: the world
    // updates with Time in fixed-step mode (one step per frame) and the
    // drive is called after the update, as a game's frame code runs.
    class DrivenBoxTest : public EntityPhysicsTest
    {
    protected:
        void SetUp() override
        {
            EntityPhysicsTest::SetUp();
            Time::SetClock([] { return clockvalue; }, [](int ms) { clockvalue += ms; });
            Time::Reset();
        }

        void TearDown() override
        {
            if (box) box->Release();
            Time::SetClock(nullptr);
            EntityPhysicsTest::TearDown();
        }

        // A new box at the origin, then the value read after each of the
        // frames, each frame driving once.
        template <typename Drive, typename Read>
        std::vector<float> Run(int frames, Drive drive, Read read)
        {
            MakeBox(false);
            std::vector<float> values;
            for (int frame = 0; frame < frames; ++frame)
            {
                Time::Step(60);
                world->Update();
                values.push_back(read());
                drive();
            }
            return values;
        }

        // The same in a new world whose frames take the given milliseconds
        // of game time (Time::Update): 16 ms runs one step an update, 33 ms
        // one or two, 50 ms mostly three and 100 ms four, the most an update
        // runs.
        template <typename Drive, typename Read>
        std::vector<float> RunFrames(int milliseconds, int frames, bool gravity, Drive drive, Read read,
                                     bool drivefirst = false)
        {
            NewWorld();
            MakeBox(gravity);
            if (drivefirst) drive();
            std::vector<float> values;
            for (int frame = 0; frame < frames; ++frame)
            {
                clockvalue += milliseconds;
                Time::Update();
                world->Update();
                values.push_back(read());
                drive();
            }
            return values;
        }

        // A new current world with a clock that starts now.
        void NewWorld()
        {
            if (box) box->Release();
            box = nullptr;
            world->Release();
            world = World::Create();
            Time::Reset();
            Time::Update();
        }

        void Frames(int milliseconds, int count)
        {
            for (int frame = 0; frame < count; ++frame)
            {
                clockvalue += milliseconds;
                Time::Update();
                world->Update();
            }
        }

        void MakeBox(bool gravity)
        {
            if (box) box->Release();
            box = Pivot::Create();
            Shape* shape = Shape::Box();
            box->SetShape(shape);
            shape->Release();
            box->SetMass(1);
            box->SetGravityMode(gravity);
        }

        // Settled on the target: within tolerance at the end, and the largest
        // miss of every later stretch of frames no larger than that of the
        // stretch before (no growing overshoot).
        static ::testing::AssertionResult Settles(const std::vector<float>& values, float target, float tolerance)
        {
            std::string figures;
            for (float v : values) figures += std::to_string(v) + " ";
            if (std::fabs(values.back() - target) > tolerance)
                return ::testing::AssertionFailure() << "ends away from " << target << ": " << figures;
            const size_t stretch = 8;
            float previous = 1e30f;
            for (size_t start = 0; start + stretch <= values.size(); start += stretch)
            {
                float worst = 0;
                for (size_t n = start; n < start + stretch; ++n) worst = std::max(worst, std::fabs(values[n] - target));
                if (worst > previous + tolerance)
                    return ::testing::AssertionFailure() << "overshoot grows from frame " << start << ": " << figures;
                previous = worst;
            }
            return ::testing::AssertionSuccess() << figures;
        }

        Pivot* box = nullptr;
    };

    TEST_F(DrivenBoxTest, APositionDrivenEveryFrameSettlesOnItsTarget)
    {
        for (float target : {3.0f, -3.0f})
            for (float strength : {0.5f, 1.0f})
            {
                const std::vector<float> x = Run(
                    60, [&] { box->PhysicsSetPosition(target, 0, 0, strength); },
                    [&] { return box->GetPosition(true).x; });
                EXPECT_TRUE(Settles(x, target, 1e-3f)) << "target " << target << " strength " << strength;
                // It stays on the target: no drift along the other axes.
                EXPECT_NEAR(box->GetPosition(true).y, 0.0f, 1e-3f);
            }
    }

    TEST_F(DrivenBoxTest, ADriveStartsFromAPlacementMadeSinceTheLastStep)
    {
        Run(30, [&] { box->PhysicsSetPosition(3, 0, 0, 1.0f); }, [] { return 0.0f; });
        box->SetPosition(10, 0, 0);
        box->PhysicsSetPosition(3, 0, 0, 1.0f);
        // The next step goes from 10 to 3; the frame after reads its result.
        for (int frame = 0; frame < 2; ++frame)
        {
            Time::Step(60);
            world->Update();
        }
        EXPECT_NEAR(box->body->matrix.t.x, 3.0f, 1e-3f);
    }

    TEST_F(DrivenBoxTest, ARotationDrivenEveryFrameTurnsTowardsItsTargetAndSettles)
    {
        for (float target : {30.0f, -30.0f})
            for (float strength : {0.5f, 1.0f})
            {
                const std::vector<float> yaw = Run(
                    120, [&] { box->PhysicsSetRotation(0, target, 0, strength); },
                    [&] { return box->GetRotation(true).y; });
                // The first turn goes towards the target.
                const auto turned =
                    std::find_if(yaw.begin(), yaw.end(), [](float value) { return std::fabs(value) > 0.01f; });
                ASSERT_NE(turned, yaw.end());
                EXPECT_GT(*turned * target, 0.0f) << "target " << target << " strength " << strength;
                EXPECT_TRUE(Settles(yaw, target, 0.05f)) << "target " << target << " strength " << strength;
            }
    }

    // Degrees between the box's turn and a yaw.
    float AngleTo(Entity* entity, float yaw)
    {
        // From the turn between them: exact for small angles too.
        const Quat between = Quat(Vec3(0, yaw, 0)).Inverse() * entity->GetQuaternion(true);
        const double sine = std::sqrt(double(between.x) * between.x + double(between.y) * between.y +
                                      double(between.z) * between.z);
        return static_cast<float>(2.0 * std::atan2(sine, std::fabs(double(between.w))) * 180.0 / 3.14159265358979);
    }

    // Carried objects, doors and lifts are driven every frame whatever the
    // frame rate. However many steps an update runs, each step drives the
    // box as a step of its own update would: after every frame the box is
    // where the run at 60 frames a second had it after as many steps, so
    // it closes on its target and stays there. Held up against gravity it
    // hangs a little below the target: the drive does not allow for
    // gravity, and the box settles where one step's pull, strength x 60 x
    // 60 x miss, equals its weight: 20 / (3600 x strength) below.
    TEST_F(DrivenBoxTest, DrivesSettleAtEveryFrameRate)
    {
        struct Case
        {
            const char* name;
            bool gravity;
            bool moves;
            Vec3 target;
            bool turns;
            float yaw;
        };
        const Case cases[] = {
            {"to +x", false, true, Vec3(3, 0, 0), false, 0},
            {"to -x", false, true, Vec3(-3, 0, 0), false, 0},
            {"held up", true, true, Vec3(0, 2, 0), false, 0},
            {"turned +", false, false, Vec3(), true, 30},
            {"turned -", false, false, Vec3(), true, -30},
            {"held up and turned", true, true, Vec3(0, 2, 0), true, 30},
        };
        const int frames = 120;
        for (const Case& c : cases)
            for (float strength : {0.5f, 1.0f})
            {
                // Position and turn misses after every frame, and the steps
                // the box's pose has been through then.
                struct Run
                {
                    std::vector<float> miss, turnmiss;
                    std::vector<int> steps;
                };
                auto run = [&](int milliseconds, int count) {
                    Run result;
                    result.miss = RunFrames(
                        milliseconds, count, c.gravity,
                        [&] {
                            if (c.moves) box->PhysicsSetPosition(c.target.x, c.target.y, c.target.z, strength);
                            if (c.turns) box->PhysicsSetRotation(0, c.yaw, 0, strength);
                        },
                        [&] {
                            result.turnmiss.push_back(AngleTo(box, c.yaw));
                            result.steps.push_back(world->simulation->stepcounter);
                            return (box->GetPosition(true) - c.target).Length();
                        },
                        true);
                    return result;
                };
                // Enough frames of 16 ms for the steps of 120 frames of 100.
                const Run steady = run(16, 4 * frames + 1);
                for (int milliseconds : {16, 33, 50, 100})
                {
                    const Run r = milliseconds == 16 ? steady : run(milliseconds, frames);
                    const std::string label = std::string(c.name) + ", strength " + std::to_string(strength) +
                                              ", " + std::to_string(milliseconds) + " ms frames";
                    for (size_t frame = 0; frame < r.steps.size(); ++frame)
                    {
                        const auto step = static_cast<size_t>(r.steps[frame]);
                        ASSERT_LT(step, steady.miss.size()) << label;
                        ASSERT_NEAR(r.miss[frame], steady.miss[step], 1e-4f) << label << ", frame " << frame;
                        ASSERT_NEAR(r.turnmiss[frame], steady.turnmiss[step], 1e-3f) << label << ", frame " << frame;
                    }
                    const std::vector<float> miss(r.miss.begin(), r.miss.begin() + frames);
                    const std::vector<float> turnmiss(r.turnmiss.begin(), r.turnmiss.begin() + frames);
                    EXPECT_TRUE(Settles(miss, 0.0f, c.gravity ? 0.015f : 1e-3f)) << label;
                    EXPECT_TRUE(Settles(turnmiss, 0.0f, 0.05f)) << label;
                }
            }
    }

    // A drive acts in the steps of the next update only, the second of two
    // calls made before it: left alone afterwards, the box coasts on.
    TEST_F(DrivenBoxTest, ADriveActsThroughTheNextUpdateAndEnds)
    {
        // 50 ms frames: three steps an update.
        NewWorld();
        MakeBox(false);
        Frames(50, 1);
        box->PhysicsSetPosition(3, 0, 0, 1.0f);
        box->PhysicsSetPosition(-3, 0, 0, 0.5f);
        // The driven steps, then an update that reads the last of them back.
        Frames(50, 2);
        const Vec3 coasting = box->GetVelocity();
        const float x = box->GetPosition(true).x;
        const int step = world->simulation->stepcounter;
        // Two driven steps, each covering half the way left (-1.5, then
        // -2.25 at 45 units/s), and a step of coasting on.
        EXPECT_LT(x, -2.25f);
        EXPECT_NEAR(coasting.x, -45.0f, 1e-3f);
        Frames(50, 2);
        EXPECT_TRUE(Near(box->GetVelocity(), coasting, 1e-4f));
        EXPECT_NEAR(box->GetPosition(true).x, x + coasting.x * (world->simulation->stepcounter - step) / 60, 1e-3f);
    }

    // A force added once acts during one step: added once a frame, it pushes
    // as hard at 20 frames a second as at 60, spread over three times the
    // steps. A force added in an "UpdatePhysics" hook acts in every step.
    TEST_F(DrivenBoxTest, AForceAddedOnceAFrameActsDuringOneStep)
    {
        for (int milliseconds : {16, 50})
        {
            // 60 units for one step of 1/60 s give a unit box 1 unit/s: 20
            // pushes, then frames enough for the last one to be read back.
            int frame = 0;
            RunFrames(
                milliseconds, 23, false,
                [&] {
                    if (++frame <= 20) box->AddForce(60, 0, 0);
                },
                [] { return 0.0f; });
            EXPECT_NEAR(box->GetVelocity().x, 20.0f, 1e-3f)
                << milliseconds << " ms frames, " << world->simulation->stepcounter << " steps";

            NewWorld();
            MakeBox(false);
            box->AddHook(Hook::UpdatePhysicsHook, +[](Entity* entity) { entity->AddForce(60, 0, 0); });
            Frames(milliseconds, 20);
            // Every step read back so far pushed once.
            EXPECT_NEAR(box->GetVelocity().x, static_cast<float>(world->simulation->stepcounter), 1e-3f)
                << milliseconds << " ms frames";
            EXPECT_GE(world->simulation->stepcounter, milliseconds == 16 ? 19 : 55);
        }
    }

    // A body of mass 1 or 0, shaped as a unit box scaled by the entity.
    Pivot* MakeCrate(float mass, const Vec3& position, float yaw, const Vec3& scale)
    {
        Pivot* crate = Pivot::Create();
        Shape* shape = Shape::Box();
        crate->SetShape(shape);
        shape->Release();
        crate->SetMass(mass);
        crate->SetPosition(position);
        crate->SetRotation(0, yaw, 0);
        crate->SetScale(scale);
        return crate;
    }

    // Copies and instances of bodies, alone or below a pivot copied with
    // them, start where the entity was copied, turned and scaled as it was:
    // a crate falls from there onto the floor and rests where it lands, and
    // a box dropped onto a copied ledge lands on it. The templates are gone
    // before the first step.
    using CopiedBodyTest = DrivenBoxTest;

    TEST_F(CopiedBodyTest, CopiesAndInstancesStartWhereTheyWereCopied)
    {
        for (bool instance : {false, true})
            for (bool below : {false, true})
            {
                const std::string label =
                    std::string(instance ? "Instance" : "Copy") + (below ? " of a pivot holding the body" : "");
                NewWorld();
                Pivot* floor = MakeCrate(0, Vec3(0, -0.5f, 0), 0, Vec3(30, 1, 30));
                auto duplicate = [&](Pivot* made) -> Entity* {
                    Entity* source = made;
                    if (below)
                    {
                        source = Pivot::Create();
                        source->SetPosition(-1, 0, 2);
                        source->SetRotation(0, 45, 0);
                        made->SetParent(source, true);
                    }
                    Entity* copy = instance ? source->Instance(true) : source->Copy(true);
                    source->Release();
                    return below ? copy->GetChild(0) : copy;
                };
                Entity* crate = duplicate(MakeCrate(1, Vec3(3, 5, 0), 30, Vec3(2, 2, 2)));
                Entity* ledge = duplicate(MakeCrate(0, Vec3(-4, 2, 0), 0, Vec3(4, 1, 4)));
                Pivot* dropped = MakeCrate(1, Vec3(-4, 5, 0), 0, Vec3(1, 1, 1));

                Frames(16, 5);
                const Vec3 falling = crate->GetPosition(true);
                EXPECT_NEAR(falling.x, 3.0f, 1e-3f) << label;
                EXPECT_NEAR(falling.z, 0.0f, 1e-3f) << label;
                EXPECT_LT(falling.y, 5.0f) << label;
                EXPECT_GT(falling.y, 4.5f) << label;
                EXPECT_LT(AngleTo(crate, 30), 0.1f) << label;

                Frames(16, 120);
                // A unit box scaled by 2 rests 1 above the floor.
                EXPECT_TRUE(Near(crate->GetPosition(true), Vec3(3, 1, 0), 0.02f)) << label;
                EXPECT_LT(AngleTo(crate, 30), 1.0f) << label;
                EXPECT_TRUE(Near(crate->GetScale(true), Vec3(2, 2, 2))) << label;
                EXPECT_TRUE(Near(ledge->GetPosition(true), Vec3(-4, 2, 0))) << label;
                // The ledge's top is 2.5 high.
                EXPECT_TRUE(Near(dropped->GetPosition(true), Vec3(-4, 3, 0), 0.02f)) << label;

                dropped->Release();
                floor->Release();
                Entity* roots[] = {crate, ledge};
                for (Entity* entity : roots) (below ? entity->GetParent() : entity)->Release();
            }
    }
}
