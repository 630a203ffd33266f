/*
 * Holds the parts of a rigid body that need no physics library: joining and leaving the
 * simulation's body list, the shape reference, and the drives that pull a body towards a target. A
 * drive is started by DrivePosition or DriveRotation after its first force or torque was added.
 * Steer then reworks that share before a step, and SpendDrives must follow once a step has used up
 * or dropped the force and torque. The share is kept in the drive's given field, so it can be
 * exchanged without touching what others added.
 */
#include "physics/Body.h"

#include "foundation/Debug.h"
#include "physics/Shape.h"
#include "physics/Simulation.h"
#include "scene/Entity.h"
#include "scene/World.h"

#include <cmath>

namespace Quorvane
{
    Body::Body()
    {
        world = World::GetCurrent();
        if (!world || !world->simulation) Debug::Error("No current world.");
        simulation = world->simulation;
        simulation->bodies.PushFront(this);
    }

    Body::~Body()
    {
        // Free has already taken the body off the list and cleared world, so the test prevents a
        // second removal.
        if (simulation && world) simulation->bodies.Remove(this);
        world = nullptr;
        if (shape)
        {
            Shape* old = shape;
            shape = nullptr;
            old->Release();
        }
    }

    bool Body::GetGravityMode() { return gravitymode; }

    Body::Motion Body::GetNextStepStart() { return Motion{matrix.GetTranslation(), rotation, GetVelocity()}; }

    Vec3 Body::DriveTorque(const Vec3& turn, float perdegree)
    {
        // A turn of 10 degrees at 2 per degree gives 20; an infinite or NaN factor gives no
        // torque.
        return std::isfinite(perdegree) ? turn * perdegree : Vec3();
    }

    namespace
    {
        // A drive of one kind starts again: one that acted in an update
        // already is over whatever it held.
        Body::Drive& Restart(std::unique_ptr<Body::Drives>& drives, Body::Drive Body::Drives::*kind)
        {
            if (!drives) drives = std::make_unique<Body::Drives>();
            Body::Drive& drive = (*drives).*kind;
            drive = Body::Drive();
            drive.on = true;
            return drive;
        }

        // A drive acts in the update in which it first acted and in no
        // other.
        bool StillOn(Body::Drive& drive, int update)
        {
            // A drive at -1 has not acted yet and stays on. One that acted in update 5 stays on
            // for further steps of update 5 and is cleared when asked about 6.
            if (drive.on && drive.update != -1 && drive.update != update) drive = Body::Drive();
            return drive.on;
        }
    }

    void Body::DrivePosition(const Vec3& target, float strength, const Vec3& value)
    {
        Drive& drive = Restart(drives, &Drives::position);
        drive.place = target;
        drive.strength = strength;
        drive.given = value;
    }

    void Body::DriveRotation(const Quat& target, float strength, const Vec3& value)
    {
        Drive& drive = Restart(drives, &Drives::rotation);
        drive.turn = target;
        drive.strength = strength;
        drive.given = value;
    }

    bool Body::Steer(int update)
    {
        if (!drives) return false;
        bool stop = false;
        Drive& moving = drives->position;
        if (entity && StillOn(moving, update))
        {
            const Vec3 value = entity->PositionDriveForce(moving.place, moving.strength);
            // Swaps the drive's old share for the new one: with 10 gathered, 4 of it from the
            // drive, and a new value of 3, the result is 9, and the other 6 stay. After
            // SpendDrives the old share is zero and the value is simply added.
            force = force - moving.given + value;
            moving.given = value;
            moving.update = update;
        }
        Drive& turning = drives->rotation;
        if (entity && StillOn(turning, update))
        {
            // Must be read before update is stored below. In update 7 the first step compares -1
            // with 7 and gives false; the second compares 7 with 7 and gives true.
            stop = turning.update == update;
            const Vec3 value = entity->RotationDriveTorque(turning.turn, turning.strength);
            torque = torque - turning.given + value;
            turning.given = value;
            turning.update = update;
        }
        // The references above dangle after this reset, so nothing may use them afterwards.
        if (!moving.on && !turning.on) drives.reset();
        return stop;
    }

    void Body::SpendDrives()
    {
        if (!drives) return;
        // A share left here after the force was cleared would be subtracted by the next Steer
        // although it is no longer in the sum.
        drives->position.given = Vec3();
        drives->rotation.given = Vec3();
    }

    void Body::Free()
    {
        entity = nullptr;
        // The removal needs world still set; clearing it afterwards tells the destructor that the
        // body has left the list.
        if (simulation && world) simulation->bodies.Remove(this);
        world = nullptr;
    }

    Mat4 Body::Orthonormal(const Mat4& m)
    {
        Mat4 result = m;
        Vec4* rows[3] = {&result.i, &result.j, &result.k};
        for (int r = 0; r < 3; ++r)
        {
            Vec4& row = *rows[r];
            // Each row is scaled by itself and w is left alone: (0, 3, 4) has length 5 and becomes
            // (0, 0.6, 0.8). Rows that are not perpendicular stay so.
            const float length = std::sqrt(row.x * row.x + row.y * row.y + row.z * row.z);
            // NaN fails the first comparison and infinity the second, so neither spreads into the
            // pose.
            if (length > 0.0f && std::isfinite(length))
            {
                row.x /= length;
                row.y /= length;
                row.z /= length;
            }
            else
            {
                row.x = r == 0 ? 1.0f : 0.0f;
                row.y = r == 1 ? 1.0f : 0.0f;
                row.z = r == 2 ? 1.0f : 0.0f;
            }
        }
        return result;
    }

    const Mat4& Body::GetShapeOffset() const
    {
        // Allocated once and not deleted, so the returned reference stays valid even while static
        // objects are destroyed at exit.
        static const Mat4* identity = new Mat4();
        return shapeoffset ? *shapeoffset : *identity;
    }
}
