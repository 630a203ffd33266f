#pragma once

#include "foundation/Object.h"
#include "foundation/math/Mat4.h"
#include "foundation/math/Quat.h"
#include "foundation/math/Vec3.h"

#include <list>
#include <string>

namespace Quorvane
{
    class Agent;
    class Entity;
    class Shape;

    // Moves an entity in character physics mode: an upright cylinder that
    // walks by input (angle, move, strafe, jump, crouch) or along a
    // navigation path to a point or a followed entity, collides with bodies
    // and other characters, and sleeps while idle. The entity forwards its
    // character operations here. This class keeps the state and what does
    // not depend on the physics library; the back end moves the character
    // once per step in UpdatePhysics.
    //
    // Units: positions in world units, velocities in units per second,
    // angles in degrees. The position is the translation of matrix (the
    // feet: the cylinder stands on it).
    class CharacterController : public Object
    {
    public:
        // The sizes a character can have, in world units: a radius, height
        // or crouch height from MinSize to MaxSize, a step height from 0 to
        // MaxSize (and a maximum slope from 0 to 90 degrees).
        static constexpr float MinSize = 0.05f;
        static constexpr float MaxSize = 100.0f;
        static bool FitsSize(float size);
        static bool FitsStep(float size);

        // A controller of the current physics driver for the entity (null
        // without a driver, or when a size is one no character can have,
        // NaN included): the entity's octree placement is queued, its collision
        // type becomes Collision::Character and the controller faces the
        // entity's yaw from the entity's position.
        static CharacterController* Create(Entity* entity, float radius, float height, float stepheight,
                                           float maxslope, float crouchheight);

        // Stops following and navigating, releases both shapes, leaves the
        // world's list and deletes the agent.
        ~CharacterController() noexcept(false) override;

        std::string GetClassName() override;

        // Asleep: no agent and no part in the steps.
        virtual void Sleep();
        // Awake again; false (and nothing else) without an entity or world.
        virtual bool Wake();
        // A world-space force: the velocity changes by force / mass. An
        // entity of mass 0 or less takes no force.
        virtual void AddForce(const Vec3& force) = 0;
        // World-space velocity.
        virtual Vec3 GetVelocity() = 0;
        // The heading becomes yaw; the entity turns without its matrix
        // flowing back into the controller.
        virtual void SetRotation(float pitch, float yaw, float roll, bool global);
        // Places the entity between the previous and current pose (t from 0
        // to 1) with its body and the agent detached.
        virtual void Interpolate(float t);
        // Movement input: angle in degrees (plus the entity's character
        // controller angle), move along the heading and strafe across it in
        // units per second, jump as an upward speed used by the next step
        // only (the larger of two jumps before a step wins), crouch, and the
        // speed change per step. Significant input wakes the controller.
        virtual void SetInput(float angle, float move, float strafe, float jump, bool crouch,
                              float maxacceleration);
        virtual bool GetCrouched();
        virtual bool GetAirborne();
        // The navigation bookkeeping of one step: the agent is kept near the
        // character and a followed entity is re-targeted about once a second
        // when it moved more than one unit. Back ends move the character
        // after it.
        virtual void UpdatePhysics();
        // Places the entity (global) and moves the agent there.
        virtual void SetMatrix(const Mat4& matrix);
        // Walks to the point along the navigation mesh; false (asleep) when
        // the mesh has no polygon near it, there is no agent, or the crowd's
        // 64 slots are all taken (a later call tries again). True holds
        // while tiles are still being built: a character whose own ground
        // has no polygons yet waits where it is until they come, and a way
        // through tiles not built yet is planned again as they come.
        virtual bool GoToPoint(float x, float y, float z, float maxspeed, float maxacceleration);
        // Walks after the target, re-targeted as it moves; a null target
        // stops, the current target again answers false.
        virtual bool Follow(Entity* target, float maxspeed, float maxacceleration);
        virtual void Stop();
        // The size setters store a size a character can have (see MinSize)
        // and ignore any other (negative, too large, NaN), which would reach
        // every character near it. The back end's query shapes take a new
        // size from the next step on.
        virtual void SetRadius(float radius);
        virtual float GetRadius();
        // Stores the standing height; neither setter rebuilds the shapes.
        virtual void SetHeight(float height);
        // The crouch height while crouched, else the standing height.
        virtual float GetHeight();
        virtual void SetCrouchHeight(float height);
        virtual float GetCrouchHeight();
        virtual void SetStepHeight(float height);
        virtual float GetStepHeight();
        // Degrees of inclination (0 flat, 90 vertical).
        virtual void SetMaxSlope(float slope);
        virtual float GetMaxSlope();

        // The entity's transform setters call it: the current and previous
        // positions become the point and the agent follows the entity. Put
        // somewhere else, the character starts there from rest (see
        // Placed).
        void SetPosition(float x, float y, float z);

        // Not owned; null once deleted.
        Entity* entity = nullptr;
        // Yaw in degrees that input movement follows.
        float angle = 0.0f;
        bool airborne = false;
        bool crouched = false;
        // x strafe, y jump, z move.
        Vec3 input;
        float maxacceleration = 1.0f;
        float height = 0.0f;
        // Poses after and before the latest step; only the translations are
        // used.
        Mat4 matrix;
        Mat4 prevmatrix;
        Quat rotation;
        Quat prevrotation;
        // One reference each.
        Shape* standshape = nullptr;
        Shape* crouchshape = nullptr;
        float radius = 0.0f;
        float maxslope = 45.1f;
        float crouchheight = 0.0f;
        // Position in the world's list of controllers.
        std::list<CharacterController*>::iterator worldposition;
        bool inworld = false;
        float stepheight = 0.5f;
        // Owned; null while asleep or without a navigation mesh.
        Agent* agent = nullptr;
        // The agent has a target.
        bool navigating = false;
        Entity* followtarget = nullptr;
        // The last point sent to the agent by GoToPoint or a re-path.
        Vec3 lasttarget;
        // Milliseconds: base of the next follow re-path.
        int repathtime = 0;
        bool sleeping = false;
        // The entity was placed at the latest pose since the last step.
        bool settled = false;
        // The simulation step of the latest move.
        int stepstamp = -2;

    protected:
        CharacterController();

        // The character was placed elsewhere: the speed it had (a fall, a
        // throw, a force) is gone, as a body's is when it is placed; its
        // input and navigation go on.
        virtual void Placed() {}

    private:
        // Leaves the follower list of the followed entity.
        void Unfollow();
    };
}
