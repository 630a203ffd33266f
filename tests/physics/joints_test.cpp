// Joints on Bullet: hinge, ball, slider and fixed joints built between the
// bodies before a step, their limits in degrees, and what happens when a
// joined entity or its library body goes away.

#include "physics/PhysicsTesting.h"

#include "foundation/RuntimeError.h"
#include "support/CaptureOutput.h"
#include "foundation/math/Math.h"
#include "physics/Joint.h"
#include "physics/bullet/BulletBody.h"
#include "physics/bullet/BulletJoint.h"
#include "physics/bullet/BulletSimulation.h"
#include "scene/Pivot.h"
#include "scene/Transform.h"
#include "scene/World.h"

#include <cmath>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Fixture for the joint tests. Each test places boxes, joins them through a Joint factory,
    // runs Step, and then compares what At reads from the body's matrix, or the Bullet constraint
    // itself, with the limits it asked for.
    class JointTest : public SimulationTest
    {
    protected:

        // A box of side 0.5 at a place; mass 0 makes it static.
        Pivot* Box(float x, float y, float z, float mass) { return ShapedBox(x, y, z, 0.5f, 0.5f, 0.5f, mass); }

        // The position the simulation gave the entity's body.
        static Vec3 At(Entity* entity) { return entity->body->matrix.GetTranslation(); }

        // The cast is unchecked, so the joint must be a BulletJoint. The pointer is borrowed from
        // the joint's own holder: it is null while no constraint is held and must not be deleted
        // here.
        static btTypedConstraint* ConstraintOf(Joint* joint) { return static_cast<BulletJoint*>(joint)->constraint.get(); }

    };

    // Degrees below the horizontal of a point swinging about the origin in
    // the x-y plane.
    float Droop(const Vec3& p) { return Math::Degrees(std::atan2(-p.y, p.x)); }

    // The arm starts level with the pin at (1, 0, 0) and the hinge turns about z, so gravity
    // swings it through the x-y plane that Droop measures.
    TEST_F(JointTest, LimitedHingeHoldsItsChildWithinTheLimitsUnderGravity)
    {
        Pivot* anchor = Box(0, 0, 0, 0);
        Pivot* arm = Box(1, 0, 0, 1);
        Joint* hinge = Joint::Hinge(0, 0, 0, 0, 0, 2, arm, anchor, -45, 45);
        ASSERT_NE(hinge, nullptr);
        EXPECT_EQ(hinge->GetLimits().x, -45.0f);
        EXPECT_EQ(hinge->GetLimits().y, 45.0f);
        // The pin was passed with length 2 and reads back with length 1: only its direction
        // counts.
        EXPECT_NEAR(hinge->pin.z, 1.0f, 1e-6f);
        float lowest = 0;
        for (int n = 0; n < 180; ++n)
        {
            Step();
            // Droop is positive below the horizontal: an arm at (0.707, -0.707) gives atan2(0.707,
            // 0.707), which is 45 degrees. The largest value over the run is kept, so a brief
            // overshoot is not missed.
            lowest = std::max(lowest, Droop(At(arm)));
            // The arm keeps its length about the pin.
            ASSERT_NEAR(At(arm).Length(), 1.0f, 0.03f) << n;
            ASSERT_NEAR(At(arm).z, 0.0f, 0.01f) << n;
        }
        // Two degrees past the limit of 45 are tolerated. The lower bound of 40 proves that the
        // arm really swung down to the limit; an arm that never moved would pass the first check
        // alone.
        EXPECT_LT(lowest, 47.0f);
        EXPECT_GT(lowest, 40.0f);
        auto* library = static_cast<btHingeConstraint*>(ConstraintOf(hinge));
        ASSERT_NE(library, nullptr);
        // Bullet keeps hinge limits in radians while GetLimits answers in degrees: 45 * pi / 180 =
        // 0.785398.
        EXPECT_NEAR(library->getLowerLimit(), -0.785398f, 1e-5f);
        EXPECT_NEAR(library->getUpperLimit(), 0.785398f, 1e-5f);
    }

    TEST_F(JointTest, HingeWithoutLimitsSwingsDownAndTakesLimitsOnItsConstraintLater)
    {
        Pivot* anchor = Box(0, 0, 0, 0);
        Pivot* arm = Box(1, 0, 0, 1);
        Joint* hinge = Joint::Hinge(0, 0, 0, 0, 0, 1, arm, anchor);
        Step(30);
        EXPECT_GT(Droop(At(arm)), 60.0f);
        // Remembered so that the pointer can be compared after the limits change.
        btTypedConstraint* built = ConstraintOf(hinge);
        ASSERT_NE(built, nullptr);
        // The arm already hangs past 60 degrees, far outside the new range. Only the stored limits
        // are checked below, not where the arm goes.
        hinge->SetLimits(-10, 10);
        EXPECT_EQ(hinge->GetLimits().y, 10.0f);
        Step();
        // The same pointer after a step means the limits were written to the existing constraint,
        // not to a rebuilt one.
        EXPECT_EQ(ConstraintOf(hinge), built);
        EXPECT_NEAR(static_cast<btHingeConstraint*>(built)->getUpperLimit(), Math::Radians(10), 1e-5f);
    }

    TEST_F(JointTest, BallFloorsItsAnglesAndTakesTheUpAxisWhenOriginsCoincide)
    {
        Pivot* anchor = Box(0, 0, 0, 0);
        Pivot* bob = Box(0, -1, 0, 1);
        Joint* cone = Joint::Ball(0, 0, 0, bob, anchor, 0);
        ASSERT_NE(cone, nullptr);
        // An angle of 0 is raised to the floor of 0.01746, while the second angle, which was not
        // passed, reads 0.
        EXPECT_FLOAT_EQ(cone->GetLimits().x, 0.01746f);
        EXPECT_FLOAT_EQ(cone->GetLimits().y, 0.0f);
        Joint* both = Joint::Ball(0, 0, 0, bob, anchor, -5, 30);
        // A negative angle ends at the same floor, and 30 is above it and stays as given. This is
        // also a second joint between the same two boxes, which is allowed.
        EXPECT_FLOAT_EQ(both->GetLimits().x, 0.01746f);
        EXPECT_FLOAT_EQ(both->GetLimits().y, 30.0f);

        Pivot* other = Box(3, 0, 0, 1);
        Pivot* same = Box(3, 0, 0, 0);
        // Both boxes sit at (3, 0, 0), so the line from parent to child has no length and gives no
        // axis.
        Joint* centred = Joint::Ball(3, 0, 0, other, same);
        Step();
        EXPECT_EQ(centred->pin, Vec3(0, 1, 0));
        // The hanging one's axis runs from the parent's origin down to the
        // child's, in the parent's space.
        EXPECT_NEAR(cone->pin.y, -1.0f, 1e-6f);
    }

    TEST_F(JointTest, BallKeepsItsChildAtTheSameDistanceFromThePivot)
    {
        Pivot* anchor = Box(0, 0, 0, 0);
        Pivot* bob = Box(1, 0, 0.5f, 1);
        // The returned pointer can be dropped here because the world keeps the joint in its list.
        Joint::Ball(0, 0, 0, bob, anchor);
        float lowest = 0;
        for (int n = 0; n < 90; ++n)
        {
            Step();
            // The bob starts at (1, 0, 0.5), so its distance from the pivot is sqrt(1 + 0.25),
            // about 1.118.
            ASSERT_NEAR(At(bob).Length(), std::sqrt(1.25f), 0.06f) << n;
            lowest = std::min(lowest, At(bob).y);
        }
        // The lowest point it can reach is about -1.118. Passing -0.9 shows that it fell, and did
        // not merely hold its distance by standing still.
        EXPECT_LT(lowest, -0.9f);
    }

    TEST_F(JointTest, LimitsHitAtFiveUnitsPerSecondHold)
    {
        // Each child is struck at 5 units per second towards a limit (the
        // ball's bob hangs under gravity, the others float). The limit must
        // stop it within a few degrees (a tenth of a unit for the slider) and
        // have it back within one degree (0.02) in a tenth of a second.
        struct Row
        {
            const char* what;
            // The limit is in degrees for the ball and the hinge and in units for the slider. The
            // overshoot bounds the peak on both sides of the limit; the tolerance is the margin
            // past which a step counts as beyond it.
            float limit, overshoot, tolerance;
        };
        const Row rows[] = {
            {"ball cone 20", 20.0f, 3.0f, 1.0f},
            {"hinge 20", 20.0f, 5.0f, 1.0f},
            {"slider 1", 1.0f, 0.1f, 0.02f},
        };
        // Counts the rows and selects the joint built for each, so the branches below must stay in
        // the order of the table.
        int kind = 0;
        for (const Row& row : rows)
        {
            Pivot* anchor = Box(0, 0, 0, 0);
            Pivot* child = nullptr;
            Joint* joint = nullptr;
            if (kind == 0)
            {
                child = Box(0, -1, 0, 1);
                joint = Joint::Ball(0, 0, 0, child, anchor, row.limit);
                // The cone's axis runs from the anchor to the bob, straight down, so this sideways
                // blow opens the angle from 0.
                child->body->SetVelocity(5, 0, 0);
            }
            else if (kind == 1)
            {
                child = Box(1, 0, 0, 1);
                joint = Joint::Hinge(0, 0, 0, 0, 0, 1, child, anchor, -row.limit, row.limit);
                child->SetGravityMode(false);
                child->body->SetVelocity(0, 5, 0);
            }
            else
            {
                child = Box(0, 0, 0, 1);
                // The child starts on the lower limit of 0 and has one unit to travel to the upper
                // one.
                joint = Joint::Slider(0, 0, 0, 1, 0, 0, child, anchor, 0, row.limit);
                child->SetGravityMode(false);
                child->body->SetVelocity(5, 0, 0);
            }
            ASSERT_NE(joint, nullptr) << row.what;
            float peak = 0;
            int beyond = 0;
            for (int n = 0; n < 60; ++n)
            {
                Step();
                const Vec3 p = At(child);
                // The ball's angle is taken from straight down, in whatever direction the bob
                // swings: (0.342, -0.940, 0) gives 20 degrees. The hinge's angle is taken from the
                // +x axis, and the slider's reach is plain distance along x.
                const float reached = kind == 0   ? Math::Degrees(std::atan2(std::sqrt(p.x * p.x + p.z * p.z), -p.y))
                                      : kind == 1 ? Math::Degrees(std::atan2(p.y, p.x))
                                                  : p.x;
                peak = std::max(peak, reached);
                if (reached > row.limit + row.tolerance) ++beyond;
            }
            // The peak must come close to the limit, or the limit was never tested: at least 17
            // degrees for the ball, 15 for the hinge and 0.9 units for the slider.
            EXPECT_GT(peak, row.limit - row.overshoot) << row.what;
            EXPECT_LT(peak, row.limit + row.overshoot) << row.what;
            // Counts all steps spent beyond the tolerance, whether or not they follow one another.
            EXPECT_LE(beyond, 6) << row.what;
            // The next row builds its boxes around the same origin, so this row's joint and bodies
            // must be gone first.
            joint->Release();
            child->Release();
            anchor->Release();
            Step();
            ++kind;
        }
    }

    TEST_F(JointTest, FixedJointKeepsTheOffsetInTheParentsFrameUnderGravity)
    {
        Pivot* parent = Box(0, 10, 0, 0);
        // With a quarter turn about y the parent's x and z axes no longer match the world's, so
        // mixing up the two spaces would show in the offset.
        parent->SetRotation(0, 90, 0);
        Pivot* child = Box(0, 0, 0, 1);
        // A null target space means world space: the point (1, 2, 3) of the parent's space becomes
        // a world position, and the check after the steps converts the other way.
        child->SetPosition(Transform::Point(Vec3(1, 2, 3), parent, nullptr), true);
        ASSERT_NE(Joint::Fixed(0, 10, 0, child, parent), nullptr);
        Step(120);
        const Vec3 offset = Transform::Point(At(child), nullptr, parent);
        EXPECT_NEAR(offset.x, 1.0f, 0.02f);
        EXPECT_NEAR(offset.y, 2.0f, 0.02f);
        EXPECT_NEAR(offset.z, 3.0f, 0.02f);
    }

    TEST_F(JointTest, SliderMovesOnlyAlongItsPinAndStopsAtItsLimits)
    {
        struct Case
        {
            Vec3 pin;
            float expected; // height of the child at rest
        };
        // Gravity pulls along +pin in the first case and against it in the
        // second, where the lower limit of 0 holds the child in place.
        const Case cases[] = {{Vec3(0, -3, 0), -2.0f}, {Vec3(0, 1, 0), 0.0f}};
        for (const Case& c : cases)
        {
            Pivot* rail = Box(0, 0, 0, 0);
            Pivot* carriage = Box(0, 0, 0, 1);
            Joint* slider = Joint::Slider(0, 0, 0, c.pin.x, c.pin.y, c.pin.z, carriage, rail, 0, 2);
            ASSERT_NE(slider, nullptr);
            for (int n = 0; n < 120; ++n)
            {
                // Pushed sideways before each step, so a joint that let the carriage leave its
                // axis would show it in x or z.
                carriage->AddForce(5, 0, 5);
                Step();
                ASSERT_NEAR(At(carriage).x, 0.0f, 0.01f) << n;
                ASSERT_NEAR(At(carriage).z, 0.0f, 0.01f) << n;
                // A fast carriage may pass the limit by one step's travel on impact.
                ASSERT_GT(At(carriage).y, -2.2f) << n;
            }
            EXPECT_NEAR(At(carriage).y, c.expected, 0.05f) << c.pin.y;
            slider->Release();
            carriage->Release();
            rail->Release();
        }
    }

    TEST_F(JointTest, FactoriesNeedTwoBodiesAndJointsAreNotDuplicated)
    {
        Pivot* a = Box(0, 0, 0, 1);
        Pivot* b = Box(1, 0, 0, 1);
        EXPECT_EQ(Joint::Fixed(0, 0, 0, a, nullptr), nullptr);
        EXPECT_EQ(Joint::Ball(0, 0, 0, nullptr, b), nullptr);
        // One entity cannot be both sides of a joint.
        EXPECT_EQ(Joint::Hinge(0, 0, 0, 0, 1, 0, a, a), nullptr);
        // A pin without a direction, or a place that is not finite.
        EXPECT_EQ(Joint::Hinge(0, 0, 0, 0, 0, 0, a, b), nullptr);
        EXPECT_EQ(Joint::Slider(0, 0, 0, NAN, 1, 0, a, b), nullptr);
        EXPECT_EQ(Joint::Fixed(INFINITY, 0, 0, a, b), nullptr);
        // None of the refused calls may leave an entry in the entity's list.
        EXPECT_TRUE(a->joints.empty());
        Joint* joint = Joint::Ball(0, 0, 0, a, b);
        ASSERT_NE(joint, nullptr);
        EXPECT_EQ(joint->GetClass(), Object::JointClass);
        EXPECT_EQ(joint->GetClassName(), "Joint");
        EXPECT_EQ(joint->Copy(), nullptr);
        EXPECT_EQ(joint->Instance(), nullptr);
        // One joint is listed once by each of its bodies, and the Copy and Instance calls above
        // added nothing.
        EXPECT_EQ(a->joints.size(), 1u);
        EXPECT_EQ(b->joints.size(), 1u);
        EXPECT_EQ(world->joints.front(), joint);
    }

    TEST_F(JointTest, AJointLivesInItsBodiesWorld)
    {
        CapturePrint output;
        Pivot* anchor = Box(0, 0, 0, 0);
        Pivot* arm = Box(1, 0, 0, 1);
        // Creating a world makes it the current one, while the anchor and arm stay in the
        // fixture's world. The hinge must follow its bodies, not the current world.
        World* other = World::Create();
        auto* othersimulation = static_cast<BulletSimulation*>(other->simulation);
        Joint* hinge = Joint::Hinge(0, 0, 0, 0, 0, 1, arm, anchor);
        ASSERT_NE(hinge, nullptr);
        EXPECT_EQ(World::GetCurrent(), other);
        EXPECT_EQ(hinge->world, world);
        EXPECT_EQ(world->joints.front(), hinge);
        EXPECT_TRUE(other->joints.empty());
        // Built and stepped by the bodies' simulation alone.
        Step();
        // Step drives only the fixture's simulation, so the other one is stepped by hand, in this
        // order.
        othersimulation->BeginStep();
        othersimulation->Advance();
        othersimulation->EndStep();
        EXPECT_EQ(simulation->GetLibraryWorld()->getNumConstraints(), 1);
        EXPECT_EQ(othersimulation->GetLibraryWorld()->getNumConstraints(), 0);

        // Bodies of two worlds are not joined.
        Pivot* stranger = Box(3, 0, 0, 1);
        // The stranger was made while the other world was current, so it belongs there and the arm
        // does not.
        EXPECT_EQ(Joint::Ball(0, 0, 0, stranger, arm), nullptr);
        EXPECT_EQ(Joint::Fixed(0, 0, 0, anchor, stranger), nullptr);
        // Exactly one message for each refusal, and none from the valid hinge before them.
        EXPECT_EQ(output.Lines(), (std::vector<std::string>{"Error: Joint error", "Error: Joint error"}));
        EXPECT_TRUE(stranger->joints.empty());
        EXPECT_EQ(arm->joints.size(), 1u);
        EXPECT_TRUE(other->joints.empty());
        // The fixture's world is made current again before the other one is released.
        World::SetCurrent(world);
        other->Release();
    }

    TEST_F(JointTest, DeletingAWorldTakesItsJointsAlong)
    {
        World* other = World::Create();
        auto* othersimulation = static_cast<BulletSimulation*>(other->simulation);
        Pivot* anchor = Box(0, 0, 0, 0);
        Pivot* arm = Box(1, 0, 0, 1);
        Joint* hinge = Joint::Hinge(0, 0, 0, 0, 0, 1, arm, anchor);
        Joint* fixed = Joint::Fixed(0, 0, 0, anchor, Box(0, 2, 0, 1));
        // One held by a parent, one by its creator: the world deletes both.
        fixed->SetParent(anchor);
        othersimulation->BeginStep();
        othersimulation->Advance();
        othersimulation->EndStep();
        ASSERT_EQ(othersimulation->GetLibraryWorld()->getNumConstraints(), 2);
        World::SetCurrent(world);
        other->Release();
        // These pointers may only be handed to IsLive from here on, as their objects should be
        // gone.
        EXPECT_FALSE(Object::IsLive(hinge));
        EXPECT_FALSE(Object::IsLive(fixed));
        EXPECT_FALSE(Object::IsLive(arm));
        // The fixture's own world must still step after the other is deleted.
        Step(2);
    }

    TEST_F(JointTest, DeletingAJoinedEntityLeavesAnInertJoint)
    {
        Pivot* anchor = Box(0, 0, 0, 0);
        Pivot* arm = Box(1, 0, 0, 1);
        Joint* hinge = Joint::Hinge(0, 0, 0, 0, 0, 1, arm, anchor);
        Step();
        ASSERT_EQ(simulation->GetLibraryWorld()->getNumConstraints(), 1);
        arm->Release();
        // Releasing one body clears both ends and takes the constraint out of the library at once,
        // without waiting for a step.
        EXPECT_EQ(hinge->child, nullptr);
        EXPECT_EQ(hinge->parent, nullptr);
        EXPECT_TRUE(anchor->joints.empty());
        EXPECT_EQ(simulation->GetLibraryWorld()->getNumConstraints(), 0);
        Step(2);
        // The joint object outlives its bodies and stays its holder's to release; only then does
        // it leave the world's list.
        hinge->Release();
        EXPECT_TRUE(world->joints.empty());
    }

    TEST_F(JointTest, ASideWithoutALibraryBodyIsAJointError)
    {
        Pivot* anchor = Box(0, 0, 0, 0);
        Pivot* arm = Box(1, 0, 0, 1);
        Joint::Hinge(0, 0, 0, 0, 0, 1, arm, anchor);
        // This step runs while both sides still have a library body, so the failure below comes
        // from the change of mode.
        Step();
        // A character's body leaves the library, and the joint with it.
        arm->SetPhysicsMode(Entity::CharacterPhysics);
        try
        {
            // The error is expected from the step, not from SetPhysicsMode, which stands outside
            // the try block.
            Step();
            FAIL() << "no error";
        }
        catch (const RuntimeError& error)
        {
            EXPECT_STREQ(error.what(), "Error: Joint error");
        }
    }
}
