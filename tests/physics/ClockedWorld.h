#pragma once

// A world of its own updated once a frame, as a game's loop runs it, on a
// game clock the test moves and that starts with the test: in fixed-step
// mode (Time::Step, one step an update; its wait moves the clock at once)
// or by frames of given milliseconds (Time::Update).

#include "physics/PhysicsTesting.h"

#include "foundation/Time.h"

namespace Quorvane::Testing
{
    class ClockedWorldTest : public FramedSimulationTest
    {
    protected:
        void SetUp() override
        {
            FramedSimulationTest::SetUp();
            Time::SetClock([] { return Clock(); }, [](int ms) { Clock() += ms; });
            Time::Reset();
            Time::Update();
        }

        // A fresh world in place of the fixture's, current; the game clock
        // runs on.
        void ReplaceWorld()
        {
            world->Release();
            world = World::Create();
            simulation = static_cast<BulletSimulation*>(world->simulation);
        }

        // One frame of the given milliseconds of game time, or a fixed step
        // for 0, then the world's update.
        void Frame(int milliseconds)
        {
            if (milliseconds == 0)
                Time::Step(60);
            else
            {
                Clock() += milliseconds;
                Time::Update();
            }
            world->Update();
        }
    };
}
