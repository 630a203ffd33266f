/*
 * Keeps the process-wide driver in a single slot and implements what a driver can do without a
 * back end: the response table for pairs of collision types and the contact records per thread.
 * The constructor fills the table through the same setter that callers use. AddCollision raises
 * the thread's count and hands out a record from an array that is reused. Nothing here lowers that
 * count.
 */
#include "physics/PhysicsDriver.h"

#include "foundation/DriverSlot.h"
#include "physics/Shape.h"

#include <algorithm>

namespace Quorvane
{
    namespace
    {
        DriverSlot<PhysicsDriver>& Slot()
        {
            // Built on first use, so a creator can be registered while other static objects are
            // still being constructed.
            static DriverSlot<PhysicsDriver> slot;
            return slot;
        }

        bool ValidType(int type) { return type >= 0 && type < PhysicsDriver::MaxCollisionTypes; }
    }

    PhysicsDriver::PhysicsDriver(const std::string& name) : Driver(name)
    {
        // Virtual calls made here run this class's versions, even when a back end overrides them.
        ClearCollisionResponses();
        SetCollisionResponse(Collision::Scene, Collision::Character, Collision::Collide);
        SetCollisionResponse(Collision::Character, Collision::Character, Collision::Collide);
        SetCollisionResponse(Collision::Prop, Collision::Character, Collision::Collide);
        SetCollisionResponse(Collision::Debris, Collision::Scene, Collision::Collide);
        SetCollisionResponse(Collision::Debris, Collision::Prop, Collision::Collide);
        SetCollisionResponse(Collision::Scene, Collision::Prop, Collision::Collide);
        SetCollisionResponse(Collision::Prop, Collision::Prop, Collision::Collide);
        SetCollisionResponse(Collision::Character, Collision::Trigger, Collision::Trigger);
    }

    PhysicsDriver::~PhysicsDriver() noexcept(false)
    {
        Slot().Forget(this);
        if (picksphere)
        {
            // The member is cleared before the release, so nothing reached from Release can find
            // the dying sphere through this driver.
            Shape* sphere = picksphere;
            picksphere = nullptr;
            sphere->Release();
        }
    }

    Collision* PhysicsDriver::AddCollision(Body* body0, Body* body1, const Vec3& position, const Vec3& normal,
                                           float speed, int thread)
    {
        if (thread < 0 || thread >= MaxThreads) return nullptr;
        std::vector<Collision>& records = collisions[thread];
        // Touches only this thread index's array and count, so calls with different indices share
        // no records. With a count of 3 and 3 records stored, n becomes 4, the array grows to 4
        // and index 3 is filled; with 10 stored, the old record at index 3 is overwritten.
        int n = ++collisioncounts[thread];
        if (static_cast<int>(records.size()) < n) records.resize(static_cast<size_t>(n));
        Collision& record = records[static_cast<size_t>(n - 1)];
        record.body0 = body0;
        record.body1 = body1;
        record.position = position;
        record.normal = normal;
        record.speed = speed;
        return &record;
    }

    void PhysicsDriver::ClearCollisionResponses()
    {
        for (auto& row : collisionresponses) std::fill(std::begin(row), std::end(row), 0);
    }

    void PhysicsDriver::SetCollisionResponse(int a, int b, int response)
    {
        if (!ValidType(a) || !ValidType(b)) return;
        // Sorting the pair gives both orders one cell: (5, 2) and (2, 5) both reach [2][5].
        collisionresponses[std::min(a, b)][std::max(a, b)] = response;
    }

    int PhysicsDriver::GetCollisionResponse(int a, int b)
    {
        if (!ValidType(a) || !ValidType(b)) return 0;
        return collisionresponses[std::min(a, b)][std::max(a, b)];
    }

    PhysicsDriver* PhysicsDriver::GetCurrent() { return Slot().Get(); }

    void PhysicsDriver::SetCurrent(PhysicsDriver* driver) { Slot().Set(driver); }

    void PhysicsDriver::SetCreator(Creator creator) { Slot().SetCreator(creator); }

    PhysicsDriver::Creator PhysicsDriver::GetCreator() { return Slot().GetCreator(); }
}
