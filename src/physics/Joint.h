#pragma once

#include "foundation/math/Vec2.h"
#include "foundation/math/Vec3.h"
#include "scene/Entity.h"

#include <list>
#include <string>

namespace Quorvane
{
    // An entity that constrains the body of a child entity to the body of a
    // parent entity: a hinge about a pin, a ball and socket with optional
    // cone and twist limits, a slider along a pin, or a fixed joint that
    // holds the child where it sits relative to the parent.
    //
    // The factories fill the joint and ask both bodies for a library body;
    // the back end builds the constraint before the next step, after the
    // bodies (and again after every SetLimits). Angles are degrees at this
    // interface.
    //
    // A joint lists itself in both entities' joints. When either entity is
    // destroyed the joint loses both sides and its constraint, and lives on
    // as an inert entity until its owner releases it.
    class Joint : public Entity
    {
    public:
        static constexpr int HingeJoint = 1;
        static constexpr int BallJoint = 2;
        static constexpr int SliderJoint = 3;
        static constexpr int FixedJoint = 4;
        // Degrees; the ball factories raise smaller cone and twist angles to
        // this.
        static constexpr float BallAngleFloor = 0.01746f;

        // Each factory returns null without a current physics driver, when
        // child or parent is missing, has no body or both are the same
        // entity, or when the position or the pin is not finite or the pin
        // has no length. Positions are world space; the pin (axis) is
        // normalised. The joint is made in the bodies' world, whichever
        // world is current; bodies of two different worlds give "Error:
        // Joint error" and null.
        static Joint* Hinge(float px, float py, float pz, float ax, float ay, float az, Entity* child, Entity* parent);
        // Limits in degrees, minimum then maximum.
        static Joint* Hinge(float px, float py, float pz, float ax, float ay, float az, Entity* child, Entity* parent,
                            float minimum, float maximum);
        static Joint* Ball(float px, float py, float pz, Entity* child, Entity* parent);
        // Cone angle in degrees (the twist limit stays at 0).
        static Joint* Ball(float px, float py, float pz, Entity* child, Entity* parent, float cone);
        static Joint* Ball(float px, float py, float pz, Entity* child, Entity* parent, float cone, float twist);
        static Joint* Slider(float px, float py, float pz, float ax, float ay, float az, Entity* child,
                             Entity* parent);
        // Distances along the pin, minimum then maximum.
        static Joint* Slider(float px, float py, float pz, float ax, float ay, float az, Entity* child,
                             Entity* parent, float minimum, float maximum);
        static Joint* Fixed(float px, float py, float pz, Entity* child, Entity* parent);

        // Leaves both entities and the world's joint list.
        ~Joint() noexcept(false) override;

        std::string GetClassName() override;
        // Joints are not duplicated: both return null.
        Entity* Copy(bool recursive = true) override;
        Entity* Instance(bool recursive = true) override;

        // Stores and switches on the limits (hinge and ball: degrees, cone
        // or minimum first; slider: distances) and queues a build.
        virtual void SetLimits(float a, float b) = 0;
        // What SetLimits stored; (0, 0) before any.
        virtual Vec2 GetLimits();

        // Forgets both entities and lets the back end drop its constraint;
        // run when either entity goes.
        virtual void Detach();

        // Position in the world's joint list.
        std::list<Joint*>::iterator worldposition;
        bool inworld = false;
        // Not owned; null at construction and once detached.
        Entity* child = nullptr;
        Entity* parent = nullptr;
        // World-space direction.
        Vec3 pin = Vec3(0.0f, 0.0f, 1.0f);
        int kind = 0;
        bool limitsenabled = false;
        Vec2 limits;
        // World-space position.
        Vec3 pivot;
        std::list<Joint*>::iterator childposition;
        std::list<Joint*>::iterator parentposition;

    protected:
        Joint();
        // The back end's part of Detach: the constraint goes. Back ends call
        // it from their own destructor too.
        virtual void DestroyConstraint() = 0;
        // Leaves both entities' joint lists.
        void Unlink();

    private:
        // The steps every factory shares: a new joint of the current driver
        // between the two entities, or null.
        static Joint* Make(int kind, float px, float py, float pz, Entity* child, Entity* parent);
    };
}
