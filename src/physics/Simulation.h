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
    // library in fixed steps of 1/60 s and then places the entities of moved
    // bodies and of character controllers between their two latest poses, by
    // the game time since the last completed step. The game time does not
    // change within a frame and is stored as each step ends, so that fraction
    // is 0 in a frame that steps, and the moved rigid bodies are listed only
    // in such a frame: a rigid body's entity moves by whole steps, shows the
    // body's pose from before the frame's latest completed step, and stays
    // where it is in frames without a step (a body gliding at 4 units/s in
    // frames of 25 ms moves 0.067 or 0.133 a frame; in frames alternating
    // between 5 and 30 ms it moves in the long ones only). Only character
    // controllers' entities are placed between steps: the same earlier pose in
    // a frame that steps, the controller's latest pose in the next frame.
    // Rigid bodies move smoothly only in evenly paced frames.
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
