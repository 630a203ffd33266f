// The simulation reaching scripts: "UpdatePhysics" before every step and
// "Collision" for the contacts of both entities.

#include "foundation/Time.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "physics/Shape.h"
#include "physics/Simulation.h"
#include "physics/bullet/BulletPhysicsDriver.h"
#include "scene/Component.h"
#include "scene/Pivot.h"
#include "scene/World.h"
#include "scripting/Interpreter.h"
#include "support/CaptureOutput.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    double Global(const std::string& name)
    {
        const int size = Interpreter::GetStackSize();
        Interpreter::GetGlobal(name);
        double value = Interpreter::IsString(-1) ? std::stod(Interpreter::ToString(-1)) : -1.0;
        Interpreter::SetStackSize(size);
        return value;
    }

    int clockvalue = 100;

    TEST(CollisionScriptsTest, ComponentsHearStepsAndContacts)
    {
        char buffer[4096];
        ASSERT_NE(getcwd(buffer, sizeof(buffer)), nullptr);
        const std::string saved = buffer;
        ASSERT_EQ(chdir(QUORVANE_ASSETS_DIR), 0);
        Interpreter::Reset();
        CapturePrint output;
        new HeadlessGraphicsDriver;
        PhysicsDriver::SetCurrent(BulletPhysicsDriver::Create());
        World* world = World::Create();
        TempFolder folder;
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

        Time::SetClock([] { return clockvalue; });
        Time::Reset();
        Time::Update();
        for (int frame = 0; frame < 40; ++frame)
        {
            clockvalue += 17;
            Time::Update();
            world->Update();
        }
        Time::SetClock(nullptr);
        EXPECT_EQ(Global("steps"), world->simulation->stepcounter + 1);
        EXPECT_GT(Global("hits"), 0);
        EXPECT_EQ(Global("floorhits"), Global("hits"));
        EXPECT_NEAR(box->GetPosition(true).y, 1.0f, 0.05f);
        world->Release();
        EXPECT_EQ(chdir(saved.c_str()), 0);
    }
}
