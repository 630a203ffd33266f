// Map:Load as scripts see it: the path form and the hook form, the default
// flags (scripts attached), and a script function called for every entity.

#include "scriptapi/LuaTesting.h"

#include "maps/MapTesting.h"

#include <algorithm>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    class MapScriptApiTest : public MapTest
    {
    protected:
        void SetUp() override
        {
            SetUpWithScripts();
            folder.Put("Scripts/probe.lua", "function Script:Start() started = (started or 0) + 1 end\n");
            SceneWriter writer;
            SceneWriter::Record first(SceneWriter::PivotKind);
            first.name = "first";
            SceneWriter::Record second(SceneWriter::PivotKind);
            second.name = "second";
            second.scripts.push_back({"Scripts/probe.lua", {}});
            second.children.push_back(SceneWriter::Record(SceneWriter::PivotKind));
            second.children[0].name = "child";
            writer.Add(first);
            writer.Add(second);
            folder.Put("test.map", writer.Write());
            extra = new Object;
            Interpreter::PushObject(extra);
            Interpreter::SetGlobal("extra");
        }

        void TearDown() override
        {
            extra->Release();
            MapTest::TearDown();
        }

        // Addresses of the world's entities, sorted.
        std::string Entities()
        {
            std::vector<std::string> addresses;
            world->entities.ForEach([&](Entity* e) { addresses.push_back(Object::GetAddress(e)); });
            std::sort(addresses.begin(), addresses.end());
            return Join(addresses);
        }

        Object* extra = nullptr;
    };
}

TEST_F(MapScriptApiTest, TheHookFormCallsAScriptFunctionForEveryEntity)
{
    ASSERT_EQ(Lua("seen = {} function OnEntity(entity, data)\n"
                  "  seen[#seen + 1] = Object:GetAddress(entity)\n"
                  "  kinds = (kinds or '') .. tolua.type(entity) .. ' '\n"
                  "  if data == extra then withextra = (withextra or 0) + 1 end\n"
                  "end"),
              "");
    EXPECT_EQ(Lua("return Map:Load('test.map', 'OnEntity', extra)"), "true, test.map, OnEntity");
    EXPECT_EQ(Lua("table.sort(seen) return table.concat(seen, ','), kinds, withextra"),
              Entities() + ", Pivot Pivot Pivot , 3");
    // Scripts were attached and started: the default flags are LoadScripts.
    EXPECT_EQ(Lua("return started, Map.LoadScripts"), "1, 16");

    // Without the extra object the function gets nil; a name that is no
    // function loads without a hook.
    ExpectLua({
        {"withextra = 0 return Map:Load('test.map', 'OnEntity'), withextra", "true, 0"},
        {"return #seen, started", "6, 2"},
        {"return Map:Load('test.map', 'NoSuchFunction', nil, 0), #seen, started", "true, 6, 2"},
    });
    EXPECT_EQ(world->CountEntities(), 9);

    // A failing hook is reported and the load goes on.
    ASSERT_EQ(Lua("function Failing(entity) error('hook failed') end"), "");
    output.Clear();
    EXPECT_EQ(Lua("return Map:Load('test.map', 'Failing')"), "true, test.map, Failing");
    int reported = 0;
    for (const std::string& line : output.Lines()) reported += line.find("hook failed") != std::string::npos;
    EXPECT_EQ(reported, 3);

    // The load holds the extra object: a hook that releases the script's own
    // reference to it passes it on to the next entities, and it goes with
    // the load.
    EXPECT_EQ(Lua("given = Vec3:new(5) calls = {} function Dropping(entity, data)\n"
                  "  calls[#calls + 1] = data.x if #calls == 1 then data:Release() end\n"
                  "end\n"
                  "Map:Load('test.map', 'Dropping', given)\n"
                  "return table.concat(calls, ' '), select(2, pcall(given.GetClass, given))"),
              "5 5 5, invalid 'self' in function 'GetClass'");
}

TEST_F(MapScriptApiTest, ThePathFormAndHowCallsPickTheirForm)
{
    ExpectLua({
        {"return Map:Load('test.map')", "true, test.map"},
        {"return started", "1"},
        {"return Map:Load('test.map', 0), started", "true, 1"},
        // A numeral is read as flags; nil takes the hook form without a hook.
        {"return Map:Load('test.map', '16')", "true, test.map"},
        {"return started", "2"},
        {"return Map:Load('test.map', nil)", "true, test.map, "},
        {"return started", "3"},
        {"return Map:Load('no such.map')", "false, no such.map"},
        {"return Map:Load('no such.map', 'OnEntity')", "false, no such.map, OnEntity"},
        {"return Map:Load()", "error: error in function 'Load'.\n     argument #2 is '[no object]'; 'string' expected.\n"},
        {"return Map:Load('test.map', {})",
         "error: error in function 'Load'.\n     argument #3 is 'table'; 'string' expected.\n"},
        {"return Map:Load('test.map', 'OnEntity', 5)",
         "error: error in function 'Load'.\n     argument #4 is 'number'; 'Object' expected.\n"},
        {"return Map.Load('test.map')",
         "error: error in function 'Load'.\n     argument #1 is 'string'; 'Map' expected.\n"},
    });
    EXPECT_EQ(world->CountEntities(), 4 * 3);
}
