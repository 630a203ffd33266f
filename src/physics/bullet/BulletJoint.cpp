#include "physics/bullet/BulletJoint.h"

#include "foundation/Debug.h"
#include "foundation/math/Math.h"
#include "physics/bullet/BulletBody.h"
#include "physics/bullet/BulletMath.h"
#include "physics/bullet/BulletSimulation.h"
#include "scene/Transform.h"
#include "scene/World.h"

namespace Quorvane
{
    namespace
    {
        // A limit converted to radians below one degree counts as off.
        constexpr btScalar SmallestLimit = btScalar(0.0174532925);
        // Swing and twist spans no motion can exceed: a limit that is off.
        constexpr btScalar OpenSpan = SIMD_2_PI;
        // How a ball joint's cone and twist limits act. With Bullet's
        // defaults (softness 1, bias 0.3, relaxation 1) a swing runs several
        // degrees past the cone and creeps back for a fifth of a second, and
        // a loaded limb sags past it. The correction starts at 80% of the
        // span, corrects in full and fights half the incoming speed: a swing
        // of 5 units per second stops at the cone, and a loaded limb rests
        // within two degrees inside it.
        constexpr btScalar BallLimitSoftness = btScalar(0.8);
        constexpr btScalar BallLimitBias = btScalar(1.0);
        constexpr btScalar BallLimitRelaxation = btScalar(0.5);

        // A world frame at the point whose z axis is the direction.
        btTransform FrameAlongZ(const btVector3& point, const btVector3& direction)
        {
            btVector3 a, b;
            btPlaneSpace1(direction, a, b);
            b = direction.cross(a);
            btMatrix3x3 basis(a.x(), b.x(), direction.x(), a.y(), b.y(), direction.y(), a.z(), b.z(), direction.z());
            return btTransform(basis, point);
        }

        // A world frame at the point whose x axis is the direction.
        btTransform FrameAlongX(const btVector3& point, const btVector3& direction)
        {
            btVector3 a, b;
            btPlaneSpace1(direction, a, b);
            b = direction.cross(a);
            btMatrix3x3 basis(direction.x(), a.x(), b.x(), direction.y(), a.y(), b.y(), direction.z(), a.z(), b.z());
            return btTransform(basis, point);
        }

        btRigidBody* LibraryBody(Entity* entity)
        {
            auto* body = entity ? static_cast<BulletBody*>(entity->body) : nullptr;
            return body ? body->rigidbody.get() : nullptr;
        }

        void WakeBody(btRigidBody& body)
        {
            if (!body.isStaticOrKinematicObject()) body.activate(true);
        }
    }

    BulletJoint::BulletJoint() { QueueBuild(); }

    BulletJoint::~BulletJoint() noexcept(false) { DestroyConstraint(); }

    BulletSimulation* BulletJoint::GetSimulation() const
    {
        return world ? static_cast<BulletSimulation*>(world->simulation) : nullptr;
    }

    void BulletJoint::SetLimits(float a, float b)
    {
        limits = Vec2(a, b);
        limitsenabled = true;
        QueueBuild();
    }

    void BulletJoint::QueueBuild()
    {
        if (queued) return;
        BulletSimulation* simulation = GetSimulation();
        if (!simulation) return;
        queued = true;
        simulation->pendingjoints.PushFront(this);
    }

    void BulletJoint::DestroyConstraint()
    {
        BulletSimulation* simulation = GetSimulation();
        if (queued && simulation) simulation->pendingjoints.Remove(this);
        queued = false;
        if (!constraint) return;
        if (simulation) simulation->GetLibraryWorld()->removeConstraint(constraint.get());
        constraint.reset();
    }

    void BulletJoint::DropConstraint()
    {
        DestroyConstraint();
        if (child && parent) QueueBuild();
    }

    void BulletJoint::Attach(std::unique_ptr<btTypedConstraint> made)
    {
        constraint = std::move(made);
        constraint->setUserConstraintPtr(this);
        if (BulletSimulation* simulation = GetSimulation())
            simulation->GetLibraryWorld()->addConstraint(constraint.get(), true);
    }

    void BulletJoint::Build()
    {
        queued = false;
        Debug::Assert(child && child->body, "Joint error");
        Debug::Assert(parent && parent->body, "Joint error");
        btRigidBody* childbody = LibraryBody(child);
        btRigidBody* parentbody = LibraryBody(parent);
        Debug::Assert(childbody != nullptr, "Joint error");
        Debug::Assert(parentbody != nullptr, "Joint error");
        switch (kind)
        {
        case HingeJoint:
            BuildHinge(*childbody, *parentbody);
            break;
        case BallJoint:
            BuildBall(*childbody, *parentbody);
            break;
        case SliderJoint:
            BuildSlider(*childbody, *parentbody);
            break;
        case FixedJoint:
            BuildFixed(*childbody, *parentbody);
            break;
        default:
            return;
        }
        WakeBody(*childbody);
        WakeBody(*parentbody);
    }

    void BulletJoint::BuildHinge(btRigidBody& childbody, btRigidBody& parentbody)
    {
        if (!constraint)
        {
            const btTransform frame = FrameAlongZ(ToBullet(pivot), ToBullet(pin));
            Attach(std::make_unique<btHingeConstraint>(childbody, parentbody,
                                                       childbody.getWorldTransform().inverse() * frame,
                                                       parentbody.getWorldTransform().inverse() * frame, false));
        }
        auto* hinge = static_cast<btHingeConstraint*>(constraint.get());
        if (limitsenabled)
            hinge->setLimit(Math::Radians(limits.x), Math::Radians(limits.y));
        else
            hinge->setLimit(1, -1); // a range below zero: free
    }

    void BulletJoint::BuildSlider(btRigidBody& childbody, btRigidBody& parentbody)
    {
        if (!constraint)
        {
            // The parent is Bullet's first body, so the slider's position is
            // the child's offset from the parent along the pin.
            const btTransform frame = FrameAlongX(ToBullet(pivot), ToBullet(pin));
            auto slider = std::make_unique<btSliderConstraint>(parentbody, childbody,
                                                               parentbody.getWorldTransform().inverse() * frame,
                                                               childbody.getWorldTransform().inverse() * frame, true);
            slider->setLowerAngLimit(0);
            slider->setUpperAngLimit(0);
            // A carriage that reaches a limit stops there instead of
            // bouncing back.
            slider->setRestitutionLimLin(0);
            Attach(std::move(slider));
        }
        auto* slider = static_cast<btSliderConstraint*>(constraint.get());
        if (limitsenabled)
        {
            slider->setLowerLinLimit(limits.x);
            slider->setUpperLinLimit(limits.y);
        }
        else
        {
            // A lower limit above the upper one leaves the motion free.
            slider->setLowerLinLimit(1);
            slider->setUpperLinLimit(0);
        }
    }

    void BulletJoint::BuildBall(btRigidBody& childbody, btRigidBody& parentbody)
    {
        if (!hasballaxis)
        {
            // The axis runs from the parent's origin to the child's, fixed in
            // the parent; coinciding origins give the up axis.
            const Vec3 line = child->GetPosition(true) - parent->GetPosition(true);
            const Vec3 direction = line.Length() > 0.0f ? line / line.Length() : Vec3(0.0f, 1.0f, 0.0f);
            pin = Transform::Vector(direction, nullptr, parent);
            if (pin.Length() > 0.0f) pin = pin / pin.Length();
            hasballaxis = true;
        }
        const btScalar cone = Math::Radians(limits.x);
        const btScalar twist = Math::Radians(limits.y);
        const bool limited = limitsenabled && (cone >= SmallestLimit || twist >= SmallestLimit);
        // The kind of constraint follows the limits: made again when they
        // switch between off and on.
        if (constraint && limited != conetwist) DestroyConstraint();
        if (!constraint)
        {
            const btVector3 point = ToBullet(pivot);
            if (limited)
            {
                Vec3 axis = Transform::Vector(pin, parent, nullptr);
                if (axis.Length() > 0.0f) axis = axis / axis.Length();
                const btTransform frame = FrameAlongX(point, ToBullet(axis));
                Attach(std::make_unique<btConeTwistConstraint>(childbody, parentbody,
                                                               childbody.getWorldTransform().inverse() * frame,
                                                               parentbody.getWorldTransform().inverse() * frame));
            }
            else
            {
                Attach(std::make_unique<btPoint2PointConstraint>(childbody, parentbody,
                                                                 childbody.getWorldTransform().invXform(point),
                                                                 parentbody.getWorldTransform().invXform(point)));
            }
            conetwist = limited;
        }
        if (limited)
        {
            const btScalar swing = cone >= SmallestLimit ? cone : OpenSpan;
            static_cast<btConeTwistConstraint*>(constraint.get())
                ->setLimit(swing, swing, twist >= SmallestLimit ? twist : OpenSpan, BallLimitSoftness, BallLimitBias,
                           BallLimitRelaxation);
        }
    }

    void BulletJoint::BuildFixed(btRigidBody& childbody, btRigidBody& parentbody)
    {
        // Each build holds the pose the two bodies have now.
        const btTransform relative = parentbody.getWorldTransform().inverse() * childbody.getWorldTransform();
        if (!constraint)
            Attach(std::make_unique<btFixedConstraint>(childbody, parentbody, btTransform::getIdentity(), relative));
        else
            static_cast<btFixedConstraint*>(constraint.get())->setFrames(btTransform::getIdentity(), relative);
    }
}
