/*
 * Joins the bodies of two entities by a hinge, ball, slider or fixed joint. The public factories
 * check their pin where they take one, then go through Make, which has the current driver create
 * the joint, links it into both entities' lists and requests a build of both bodies. Pin and
 * limits are filled in after Make returns. Each of the three lists a joint can stand in has its
 * own stored iterator, through which the joint later removes itself.
 */
#include "physics/Joint.h"

#include "foundation/System.h"
#include "physics/Body.h"
#include "physics/PhysicsDriver.h"
#include "scene/World.h"

#include <algorithm>
#include <cmath>

namespace Quorvane
{
    namespace
    {
        bool Finite(float x, float y, float z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

        // A pin has a direction: finite and not of length 0.
        bool UsablePin(float x, float y, float z) { return Finite(x, y, z) && Vec3(x, y, z).Length() > 0.0f; }
    }

    Joint::Joint()
    {
        classid = JointClass;
        // Without a world the joint stays unlisted and inworld stays false, which keeps the
        // destructor from erasing through an iterator that was never set.
        if (world)
        {
            world->joints.push_front(this);
            // A std::list iterator stays valid while other joints come and go, so the joint can be
            // erased later without a search.
            worldposition = world->joints.begin();
            inworld = true;
        }
    }

    Joint::~Joint() noexcept(false)
    {
        // The back end has dropped its constraint in its own destructor.
        Unlink();
        if (inworld && world) world->joints.erase(worldposition);
        inworld = false;
    }

    std::string Joint::GetClassName() { return "Joint"; }

    Entity* Joint::Copy(bool) { return nullptr; }

    Entity* Joint::Instance(bool) { return nullptr; }

    Vec2 Joint::GetLimits() { return limits; }

    void Joint::Detach()
    {
        // The constraint goes first, while child and parent are still set.
        DestroyConstraint();
        Unlink();
    }

    // Each side is set to null once it is erased, so a second call does nothing: the destructor
    // can run this after Detach already has.
    void Joint::Unlink()
    {
        if (child)
        {
            child->joints.erase(childposition);
            child = nullptr;
        }
        if (parent)
        {
            parent->joints.erase(parentposition);
            parent = nullptr;
        }
    }

    Joint* Joint::Make(int kind, float px, float py, float pz, Entity* child, Entity* parent)
    {
        PhysicsDriver* driver = PhysicsDriver::GetCurrent();
        // A joint needs two distinct bodies to join.
        if (!driver || !child || !parent || child == parent || !child->body || !parent->body) return nullptr;
        if (!Finite(px, py, pz)) return nullptr;
        // A joint lives in the world of the bodies it joins, whichever world
        // is current; bodies of two worlds cannot be joined.
        World* world = child->body->world;
        // A child body without a world ends here too, with the same message and null.
        if (!world || parent->body->world != world)
        {
            Print("Error: Joint error");
            return nullptr;
        }
        Joint* joint = nullptr;
        {
            // The bodies' world is current only while the joint is constructed, because the
            // constructor enters it in a world's list.
            World::CurrentScope bodiesworld(world);
            joint = driver->CreateJoint();
        }
        if (!joint) return nullptr;
        joint->pivot = Vec3(px, py, pz);
        joint->child = child;
        joint->parent = parent;
        joint->kind = kind;
        child->joints.push_front(joint);
        joint->childposition = child->joints.begin();
        parent->joints.push_front(joint);
        joint->parentposition = parent->joints.begin();
        child->body->RequestBuild();
        parent->body->RequestBuild();
        return joint;
    }

    Joint* Joint::Hinge(float px, float py, float pz, float ax, float ay, float az, Entity* child, Entity* parent)
    {
        // Checked before Make, so that a bad pin leaves no joint behind in any list.
        if (!UsablePin(ax, ay, az)) return nullptr;
        Joint* joint = Make(HingeJoint, px, py, pz, child, parent);
        // Only the direction counts: (0, 3, 4) is stored as (0, 0.6, 0.8).
        if (joint) joint->pin = Vec3(ax, ay, az).Normalize();
        return joint;
    }

    Joint* Joint::Hinge(float px, float py, float pz, float ax, float ay, float az, Entity* child, Entity* parent,
                        float minimum, float maximum)
    {
        Joint* joint = Hinge(px, py, pz, ax, ay, az, child, parent);
        if (joint) joint->SetLimits(minimum, maximum);
        return joint;
    }

    Joint* Joint::Ball(float px, float py, float pz, Entity* child, Entity* parent)
    {
        return Make(BallJoint, px, py, pz, child, parent);
    }

    Joint* Joint::Ball(float px, float py, float pz, Entity* child, Entity* parent, float cone)
    {
        Joint* joint = Ball(px, py, pz, child, parent);
        // A cone of 0 becomes 0.01746 degrees, while the twist limit is passed as plain 0.
        if (joint) joint->SetLimits(std::max(cone, BallAngleFloor), 0.0f);
        return joint;
    }

    Joint* Joint::Ball(float px, float py, float pz, Entity* child, Entity* parent, float cone, float twist)
    {
        Joint* joint = Ball(px, py, pz, child, parent);
        // Both angles are raised separately: cone 30 and twist 0 give 30 and 0.01746.
        if (joint) joint->SetLimits(std::max(cone, BallAngleFloor), std::max(twist, BallAngleFloor));
        return joint;
    }

    Joint* Joint::Slider(float px, float py, float pz, float ax, float ay, float az, Entity* child, Entity* parent)
    {
        if (!UsablePin(ax, ay, az)) return nullptr;
        Joint* joint = Make(SliderJoint, px, py, pz, child, parent);
        if (joint) joint->pin = Vec3(ax, ay, az).Normalize();
        return joint;
    }

    Joint* Joint::Slider(float px, float py, float pz, float ax, float ay, float az, Entity* child, Entity* parent,
                         float minimum, float maximum)
    {
        Joint* joint = Slider(px, py, pz, ax, ay, az, child, parent);
        if (joint) joint->SetLimits(minimum, maximum);
        return joint;
    }

    Joint* Joint::Fixed(float px, float py, float pz, Entity* child, Entity* parent)
    {
        // No pin is taken, so the joint keeps its default one, (0, 0, 1).
        return Make(FixedJoint, px, py, pz, child, parent);
    }
}
