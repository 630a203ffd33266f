#pragma once

#include "foundation/LinkedList.h"
#include "foundation/math/Mat4.h"
#include "foundation/math/Quat.h"
#include "foundation/math/Vec2.h"
#include "foundation/math/Vec3.h"

#include <memory>

namespace Quorvane
{
    class Entity;
    class PhysicsDriver;
    class Shape;
    class Simulation;
    class World;

    // The rigid-body state of one entity on the physics side: mass, scale,
    // pose, shape, collision type, the material values used at contacts, the
    // force and torque gathered for the next step and the velocities read
    // back after each step.
    //
    // Setters only record: they set a change flag and queue the body with
    // its simulation, which builds every queued body once before its next
    // step (Build, in the back end). A body is not an Object and is not
    // reference counted: the entity makes it through the driver's CreateBody
    // and ends it with Free.
    //
    // Units: positions in world units, velocities in units per second,
    // angular velocities in radians per second. Torques are given in degree
    // units (the engine's angle unit) and turned into radians when the step
    // applies them.
    class Body
    {
    public:
        // Enters the current world's simulation; "No current world."
        // (Debug::Error) without a current world or when that world has no
        // simulation.
        Body();
        // Leaves the simulation's body list if still in it and releases the
        // shape.
        virtual ~Body();
        Body(const Body&) = delete;
        Body& operator=(const Body&) = delete;

        // Makes the back end build the body before the next step when it has
        // no library body yet.
        virtual void RequestBuild() = 0;
        // Stored until the next build. Bullet has one friction coefficient:
        // the static one acts, the kinetic one is kept and reported.
        virtual void SetFriction(float staticfriction, float kineticfriction) = 0;
        // The static and kinetic friction in effect (0.3 and 0.3 until the
        // first build).
        virtual Vec2 GetFriction() = 0;
        // Angular velocity after the last step in which the body moved, in
        // radians per second, world axes.
        virtual Vec3 GetOmega() = 0;
        // Gravity on (the world's gravity times the mass acts every step) or
        // off; takes effect at the next build.
        virtual void SetGravityMode(bool mode) = 0;
        // The mode in effect.
        virtual bool GetGravityMode();
        // Continuous collision for fast bodies.
        virtual void SetSweptCollisionMode(bool mode) = 0;
        virtual bool GetSweptCollisionMode() = 0;
        virtual void SetCollisionType(int type) = 0;
        // World-space force and torque (degree units) for the next step
        // only. A body without mass drops them.
        virtual void AddForce(const Vec3& force) = 0;
        virtual void AddTorque(const Vec3& torque) = 0;
        // False while the library lets the body sleep.
        virtual bool GetAwake() = 0;
        // True when the body moved in the last completed step.
        virtual bool GetUpdated() = 0;
        // Ends the body: it forgets its entity and leaves its world. A body
        // that a contact record still names, or that is still in the
        // library, is deleted by its simulation at the end of the next
        // collision dispatch that runs inside no other; any other is deleted
        // at once.
        virtual void Free();
        // Holds one reference of the new shape (added before the old one is
        // released); null removes the shape. The offset places the shape in
        // the entity's space.
        virtual void SetShape(Shape* shape, const Mat4& offset) = 0;
        // Linear velocity after the last step in which the body moved.
        virtual Vec3 GetVelocity() = 0;
        // The largest mass a body takes. Bullet's solver works in floats: a
        // box 2e7 times as heavy as one it lands on goes through it and the
        // floor under it, and from 3e20 on both positions are not numbers
        // within a few steps.
        static constexpr float MaxMass = 1e6f;
        // Whether a body can have this mass: a number from 0 to MaxMass.
        static bool FitsMass(float mass) { return mass >= 0.0f && mass <= MaxMass; }
        // 0 makes the body static. A mass FitsMass refuses leaves the
        // body's own.
        virtual void SetMass(float mass) = 0;
        // The entity's scale, applied to the collision. Components whose size
        // is below 0.0001 are taken as 0.0001.
        virtual void SetScale(const Vec3& scale) = 0;
        // Places the body: the rows i, j and k of the matrix are made unit
        // length (a row of length 0 keeps its identity axis), the
        // translation is kept; the rotation is the entity's quaternion. The
        // body's linear velocity is reset at the next build.
        virtual void SetMatrix(const Mat4& matrix, const Quat& rotation) = 0;
        // SetMatrix for a matrix that Orthonormal made already.
        virtual void SetFrame(const Mat4& frame, const Quat& rotation) { SetMatrix(frame, rotation); }
        // Applied at the next build.
        virtual void SetVelocity(float x, float y, float z) = 0;
        // Radians per second; applied at the next build.
        virtual void SetOmega(float x, float y, float z) = 0;

        // Wakes the body and the bodies touching it at the next build.
        virtual void Wake() {}

        // The pose and velocity the body's next step starts from. The last
        // step of a stepping frame runs before the frame's scripts, but its
        // results reach matrix, rotation and velocity only when the next
        // stepping frame ends it: a force worked out from those fields
        // would answer a pose one step old. A placement or velocity given
        // since the last step is what the next one starts from.
        struct Motion
        {
            Vec3 position;
            Quat rotation;
            Vec3 velocity;
        };
        virtual Motion GetNextStepStart();
        // The torque (degree units) of a rotation drive for a turn (a
        // rotation vector in degrees) at the given torque per degree of
        // turn (infinite for as much as it takes): about each of the body's
        // principal axes no more than turns the body, from rest, through
        // the turn's share about that axis in the coming step, so that a
        // drive never carries the body past its target, whatever its
        // inertia. The base, which knows no inertia, gives turn times the
        // torque per degree, or nothing for an infinite one.
        virtual Vec3 DriveTorque(const Vec3& turn, float perdegree);

        // A drive of PhysicsSetPosition or PhysicsSetRotation: the force or
        // torque the call added acts in the next step, and before every
        // further step of the same stepping update the entity works it out
        // again from the state that step starts from, so that an update of
        // several steps brings the body to its target as one step does.
        // The drive ends with that update; a later call of its kind replaces
        // it.
        struct Drive
        {
            bool on = false;
            // The target: a place or a turn.
            Vec3 place;
            Quat turn;
            float strength = 0.0f;
            // The drive's share of force or torque that no step has used
            // yet.
            Vec3 given;
            // The simulation's count of stepping updates when the drive
            // first acted; -1 before.
            int update = -1;
        };
        struct Drives
        {
            Drive position;
            Drive rotation;
        };
        // Null while the body has no drive.
        std::unique_ptr<Drives> drives;
        // Starts a drive whose first force or torque was just added.
        void DrivePosition(const Vec3& target, float strength, const Vec3& force);
        void DriveRotation(const Quat& target, float strength, const Vec3& torque);
        // Before a step of the given stepping update, with the state the
        // step starts from at hand: every drive still on replaces its share
        // of force and torque by one worked out afresh. True when the
        // rotation drive acted earlier in this update, so that the step must
        // start without angular velocity (the call's own SetOmega reached
        // only the first step).
        bool Steer(int update);
        // Force and torque were used up (or dropped): the drives have no
        // share left in them.
        void SpendDrives();

        // The matrix with rows i, j and k of unit length; a zero-length row
        // (or one that is not finite) is replaced by its identity axis.
        static Mat4 Orthonormal(const Mat4& matrix);

        PhysicsDriver* driver = nullptr;
        // Null after Free.
        World* world = nullptr;
        float mass = 0.0f;
        // Position in the simulation's list of bodies.
        ListLink<Body> worldlink;
        Vec3 scale = Vec3(1.0f, 1.0f, 1.0f);
        // Entity frame after the latest step or SetMatrix: unit rows and the
        // translation.
        Mat4 matrix;
        Quat rotation;
        // Entity frame before the latest step, for interpolation. A body
        // that no step has moved keeps none: its previous frame is matrix
        // and rotation.
        struct Previous
        {
            Mat4 matrix;
            Quat rotation;
        };
        std::unique_ptr<Previous> previous;
        const Mat4& GetPrevMatrix() const { return previous ? previous->matrix : matrix; }
        const Quat& GetPrevRotation() const { return previous ? previous->rotation : rotation; }
        // The previous frame becomes the current one.
        void KeepCurrentAsPrevious()
        {
            if (!previous) return;
            previous->matrix = matrix;
            previous->rotation = rotation;
        }
        // The current frame becomes the previous one before a step moves the
        // body.
        void RecordPrevious()
        {
            if (!previous) previous = std::make_unique<Previous>();
            previous->matrix = matrix;
            previous->rotation = rotation;
        }
        // Not owned.
        Simulation* simulation = nullptr;
        // Null after Free.
        Entity* entity = nullptr;
        // One reference held.
        Shape* shape = nullptr;
        // Where the shape sits in the entity's space; null for the identity.
        std::unique_ptr<Mat4> shapeoffset;
        const Mat4& GetShapeOffset() const;
        Vec3 force;
        // Degree units.
        Vec3 torque;
        bool gravitymode = true;
        int collisiontype = 0;
        bool sweptcollision = false;
        // Contact records naming the body that its simulation has taken
        // from the driver and not yet delivered or dropped: a freed body
        // outlives them.
        int records = 0;
    };
}
