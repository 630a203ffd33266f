#pragma once

#include "foundation/LinkedList.h"
#include "physics/Joint.h"

#include <btBulletDynamicsCommon.h>

#include <memory>

namespace Quorvane
{
    class BulletSimulation;

    // The Bullet back end of Joint. The constraint is made at the first
    // build and kept; later builds apply the limits again:
    // - hinge: btHingeConstraint about the pin through the pivot, limits in
    //   radians, none while the limits are off;
    // - ball: a point-to-point constraint at the pivot while the limits are
    //   off, else btConeTwistConstraint whose twist axis is the ball's axis
    //   (the line from the parent's origin to the child's origin at the
    //   first build, fixed in the parent). A limit below one degree is off;
    // - slider: btSliderConstraint along the pin, rotation locked, limits
    //   as distances of the child from its starting place along the pin;
    // - fixed: btFixedConstraint that holds the relative pose the two bodies
    //   have at each build.
    // The two joined bodies do not collide with each other.
    class BulletJoint : public Joint
    {
    public:
        BulletJoint();
        // Leaves the pending list and destroys the constraint.
        ~BulletJoint() noexcept(false) override;

        void SetLimits(float a, float b) override;

        // Puts the joint once into its simulation's list of joints to build.
        virtual void QueueBuild();
        // Makes or updates the constraint; run by the simulation between
        // steps, after the bodies are built. "Joint error" when a side has
        // no library body.
        virtual void Build();
        // The constraint goes (a joined library body is about to go); the
        // joint is queued to be built again.
        void DropConstraint();

        // The simulation's list of joints to build.
        ListLink<BulletJoint> pendinglink;
        bool queued = false;
        // Null until built.
        std::unique_ptr<btTypedConstraint> constraint;
        // The ball's axis in the parent's space, set at its first build.
        bool hasballaxis = false;

    protected:
        void DestroyConstraint() override;

    private:
        BulletSimulation* GetSimulation() const;
        void BuildHinge(btRigidBody& child, btRigidBody& parent);
        void BuildBall(btRigidBody& child, btRigidBody& parent);
        void BuildSlider(btRigidBody& child, btRigidBody& parent);
        void BuildFixed(btRigidBody& child, btRigidBody& parent);
        // Adds the new constraint to the library world.
        void Attach(std::unique_ptr<btTypedConstraint> made);
        // The constraint is a cone-twist one (the ball's limits were on
        // when it was made).
        bool conetwist = false;
    };
}
