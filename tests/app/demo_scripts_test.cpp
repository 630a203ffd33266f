// The demonstration game's component scripts run from the records the
// content tool writes: the beacon labels itself, turns at every pulse and
// sends "Pulse" to the lamp, which counts the flashes and burns bright after
// every odd one.

#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "maps/Map.h"
#include "maps/SceneWriter.h"
#include "scene/World.h"
#include "scripting/Interpreter.h"
#include "support/CaptureOutput.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    class DemoScriptsTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The scripts load from the engine's assets folder.
            ASSERT_EQ(chdir(QUORVANE_ASSETS_DIR), 0);
            Interpreter::Reset();
            driver = new HeadlessGraphicsDriver();
            world = World::Create();
        }

        void TearDown() override
        {
            world->Release();
            delete driver;
        }

        // The beacon and the lamp as the content tool records them.
        std::string WriteMap()
        {
            SceneWriter map(15);
            SceneWriter::Record beacon(SceneWriter::PivotKind);
            beacon.name = "Beacon";
            beacon.id = 100;
            SceneWriter::Property period;
            period.name = "period";
            // Script properties are read from their text by their declared type;
            // the integer form carries entity references only.
            period.text = "500";
            SceneWriter::Property label;
            label.name = "label";
            label.text = "north beacon";
            beacon.scripts.push_back({"Scripts/Demo/beacon.lua", {period, label}});
            SceneWriter::Connection pulse;
            pulse.source = "beacon";
            pulse.output = "Pulse";
            pulse.target = 101;
            pulse.targetcomponent = "lamp";
            pulse.input = "Flash";
            beacon.connections.push_back(pulse);
            map.Add(beacon);
            SceneWriter::Record lamp(SceneWriter::PivotKind);
            lamp.name = "Lamp";
            lamp.id = 101;
            lamp.scripts.push_back({"Scripts/Demo/lamp.lua", {}});
            map.Add(lamp);
            const std::string path = folder.Path("start.map");
            EXPECT_TRUE(map.Save(path));
            return path;
        }

        Entity* Find(const std::string& name)
        {
            for (int index = 0; index < world->CountEntities(); ++index)
                if (world->GetEntity(index)->GetKeyValue("name") == name) return world->GetEntity(index);
            return nullptr;
        }

        TempFolder folder;
        HeadlessGraphicsDriver* driver = nullptr;
        World* world = nullptr;
        CapturePrint output;
    };
}

TEST_F(DemoScriptsTest, TheBeaconPulsesTheLampEveryPeriod)
{
    ASSERT_TRUE(Map::Load(WriteMap(), Map::LoadScripts));
    Entity* beacon = Find("Beacon");
    Entity* lamp = Find("Lamp");
    ASSERT_NE(beacon, nullptr);
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(beacon->GetKeyValue("label"), "north beacon");

    // 16 ms a frame: the 500 ms period is over in the 32nd frame.
    for (int frame = 0; frame < 31; ++frame) beacon->CallFunction("UpdateWorld");
    EXPECT_EQ(lamp->GetKeyValue("flashes"), "");
    beacon->CallFunction("UpdateWorld");
    EXPECT_EQ(lamp->GetKeyValue("flashes"), "1");
    EXPECT_FLOAT_EQ(lamp->GetIntensity(), 2.0f);
    EXPECT_NEAR(std::fabs(beacon->GetRotation().y), 90.0f, 1e-3f);

    for (int frame = 0; frame < 32; ++frame) beacon->CallFunction("UpdateWorld");
    EXPECT_EQ(lamp->GetKeyValue("flashes"), "2");
    EXPECT_FLOAT_EQ(lamp->GetIntensity(), 1.0f);
    EXPECT_FALSE(output.Contains("Lua Error"));
    EXPECT_FALSE(output.Contains("Error: "));
}
