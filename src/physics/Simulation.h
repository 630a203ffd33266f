#pragma once

#include "foundation/LinkedList.h"
#include "foundation/Object.h"
#include "physics/Body.h"

namespace Quorvane
{
    class PhysicsDriver;
    class World;

    // The physics world of one World. Once per frame the world calls Update,
    // which decides from the game time whether steps are due, advances the
    // library in fixed steps of 1/60 s and, between steps, places the
    // entities of moved bodies at a pose interpolated by the time since the
    // last step.
    //
    // Every step is framed the same way: BeginStep (the "UpdatePhysics" pass
    // over the world's update-physics list, then every queued body is built)
    // and EndStep (character controllers move, then the recorded collisions
    // reach the "Collision" hooks and the moved bodies are read back). The
    // last step of a stepping frame runs right after its BeginStep, and its
    // EndStep comes first in the next stepping frame.
    class Simulation : public Object
    {
    public:
        // One step in seconds, as the library receives it.
        static constexpr float StepSeconds = 1.0f / 60.0f;
        // One step in milliseconds.
        static constexpr double StepMillisecs = 1000.0 / 60.0;
        // A frame steps once this much game time has passed since the last
        // step (one millisecond less than a step).
        static constexpr double StepThreshold = StepMillisecs - 1.0;
        // Whole steps a frame may run before its last one.
        static constexpr int MaxCatchUpSteps = 3;

        Simulation();
        // Bodies still listed forget this simulation.
        ~Simulation() noexcept(false) override;

        std::string GetClassName() override;

        // The frame's stepping; see the class comment.
        virtual void Update() = 0;

        // The stepping decision for elapsed milliseconds (game time since
        // the last step plus what the last decision carried): the number of
        // whole steps to run before the frame's last step (0 to 3) and the
        // milliseconds carried into the next decision.
        struct Schedule
        {
            int catchup = 0;
            int remainder = 0;
        };
        static Schedule Plan(int elapsed);

        // Not owned; set by CreateSimulation.
        PhysicsDriver* driver = nullptr;
        // The owning world; set by the world right after creation.
        World* world = nullptr;
        // Incremented at the start of every step; the step running or begun
        // last has this number.
        int stepcounter = -1;
        // Every body of the world, newest first.
        LinkedList<Body, &Body::worldlink> bodies;
    };
}
