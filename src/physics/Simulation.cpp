#include "physics/Simulation.h"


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
}
