// The entity's physics interface: forces and torques in either space, point
// forces and velocities, the positioning forces, shapes, modes, average
// angular velocity, and the world's update carrying entities with their
// bodies.

#include "scene/Pivot.h"
#include "scene/SceneTesting.h"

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
            if (box) box->Release();
            box = Pivot::Create();
            Shape* shape = Shape::Box();
            box->SetShape(shape);
            shape->Release();
            box->SetMass(1);
            box->SetGravityMode(false);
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
}
