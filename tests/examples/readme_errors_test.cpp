// The README lists the script calls that end the program. These are its
// rows that no test of their own subsystem runs from a script: each runs as
// the engine runs a script, where an engine error ends the process with
// exit code 1 after its "Error: " line.

#include "foundation/Package.h"
#include "graphics/GraphicsDriver.h"
#include "maps/MapTesting.h"
#include "scriptapi/LuaTesting.h"

#include <gtest/gtest.h>

#include <zip.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // A script state, a headless driver, a current world with physics, and a
    // working folder with a map whose pivot carries the component "mover".
    class ReadmeEndingErrors : public MapTest
    {
    protected:
        void SetUp() override
        {
            SetUpWithScripts();
            folder.Put("Scripts/mover.lua", "Script.speed = 1 --float \"Speed\"\n");
            SceneWriter writer;
            SceneWriter::Record pivot(SceneWriter::PivotKind);
            pivot.scripts.push_back({"Scripts/mover.lua", {}});
            writer.Add(pivot);
            folder.Put("test.map", writer.Write());
        }

        // The snippet must end the process with the README's line.
        static void ExpectEnds(const std::string& code, const std::string& line)
        {
            EXPECT_EXIT(ExecuteDying(code), ::testing::ExitedWithCode(1), "Error: " + line) << code;
        }
    };
}

TEST_F(ReadmeEndingErrors, AMapsComponentsAfterTheEngineTablesWereChanged)
{
    // The count is checked when the script is first loaded.
    ExpectEnds("setmetatable(componenttable, {__newindex = function(t, k, v) k:AddRef() rawset(t, k, v) end})\n"
               "Map:Load('test.map')",
               "Component ref count does not equal 1\\.");
    // The same map loads while the tables are the engine's.
    ASSERT_EQ(Lua("return Map:Load('test.map')"), "true, test.map");
    ExpectEnds("componenttable = 'x' Map:Load('test.map')", "Err");
    // The class table of a loaded script comes from the script base's
    // table, else from the global the script file left.
    ExpectEnds("scriptbasetable = nil mover = nil Map:Load('test.map')", "Script classname mover not found\\.");
}

TEST_F(ReadmeEndingErrors, AJointWithAnEntityInCharacterPhysics)
{
    const std::string joined = "a = Model:Box() a:SetMass(1) b = Model:Box() b:SetMass(1) b:SetPosition(0, 2, 0)\n"
                               "j = Joint:Ball(0, 1, 0, b, a)\n";
    // Rigid bodies on both sides step as usual.
    ASSERT_EQ(Lua(joined + "World:GetCurrent():Update() World:GetCurrent():Update() return tolua.type(j)"), "Joint");
    // The game clock stands still here: Time:Step() makes the update step.
    ExpectEnds(joined + "b:SetPhysicsMode(Entity.CharacterPhysics) Time:Step() World:GetCurrent():Update()",
               "Joint error");
}

TEST_F(ReadmeEndingErrors, APointLightWithoutAGraphicsDriver)
{
    ASSERT_EQ(Lua("return tolua.type(PointLight:Create())"), "PointLight");
    EXPECT_EXIT(
        {
            // No display: the OpenGL 2 back end cannot start.
            unsetenv("DISPLAY");
            GraphicsDriver::SetCurrent(nullptr);
            ExecuteDying("PointLight:Create()");
        },
        ::testing::ExitedWithCode(1), "Error: Assert failed\\.");
}

TEST_F(ReadmeEndingErrors, AStreamOfAFileInAZipPackage)
{
    zipFile zip = zipOpen64(folder.Path("data.zip").c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip64(zip, "inside.txt", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0), ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zip, "abc", 3), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
    ASSERT_NE(Package::Load("data.zip"), nullptr);
    // A file on the disk takes the same calls without ending.
    folder.Put("outside.txt", "abc");
    ASSERT_EQ(Lua("s = FileSystem:ReadFile('outside.txt') s:Seek(-1) s:Seek(10) return s:GetSize()"), "3");
    ASSERT_EQ(Lua("s = FileSystem:ReadFile('data/inside.txt') return s:ReadUChar(), s:ReadUChar(), s:ReadUChar()"),
              "97, 98, 99");
    ExpectEnds("s = FileSystem:ReadFile('data/inside.txt') s:Seek(4)", "Bankstream overrun error\\.");
    ExpectEnds("s = FileSystem:ReadFile('data/inside.txt') s:Seek(-1)", "Bankstream overrun error\\.");
    ExpectEnds("s = FileSystem:ReadFile('data/inside.txt') s:Seek(3) s:ReadUChar()", "Bankstream overrun error\\.");
}
