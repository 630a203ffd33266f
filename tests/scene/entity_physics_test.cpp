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

#include <cmath>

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
        const Vec3 w = Entity::CalcAverageOmega(Quat(), Quat(Vec3(0, 90, 0)), 2.0);
        EXPECT_NEAR(std::fabs(w.y), 45.0f, 1e-3f);
        EXPECT_NEAR(w.x, 0.0f, 1e-4f);
        EXPECT_NEAR(w.z, 0.0f, 1e-4f);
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
}
