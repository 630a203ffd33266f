// The simulation reaching scripts: "UpdatePhysics" before every step and
// "Collision" for the contacts of both entities.

#include "physics/PhysicsTesting.h"

#include "physics/Simulation.h"
#include "scene/Component.h"
#include "support/CaptureOutput.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // A scripted box drops onto a scripted floor, and the counters both scripts leave in globals
    // are then checked against the simulation's step count and each other.
    class CollisionScriptsTest : public ScriptedPhysicsTest
    {
    };

    TEST_F(CollisionScriptsTest, ComponentsHearStepsAndContacts)
    {
        CapturePrint output;
        World* world = World::Create();
        // The counters are globals so GlobalNumber can read them by name; they begin as nil, so
        // "or 0" makes the first call count 1.
        folder.Put("Box.lua", "function Script:UpdatePhysics() steps = (steps or 0) + 1 end\n"
                              "function Script:Collision(other, position, normal, speed)\n"
                              "  hits = (hits or 0) + 1\n"
                              "end\n");
        folder.Put("Floor.lua", "function Script:Collision(other) floorhits = (floorhits or 0) + 1 end\n");

        Pivot* floor = Pivot::Create();
        Shape* slab = Shape::Box(0, 0, 0, 0, 0, 0, 4, 1, 4);
        floor->SetShape(slab);
        slab->Release();
        ASSERT_NE(floor->AddComponent(folder.Path("Floor.lua")), nullptr);
        Pivot* box = Pivot::Create();
        Shape* cube = Shape::Box();
        box->SetShape(cube);
        cube->Release();
        box->SetPosition(0, 1.5f, 0);
        box->SetMass(1);
        ASSERT_NE(box->AddComponent(folder.Path("Box.lua")), nullptr);

        Time::Update();
        for (int frame = 0; frame < 40; ++frame)
        {
            GameClock::Advance(17);
            world->Update();
        }
        // UpdatePhysics has run once more than stepcounter shows when the loop ends.
        EXPECT_EQ(GlobalNumber("steps"), world->simulation->stepcounter + 1);
        EXPECT_GT(GlobalNumber("hits"), 0);
        // Each contact must reach both entities, so the two counts match.
        EXPECT_EQ(GlobalNumber("floorhits"), GlobalNumber("hits"));
        // The slab's top is at 0.5 and the cube's half height is 0.5, so it rests at 1.0, down
        // from 1.5.
        EXPECT_NEAR(box->GetPosition(true).y, 1.0f, 0.05f);
        world->Release();
    }
}
