#include "physics/Simulation.h"

#include "foundation/Hook.h"
#include "scene/Entity.h"
#include "scene/World.h"

#include <cmath>

namespace Quorvane
{
    Simulation::Simulation() = default;

    Simulation::~Simulation() noexcept(false)
    {
        while (Body* body = bodies.Front())
        {
            bodies.Remove(body);
            body->simulation = nullptr;
            body->world = nullptr;
        }
    }

    std::string Simulation::GetClassName() { return "Simulation"; }

    Simulation::Schedule Simulation::Plan(int elapsed)
    {
        // The first step of the elapsed time is the frame's last step; whole
        // steps beyond it run first, at most three, and the rest is carried.
        Schedule schedule;
        const int beyond = static_cast<int>(elapsed - StepMillisecs);
        int steps = static_cast<int>(std::floor(beyond / StepMillisecs));
        if (steps > MaxCatchUpSteps) steps = MaxCatchUpSteps;
        schedule.remainder = static_cast<int>(beyond - steps * StepMillisecs);
        schedule.catchup = steps > 0 ? steps : 0;
        return schedule;
    }

    void Simulation::RunUpdatePhysics()
    {
        if (!world) return;
        auto& list = world->updatephysicslist;
        decltype(world->updatephysicslist)::Cursor cursor(list);
        while (Entity* entity = cursor.Next())
        {
            bool called = entity->CallFunction("UpdatePhysics", nullptr);
            if (called && !Object::IsLive(entity)) continue;
            if (entity->CountHooks(Hook::UpdatePhysicsHook) > 0)
            {
                called = true;
                entity->CallHooks(Hook::UpdatePhysicsHook);
            }
            if (called) continue;
            entity->inupdatephysicslist = false;
            list.Remove(entity);
        }
    }
}
