// Debug, System, Time and the global dofile and require as scripts see them.

#include "scriptapi/LuaTesting.h"

#include "foundation/Object.h"
#include "foundation/System.h"
#include "foundation/Time.h"

#include <string>
#include <unistd.h>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    using SystemScriptTest = LuaTest;
    using SystemScriptDeathTest = LuaTest;

    // A clock the test moves by hand; sleeping moves it too.
    int now = 0;
    // Plain function, so its address can be given to Time::SetClock; it reads the shared counter,
    // and time stands still until a test or Sleep moves it.
    int Clock() { return now; }
    void Sleep(int ms) { now += ms; }

    // Runs Time on the hand-moved clock, so that the expected milliseconds are exact. The time
    // state lives outside the fixture, so both SetUp and TearDown bring it back to running and
    // zeroed.
    class TimeScriptTest : public LuaTest
    {
    protected:
        void SetUp() override
        {
            LuaTest::SetUp();
            // The counter outlives a test, so it is set again here. Starting at 1000 rather than 0
            // tells the clock reading apart from game time, which starts at 0.
            now = 1000;
            // The clock goes in before Resume and Reset, so that any reading they take comes from
            // the counter and not from real time.
            Time::SetClock(&Clock, &Sleep);
            Time::Resume();
            Time::Reset();
        }

        void TearDown() override
        {
            // A test that stops early may leave the time paused, so it is resumed before the clock
            // is taken out.
            Time::Resume();
            Time::Reset();
            Time::SetClock(nullptr, nullptr);
            LuaTest::TearDown();
        }
    };
}

// GetProperty returns two values, the text found and the key asked for, which the expected strings
// show joined by a comma. "+map" takes the next argument as its value, while "-windowed" stands
// alone and reads as 1. A nil key gives two empty strings, but a missing one is an error, numbered
// 2 because the colon call passes System as argument 1.
TEST_F(SystemScriptTest, PropertiesComeBackWithTheirKey)
{
    const char* argv[] = {"game", "+map", "Maps/start.map", "-windowed"};
    System::ParseCommandLine(4, argv);
    ExpectLua({
        {"return System:GetProperty('map')", "Maps/start.map, map"},
        {"return System:GetProperty('windowed', 'no')", "1, windowed"},
        {"return System:GetProperty('missing')", ", missing"},
        {"return System:GetProperty('missing', 'fallback')", "fallback, missing"},
        {"return System:GetProperty(nil)", ", "},
        {"return System:GetProperty()",
         "error: error in function 'GetProperty'.\n     argument #2 is '[no object]'; 'string' expected.\n"},
    });
    // The properties were set outside the script state, so they are dropped here to keep them from
    // later tests.
    System::ClearProperties();
}

// Text that is not a number comes back as the result as well as being printed; numbers, numeric
// text, nil and objects return nothing.
TEST_F(SystemScriptTest, PrintTakesNumbersObjectsNilAndText)
{
    Object* object = new Object;
    Interpreter::PushObject(object);
    Interpreter::SetGlobal("obj");
    // Drops anything captured so far, because the captured lines are later compared as a whole
    // list.
    output.Clear();
    ExpectLua({
        {"return System:Print(42)", ""},
        {"return System:Print('42')", ""},
        {"return System:Print(2.5)", ""},
        {"return System:Print(nil)", ""},
        {"return System:Print(obj)", ""},
        {"return System:Print('hello')", "hello"},
        {"return System:Print()", "error: error in function 'Print'.\n     argument #2 is '[no object]'; 'string' expected.\n"},
        {"return System:Print({})", "error: error in function 'Print'.\n     argument #2 is 'table'; 'string' expected.\n"},
        {"return System:Print(1, 2)", "error: error in function 'Print'.\n     argument #3 is 'number'; '[no object]' expected.\n"},
    });
    // Six lines for nine calls: the three calls with wrong arguments print nothing. The object's
    // text is taken while the object is still alive.
    EXPECT_EQ(output.Lines(), (std::vector<std::string>{"42", "42", "2.5", "0x00000000", object->ToString(), "hello"}));
    // Lets the object die while the global "obj" still refers to it.
    object->Release();
    // A value whose object has died prints as nil does.
    output.Clear();
    EXPECT_EQ(Lua("return System:Print(obj)"), "");
    EXPECT_EQ(output.Lines(), (std::vector<std::string>{"0x00000000"}));
}

TEST_F(SystemScriptTest, PlatformMemoryAndCollection)
{
    ExpectLua({
        {"return System:GetPlatformName()", "Linux"},
        {"return System:GetMemoryUsage() > 0", "true"},
    });
    // Other objects may be alive already, so the checks compare with this count and not with zero.
    int before = Object::CountLiveObjects();
    // No variable keeps the five events after their turn of the loop, yet they still count as live
    // until a collection runs.
    ASSERT_EQ(Lua("for i = 1, 5 do Event(i) end"), "");
    EXPECT_EQ(Object::CountLiveObjects(), before + 5);
    EXPECT_EQ(Lua("System:CollectGarbage()"), "");
    EXPECT_EQ(Object::CountLiveObjects(), before);
}

// A passing Assert and a Stop still return their message. Assert wants a real boolean, so 1 is
// refused although Lua treats it as true. Calling with a dot leaves out self, which moves the
// error to argument 1.
TEST_F(SystemScriptTest, AssertionsAndStopsThatDoNotFire)
{
    ExpectLua({
        {"return Debug:Assert(true)", ""},
        {"return Debug:Assert(true, 'never shown')", "never shown"},
        {"return Debug:Stop()", ""},
        {"return Debug:Stop('no debugger')", "no debugger"},
        {"return Debug:Assert()", "error: error in function 'Assert'.\n     argument #2 is '[no object]'; 'boolean' expected.\n"},
        {"return Debug:Assert(1)", "error: error in function 'Assert'.\n     argument #2 is 'number'; 'boolean' expected.\n"},
        {"return Debug:Error()", "error: error in function 'Error'.\n     argument #2 is '[no object]'; 'string' expected.\n"},
        {"return Debug.Stop()", "error: error in function 'Stop'.\n     argument #1 is '[no object]'; 'Debug' expected.\n"},
        // Outside a script call the engine error is raised as a script error.
        {"return Debug:Error('outside')", "error: Error: outside"},
    });
}

// Shows the prefix rule for the final message: "Error: " is put in front unless the text already
// begins with "Lua Error:". A nil condition counts as false, and without a message the text is
// "Assert failed."
TEST_F(SystemScriptDeathTest, ErrorsAndFailedAssertionsEndTheScriptCall)
{
    struct Case
    {
        const char* code;
        const char* line;
    };
    for (const Case& c : {Case{"Debug:Error('Broken level.')", "^Error: Broken level\\.\n$"},
                          Case{"Debug:Error('Lua Error: kept as it is')", "^Lua Error: kept as it is\n$"},
                          Case{"Debug:Assert(nil)", "^Error: Assert failed\\.\n$"},
                          Case{"Debug:Assert(false, 'Door missing.')", "^Error: Door missing\\.\n$"}})
    {
        // EXPECT_EXIT runs the statement in a child process, so the exit with code 1 leaves this
        // process running for the next case.
        EXPECT_EXIT(ExecuteDying(c.code), ::testing::ExitedWithCode(1), c.line)
            << c.code;
    }
}

TEST_F(TimeScriptTest, GameTimeIsPausedAndResumed)
{
    ExpectLua({
        {"Time:Update() return Time:GetCurrent(), Time:Millisecs()", "0, 1000"},
    });
    // The frame lasts 6 target frames (100 ms against 16.67 ms), yet the speed reads 1.5, so it is
    // not the plain ratio. UPS divides its rate by that speed: 60 / 1.5 = 40 and 30 / 1.5 = 20.
    now = 1100;
    // A 100 ms frame at the default target of 60 frames per second.
    ExpectLua({
        {"Time:Update() return Time:GetCurrent(), ('%.4f'):format(Time:GetSpeed())", "100, 1.5000"},
        {"return ('%.4f %.4f'):format(Time:UPS(), Time:UPS(30))", "40.0000 20.0000"},
        {"Time:Pause()", ""},
    });
    // Four seconds pass while paused; game time must stay at 100 and must not jump after the
    // resume.
    now = 5100;
    ExpectLua({
        {"Time:Update() return Time:GetCurrent()", "100"},
        {"Time:Resume()", ""},
    });
    EXPECT_FALSE(Time::IsPaused());
    now = 5150;
    // Update at 5150 adds the 50 ms since the resume, giving 150. Delay moves the clock to 5190.
    // Step(10) has a frame of 100 ms, so it sleeps the remaining 60 ms to 5250 and game time
    // becomes 250. The default step adds 16 whole milliseconds, giving 266.
    ExpectLua({
        {"Time:Update(20) return Time:GetCurrent()", "150"},
        {"Time:Delay(40) return Time:Millisecs()", "5190"},
        // A fixed step waits out the frame and adds exactly one.
        {"Time:Step(10) return Time:GetCurrent(), Time:Millisecs(), Time:GetSpeed()", "250, 5250, 1"},
        {"Time:Step() return Time:GetCurrent()", "266"},
        {"return Time:Delay()", "error: error in function 'Delay'.\n     argument #2 is '[no object]'; 'number' expected.\n"},
    });
}

TEST_F(SystemScriptTest, DofileRunsEveryTimeAndRequireOnce)
{
    std::string counter = Write("counter.lua", "runs = (runs or 0) + 1\n");
    // The counter goes up before the error is raised, so "fails" tells how often the file was
    // started.
    std::string failing = Write("failing.lua", "fails = (fails or 0) + 1\nerror('stop here')\n");
    Write("lib/main.lua", "local ok, name = dofile('helper.lua')\nfromhelper = tostring(ok) .. ' ' .. name\n");
    std::string main = Temp() + "/lib/main.lua";
    // The helper does exist beside main.lua, so a failed dofile there can only mean that the name
    // was looked up elsewhere.
    Write("lib/helper.lua", "helped = true\n");
    Interpreter::PushString(counter);
    Interpreter::SetGlobal("counter");
    Interpreter::PushString(failing);
    Interpreter::SetGlobal("failing");
    // The rows share globals and depend on their order. After two dofile calls "runs" is 2, and
    // require leaves it at 2, so a file run by dofile counts as loaded. A failed file is not
    // remembered: two require calls make "fails" 2.
    ExpectLua({
        {"return dofile(counter)", "true, " + counter},
        {"dofile(counter) return runs", "2"},
        {"return require(counter), runs", "true, 2"},
        {"return require(counter)", "true, " + counter},
        {"return require(failing)", "false, " + failing},
        {"return require(failing)", "false, " + failing},
        {"return fails", "2"},
        {"return dofile('no such file.lua')", "false, no such file.lua"},
        {"return pcall(dofile, counter)", "true, true, " + counter},
        {"return dofile()", "error: error in function 'dofile'.\n     argument #1 is '[no object]'; 'string' expected.\n"},
        {"return require({})", "error: error in function 'require'.\n     argument #1 is 'table'; 'string' expected.\n"},
    });
    EXPECT_TRUE(output.Contains("Error: Failed to read file \"" + FileSystem::RealPath("no such file.lua") + "\"."));
    // A relative path in a script file starts at the working folder, not at
    // that file's folder.
    ASSERT_TRUE(Interpreter::ExecuteFile(main));
    // The script itself succeeds, because a failed dofile returns false and the name instead of
    // raising an error; "helped" stays nil since the helper did not run.
    EXPECT_EQ(Lua("return fromhelper, helped"), "false helper.lua, nil");
    EXPECT_TRUE(output.Contains("Error: Failed to read file \"" + FileSystem::RealPath("helper.lua") + "\"."));
}
