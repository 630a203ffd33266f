// The remote script debugger against a front end written directly on ENet:
// a server on 127.0.0.1 that runs on a thread of its own, records the stack
// texts the engine sends and answers each with the next scripted reply.

#include "scripting/DebuggerTesting.h"
#include "scripting/ScriptTest.h"

#include "foundation/Debug.h"
#include "foundation/FileSystem.h"
#include "foundation/String.h"
#include "foundation/Time.h"
#include "scripting/Interpreter.h"

#include "lua.hpp"

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Lets the engine serve the front end between scripts until done holds.
    bool Pump(const std::function<bool()>& done, int ms = 5000)
    {
        Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end)
        {
            if (done()) return true;
            Interpreter::DebuggerLoop(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }

    // The path as a front end on another system might write it.
    std::string Shouted(std::string path)
    {
        path = String::Upper(path);
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    }

    std::vector<std::string> Lines(const std::string& text) { return String::Split(text, "\n"); }

    // The number after "currentline: " in the block of the given level.
    int CurrentLine(const std::string& stack, int level)
    {
        size_t block = stack.find("Level" + std::to_string(level) + " {");
        if (block == std::string::npos) return -100;
        size_t at = stack.find("currentline: ", block);
        return at == std::string::npos ? -100 : std::atoi(stack.c_str() + at + 13);
    }

    int Levels(const std::string& stack)
    {
        int count = 0;
        while (stack.find("Level" + std::to_string(count) + " {") != std::string::npos) ++count;
        return count;
    }

    // Game-clock sleeps counted by whether the clock stood still.
    std::atomic<int> pausedDelays{0};
    void CountingDelay(int ms)
    {
        if (Time::IsPaused()) ++pausedDelays;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

    std::atomic<int> stacksSeen{0};
    int StacksSeen(lua_State* state)
    {
        lua_pushnumber(state, stacksSeen.load());
        return 1;
    }

    int StopHere(lua_State*)
    {
        Debug::Stop("Stopped by the script.");
        return 0;
    }

    class DebuggerTest : public ScriptTest
    {
    protected:
        void SetUp() override
        {
            ScriptTest::SetUp();
            ASSERT_NE(front.Port(), 0);
        }

        void TearDown() override
        {
            Interpreter::Disconnect(2000);
            Time::SetClock(nullptr, nullptr);
            ScriptTest::TearDown();
        }

        void Connect() { ASSERT_TRUE(Interpreter::Connect("127.0.0.1", front.Port(), 3000)); }

        // Sends the packets and then a new breakpoint far down the file, and
        // lets the engine serve them until that one is in place: the packets
        // before it have been handled by then.
        void Deliver(const std::vector<Packet>& packets, const std::string& chunk)
        {
            for (const Packet& packet : packets) front.Send(packet);
            int mark = ++marks + 10000;
            front.Send(Breakpoints({{1, chunk, mark}}));
            ASSERT_TRUE(Pump([&] { return Interpreter::HasBreakpoint(chunk, mark + 1); }));
        }

        static bool Bool(const std::string& global)
        {
            int s = Interpreter::GetStackSize();
            Interpreter::GetGlobal(global);
            bool value = Interpreter::ToBool(-1);
            Interpreter::SetStackSize(s);
            return value;
        }

        int marks = 0;

        FrontEnd front;
    };
}

TEST_F(DebuggerTest, ConnectionIsSeenAtOnceAndEndsGracefully)
{
    EXPECT_FALSE(Interpreter::IsConnected());
    Connect();
    EXPECT_TRUE(Interpreter::IsConnected());
    // The engine does not touch the network again: the front end still sees
    // the connection.
    EXPECT_TRUE(front.WaitFor([&] { return front.connects == 1; }));

    EXPECT_TRUE(Interpreter::Disconnect(2000));
    EXPECT_FALSE(Interpreter::IsConnected());
    EXPECT_TRUE(front.WaitFor([&] { return front.disconnects == 1; }));
    EXPECT_TRUE(Interpreter::Disconnect(2000));
}

TEST_F(DebuggerTest, ResetDropsTheConnectionAndKeepsTheBreakpoints)
{
    Connect();
    ASSERT_TRUE(front.WaitFor([&] { return front.connects == 1; }));
    Interpreter::AddBreakpoint("/game/a.lua", 4);
    Interpreter::Reset();
    EXPECT_FALSE(Interpreter::IsConnected());
    EXPECT_NE(Interpreter::debugger, nullptr);
    EXPECT_TRUE(front.WaitFor([&] { return front.disconnects == 1; }));
    EXPECT_TRUE(Interpreter::HasBreakpoint("/game/a.lua", 5));
    // The new client connects again.
    Connect();
    EXPECT_TRUE(front.WaitFor([&] { return front.connects == 2; }));
}

TEST_F(DebuggerTest, ConnectFailsWithinItsTimeout)
{
    // A port where nothing listens: one the system just gave and took back.
    ENetAddress address;
    enet_address_set_host(&address, "127.0.0.1");
    address.port = 0;
    ENetHost* closed = enet_host_create(&address, 1, 2, 0, 0);
    ASSERT_NE(closed, nullptr);
    int port = closed->address.port;
    enet_host_destroy(closed);

    Clock::time_point start = Clock::now();
    EXPECT_FALSE(Interpreter::Connect("127.0.0.1", port, 300));
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // It gives up once its own time is over, not when the connection times
    // out by itself (after 5 s at the earliest); the bound leaves a busy
    // machine room below that.
    EXPECT_GE(elapsed, 300);
    EXPECT_LT(elapsed, 4500);
    EXPECT_FALSE(Interpreter::IsConnected());

    // An address the client refuses fails at once.
    EXPECT_FALSE(Interpreter::Connect("0.0.0.0", front.Port(), 0));
    EXPECT_FALSE(Interpreter::IsConnected());
}

TEST_F(DebuggerTest, BreakpointFromTheFrontEndStopsAndSendsTheStack)
{
    std::string path = Write("game/Main.lua",
                             "local count = 3\n"          // 1
                             "local _private = 4\n"       // 2
                             "local label = \"a\\nb\"\n"  // 3
                             "local list = {5}\n"         // 4
                             "\n"                         // 5
                             "\n"                         // 6
                             "\n"                         // 7
                             "\n"                         // 8
                             "before = count\n"           // 9
                             "after = count + 1\n"        // 10
                             "finished = true\n");        // 11
    std::string chunk = FileSystem::RealPath(path);
    Connect();
    // Sent in upper case with backslashes: the engine keys it all the same.
    front.Send(Breakpoints({{1, Shouted(chunk), 9}}));
    ASSERT_TRUE(Pump([&] { return Interpreter::HasBreakpoint(chunk, 10); }));
    EXPECT_TRUE(Interpreter::HasBreakpoint(String::Upper(chunk), 10));
    EXPECT_FALSE(Interpreter::HasBreakpoint(chunk, 9));

    Time::SetClock(nullptr, &CountingDelay);
    pausedDelays = 0;
    // Continuing brings the game back to the front through the window layer's function.
    static int activations;
    activations = 0;
    Interpreter::SetActivateFunction(+[] { ++activations; });
    front.Reply({{Pause(20), Command(Interpreter::DebugContinue)}});
    ASSERT_FALSE(Time::IsPaused());
    EXPECT_TRUE(Interpreter::ExecuteFile(path));
    EXPECT_TRUE(output.Contains("Executing file"));
    EXPECT_EQ(activations, 1);
    Interpreter::SetActivateFunction(nullptr);

    std::vector<std::string> stacks = front.Stacks();
    ASSERT_EQ(stacks.size(), 1u);
    const std::string& stack = stacks[0];
    EXPECT_EQ(CurrentLine(stack, 0), 10);
    EXPECT_EQ(Levels(stack), 1);
    EXPECT_EQ(stack.rfind("Level0 {\n\tsource: " + chunk + "\n", 0), 0u) << stack;
    std::vector<std::string> lines = Lines(stack);
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has("\t\tcount=3"));
    EXPECT_TRUE(has("\t\tlabel=\"a b\""));
    EXPECT_TRUE(has("\t\tlist={1=5}"));
    EXPECT_FALSE(has("\t\t_private=4"));
    EXPECT_EQ(stack.find("(*"), std::string::npos);
    // Stopped before line 10 ran, after line 9; the script then went on.
    EXPECT_TRUE(has("\tbefore=3"));
    EXPECT_EQ(stack.find("after="), std::string::npos);
    EXPECT_EQ(Number("after"), 4);
    EXPECT_TRUE(Bool("finished"));
    EXPECT_TRUE(Interpreter::IsConnected());
    {
        std::lock_guard<std::mutex> lock(front.mutex);
        EXPECT_EQ(front.badStacks, 0);
    }

    // The game clock stood still while the engine waited, and runs again.
    EXPECT_GT(pausedDelays.load(), 0);
    EXPECT_FALSE(Time::IsPaused());
    // A clock paused before the stop stays paused.
    Time::Pause();
    EXPECT_TRUE(Interpreter::ExecuteFile(path));
    EXPECT_EQ(front.Stacks().size(), 2u);
    EXPECT_TRUE(Time::IsPaused());
    Time::Resume();
}

TEST_F(DebuggerTest, StackTextLayout)
{
    std::string path = Write("layout.lua",
                             "score = 42\n"                          // 1
                             "config = {speed = 2}\n"                // 2
                             "function helper() end\n"               // 3
                             "local function inner(a, _skip)\n"      // 4
                             "  local text = \"two\\nlines\"\n"      // 5
                             "  for i = 1, 1 do\n"                   // 6
                             "    result = a\n"                      // 7
                             "  end\n"                               // 8
                             "end\n"                                 // 9
                             "inner(7, 8)\n");                       // 10
    std::string chunk = FileSystem::RealPath(path);
    Connect();
    Interpreter::AddBreakpoint(chunk, 6);
    EXPECT_TRUE(Interpreter::ExecuteFile(path));
    std::vector<std::string> stacks = front.Stacks();
    ASSERT_EQ(stacks.size(), 1u);

    std::vector<std::string> expected = {
        "Level1 {",
        "\tsource: " + chunk,
        "\tshort_src: *",
        "\tlinedefined: 0",
        "\tlastlinedefined: 0",
        "\twhat: main",
        "\tcurrentline: 10",
        "\tnamewhat: ",
        "\tnups: 0",
        "\tlocals {",
        "\t\tinner=[Function]",
        "\t}",
        "\tLevel0 {",
        "\t\tsource: " + chunk,
        "\t\tshort_src: *",
        "\t\tlinedefined: 4",
        "\t\tlastlinedefined: 9",
        "\t\twhat: Lua",
        "\t\tcurrentline: 7",
        "\t\tname: inner",
        "\t\tnamewhat: local",
        "\t\tnups: 0",
        "\t\tlocals {",
        "\t\t\ta=7",
        "\t\t\ttext=\"two lines\"",
        "\t\t\t(for index)=1",
        "\t\t\t(for limit)=1",
        "\t\t\t(for step)=1",
        "\t\t\ti=1",
        "\t\t}",
        "\t}",
        "",
        "\tGlobals {",
    };
    std::vector<std::string> lines = Lines(stacks[0]);
    ASSERT_GT(lines.size(), expected.size()) << stacks[0];
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(i);
        if (expected[i].size() > 1 && expected[i].back() == '*')
        {
            std::string prefix = expected[i].substr(0, expected[i].size() - 1) + "[string \"";
            EXPECT_EQ(lines[i].rfind(prefix, 0), 0u) << lines[i];
        }
        else
        {
            EXPECT_EQ(lines[i], expected[i]);
        }
    }
    // Globals in the table's order: values that are not functions and were
    // not there when the state was made; the text ends without a line feed.
    std::set<std::string> globals(lines.begin() + static_cast<long>(expected.size()), lines.end() - 1);
    EXPECT_EQ(globals, (std::set<std::string>{"\tscore=42", "\tconfig={speed=2}"}));
    EXPECT_EQ(lines.back(), "\t}}");
}

TEST_F(DebuggerTest, StepsFollowTheirModes)
{
    std::string path = Write("steps.lua",
                             "function f(a)\n"       // 1
                             "  local b = a * 2\n"   // 2
                             "  b = b + 1\n"         // 3
                             "  return b\n"          // 4
                             "end\n"                 // 5
                             "function g(c)\n"       // 6
                             "  local d = c + 10\n"  // 7
                             "  return d\n"          // 8
                             "end\n"                 // 9
                             "local x = 1\n"         // 10
                             "local y = f(x)\n"      // 11
                             "local w = y + 1\n"     // 12
                             "z = g(w)\n"            // 13
                             "done = true\n");       // 14
    std::string chunk = FileSystem::RealPath(path);
    Connect();
    front.Reply({{Command(Interpreter::DebugStepLine)},
                 {Command(Interpreter::DebugStepLine)},
                 {Command(Interpreter::DebugStepCall)},
                 {Command(Interpreter::DebugStepReturn)},
                 {Command(Interpreter::DebugContinue)}});
    Interpreter::AddBreakpoint(chunk, 9);
    EXPECT_TRUE(Interpreter::ExecuteFile(path));

    std::vector<std::string> stacks = front.Stacks();
    ASSERT_EQ(stacks.size(), 5u);
    // The breakpoint.
    EXPECT_EQ(Levels(stacks[0]), 1);
    EXPECT_EQ(CurrentLine(stacks[0], 0), 10);
    // A line step: the next line.
    EXPECT_EQ(Levels(stacks[1]), 1);
    EXPECT_EQ(CurrentLine(stacks[1], 0), 11);
    // A line step that enters another function stops at its first line.
    EXPECT_EQ(Levels(stacks[2]), 2);
    EXPECT_NE(stacks[2].find("\tname: f\n"), std::string::npos);
    EXPECT_EQ(CurrentLine(stacks[2], 0), 2);
    EXPECT_EQ(CurrentLine(stacks[2], 1), 11);
    // A call step passes the return of f and the lines of the main chunk
    // and stops when g is called.
    EXPECT_EQ(Levels(stacks[3]), 2);
    EXPECT_NE(stacks[3].find("\tname: g\n"), std::string::npos);
    EXPECT_EQ(CurrentLine(stacks[3], 1), 13);
    // A return step passes the lines of g and stops at its return.
    EXPECT_EQ(Levels(stacks[4]), 2);
    EXPECT_NE(stacks[4].find("\tname: g\n"), std::string::npos);
    EXPECT_EQ(CurrentLine(stacks[4], 0), 8);
    EXPECT_NE(stacks[4].find("\t\t\td=14\n"), std::string::npos);
    // Continue lets the script finish without another stop.
    EXPECT_EQ(Number("z"), 14);
    EXPECT_TRUE(Bool("done"));
}

TEST_F(DebuggerTest, BreakpointListsAreAppliedWholeOrNotAtAll)
{
    std::string path = Write("list.lua", "a = 1\nb = 2\nc = 3\nd = 4\ne = 5\nf = 6\ng = 7\n");
    std::string chunk = FileSystem::RealPath(path);
    Connect();

    Bytes valid = BreakpointList({{1, chunk, 6}});
    Bytes truncated = BreakpointList({{1, chunk, 5}, {1, chunk, 1}});
    truncated.resize(truncated.size() - 2);
    Bytes unterminated = {1, 0, 0, 0, 1, 0, 0, 0, 'x', 'y'};
    Bytes trailing = valid;
    trailing.push_back(9);
    std::vector<Packet> hostile = {
        // Added and removed again in one list: nothing is left.
        Breakpoints({{1, chunk, 4}, {0, chunk, 4}}),
        // Removing what is not there.
        Breakpoints({{0, chunk, 3}, {7, "nothing", 2}}),
        // No list, and lists that are short or malformed; the first entry of
        // a broken list is not applied either.
        Command(Interpreter::DebugSetBreakpoints),
        Raw(Interpreter::DebugSetBreakpoints, {1, 0}),
        Raw(Interpreter::DebugSetBreakpoints, {2, 0, 0, 0}),
        Raw(Interpreter::DebugSetBreakpoints, truncated),
        Raw(Interpreter::DebugSetBreakpoints, unterminated),
        Raw(Interpreter::DebugSetBreakpoints, trailing),
        Raw(Interpreter::DebugSetBreakpoints, {0xff, 0xff, 0xff, 0xff}),
        Raw(Interpreter::DebugSetBreakpoints, {0xff, 0xff, 0xff, 0x7f, 1, 0, 0, 0}),
        // Ids the debugger does not use, and the connection ids on the wire.
        Raw(5, {1, 2, 3}),
        Raw(-103, valid),
        Command(-1),
        Command(-2),
        Packet{{7, 0}, false},
    };
    Deliver(hostile, chunk);
    EXPECT_TRUE(Interpreter::IsConnected());
    for (int line = 1; line <= 8; ++line) EXPECT_FALSE(Interpreter::HasBreakpoint(chunk, line)) << line;

    const std::vector<std::string>& log = output.Lines();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Error: Ignored a breakpoint message without a breakpoint list."), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Error: Ignored a malformed breakpoint message."), 7);

    // The script runs through; then a good list still works.
    EXPECT_TRUE(Interpreter::ExecuteFile(path));
    EXPECT_TRUE(front.Stacks().empty());
    Deliver({Breakpoints({{1, chunk, 6}})}, chunk);
    EXPECT_TRUE(Interpreter::ExecuteFile(path));
    std::vector<std::string> stacks = front.Stacks();
    ASSERT_EQ(stacks.size(), 1u);
    EXPECT_EQ(CurrentLine(stacks[0], 0), 7);
}

TEST_F(DebuggerTest, PauseSendsTheStackAndWaits)
{
    Connect();
    // Between scripts there is no level: only the globals.
    front.Send(Command(Interpreter::DebugPause));
    ASSERT_TRUE(Pump([&] { return front.Stacks().size() == 1; }));
    EXPECT_EQ(front.Stacks()[0], "\n\tGlobals {\n\t}}");

    // While a script runs, the hook finds the pause within its poll interval.
    lua_register(Interpreter::L, "StacksSeen", &StacksSeen);
    std::string path = Write("busy.lua",
                             "local start = os.clock()\n"
                             "while StacksSeen() < 2 and os.clock() - start < 5 do end\n"
                             "seen = StacksSeen()\n");
    stacksSeen = 1;
    front.Send(Command(Interpreter::DebugPause));
    std::thread watcher([&] {
        if (front.WaitFor([&] { return front.stacks.size() >= 2; })) stacksSeen = 2;
    });
    EXPECT_TRUE(Interpreter::ExecuteFile(path));
    watcher.join();
    EXPECT_EQ(Number("seen"), 2);
    std::vector<std::string> stacks = front.Stacks();
    ASSERT_EQ(stacks.size(), 2u);
    EXPECT_NE(stacks[1].find("\twhat: main\n"), std::string::npos) << stacks[1];
}

TEST_F(DebuggerTest, APauseWhileStoppedWaitsForACommandOfItsOwn)
{
    std::string path = Write("nested.lua", "x = 1\ny = 2\nz = 3\n");
    std::string chunk = FileSystem::RealPath(path);
    Connect();
    // The continue ends the pause only; the stop itself still waits and
    // then takes the line step.
    front.Reply({{Command(Interpreter::DebugPause)},
                 {Command(Interpreter::DebugContinue), Pause(50), Command(Interpreter::DebugStepLine)}});
    Interpreter::AddBreakpoint(chunk, 0);
    EXPECT_TRUE(Interpreter::ExecuteFile(path));
    std::vector<std::string> stacks = front.Stacks();
    ASSERT_EQ(stacks.size(), 3u);
    EXPECT_EQ(CurrentLine(stacks[0], 0), 1);
    EXPECT_EQ(stacks[1], stacks[0]);
    EXPECT_EQ(CurrentLine(stacks[2], 0), 2);
    EXPECT_EQ(Number("z"), 3);
}

TEST_F(DebuggerTest, AWaitEndsWhenTheFrontEndHangsUp)
{
    std::string path = Write("hangup.lua", "x = 1\ny = 2\n");
    std::string chunk = FileSystem::RealPath(path);
    Connect();
    front.Reply({{Hangup()}});
    Interpreter::AddBreakpoint(chunk, 0);
    EXPECT_TRUE(Interpreter::ExecuteFile(path));
    EXPECT_EQ(front.Stacks().size(), 1u);
    EXPECT_FALSE(Interpreter::IsConnected());
    EXPECT_EQ(Number("y"), 2);

    // Without a debugger the breakpoint no longer waits for anything.
    EXPECT_TRUE(Interpreter::ExecuteFile(path));
    EXPECT_EQ(front.Stacks().size(), 1u);
}

TEST_F(DebuggerTest, ReconnectComesUpWhenTheHookPolls)
{
    Connect();
    ASSERT_TRUE(front.WaitFor([&] { return front.connects == 1; }));
    EXPECT_TRUE(Interpreter::Reconnect());
    EXPECT_FALSE(Interpreter::IsConnected());
    ASSERT_TRUE(Pump([] { return Interpreter::IsConnected(); }));
    EXPECT_TRUE(front.WaitFor([&] { return front.connects == 2; }));

    // The new connection carries stops.
    front.Send(Command(Interpreter::DebugPause));
    EXPECT_TRUE(Pump([&] { return front.Stacks().size() == 1; }));
}

TEST_F(DebuggerTest, BreakpointsFileLoadedAtStartTakesEffect)
{
    std::string path = Write("file.lua", "a = 1\nb = 2\nc = 3\nd = 4\ne = 5\nf = 6\n");
    std::string chunk = FileSystem::RealPath(path);
    // The empty piece between the commas is line 0, the script's first.
    std::string list = Write("breakpoints.txt", Shouted(chunk) + "\r\n0x2,, 4,\r\n" + chunk + "\n1\nno/such/script.lua\n");
    Connect();
    ASSERT_TRUE(Interpreter::LoadBreakpoints(list));
    EXPECT_TRUE(Interpreter::ExecuteFile(path));
    std::vector<std::string> stacks = front.Stacks();
    ASSERT_EQ(stacks.size(), 4u);
    EXPECT_EQ(CurrentLine(stacks[0], 0), 1);
    EXPECT_EQ(CurrentLine(stacks[1], 0), 2);
    EXPECT_EQ(CurrentLine(stacks[2], 0), 3);
    EXPECT_EQ(CurrentLine(stacks[3], 0), 5);
}

TEST_F(DebuggerTest, BreakpointsFilePiecesAreReadAsNumbersWhateverTheyHold)
{
    EXPECT_FALSE(Interpreter::LoadBreakpoints(Temp() + "/missing.txt"));
    // Each piece between commas is a 0-based line as String::Int reads it:
    // empty and non-numeric pieces are line 0, a number stops at the first
    // character that does not fit.
    struct Case
    {
        const char* numbers;
        std::set<int> lines;
    };
    const Case cases[] = {
        {"3,x", {3, 0}},
        {",,7", {0, 7}},
        {"0x1f, 4 ,-1", {31, 4, -1}},
        {"4 5", {4}},
        {"12abc,0x", {12, 0}},
        {"", {}},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.numbers);
        // A script of its own per case: breakpoints are never cleared.
        std::string chunk = FileSystem::RealPath(Write("case" + std::to_string(n++) + ".lua", "a = 1\n"));
        output.Clear();
        EXPECT_TRUE(Interpreter::LoadBreakpoints(Write("list.txt", chunk + "\n" + c.numbers + "\n")));
        EXPECT_TRUE(output.Lines().empty()) << output.Lines()[0];
        for (int line = -1; line <= 40; ++line)
            EXPECT_EQ(Interpreter::HasBreakpoint(chunk, line + 1), c.lines.count(line) == 1) << line;
    }
    // A key without numbers, and an empty file.
    std::string chunk = FileSystem::RealPath(Write("other.lua", "a = 1\n"));
    EXPECT_TRUE(Interpreter::LoadBreakpoints(Write("key.txt", chunk + "\n")));
    EXPECT_TRUE(Interpreter::LoadBreakpoints(Write("empty.txt", "")));
    EXPECT_FALSE(Interpreter::HasBreakpoint(chunk, 1));
}

TEST_F(DebuggerTest, StopSendsTheStackFromAnEngineCall)
{
    lua_register(Interpreter::L, "StopHere", &StopHere);
    Connect();
    output.Clear();
    EXPECT_TRUE(Interpreter::ExecuteString("local v = 3\nStopHere()\nafter = v\n"));
    std::vector<std::string> stacks = front.Stacks();
    ASSERT_EQ(stacks.size(), 1u);
    EXPECT_TRUE(output.Contains("Sending stack to debugger..."));
    EXPECT_EQ(Levels(stacks[0]), 2);
    EXPECT_EQ(stacks[0].find("Level1 {"), 0u);
    EXPECT_NE(stacks[0].find("\tLevel0 {\n\t\tsource: =[C]\n"), std::string::npos) << stacks[0];
    EXPECT_NE(stacks[0].find("\t\tv=3\n"), std::string::npos);
    EXPECT_EQ(Number("after"), 3);

    // Without a debugger, and outside script calls, nothing is sent or printed.
    ASSERT_TRUE(Interpreter::Disconnect(2000));
    output.Clear();
    EXPECT_TRUE(Interpreter::ExecuteString("StopHere()\n"));
    Debug::Stop("Outside.");
    EXPECT_FALSE(output.Contains("Sending stack"));
    EXPECT_EQ(front.Stacks().size(), 1u);
}

TEST_F(DebuggerTest, TheHookRunsOnlyWhileItHasWork)
{
    // Coroutines made before the hook is needed get it too, and lose it with
    // the main thread.
    ASSERT_TRUE(Interpreter::ExecuteString(
        "function Hooked() return debug.gethook() ~= nil end\n"
        "made = coroutine.create(function() while true do coroutine.yield(Hooked()) end end)\n"
        "wrapped = coroutine.wrap(function() while true do coroutine.yield(Hooked()) end end)\n"
        "function Check() local _, inside = coroutine.resume(made)\n"
        "  main, created, viaWrap = Hooked(), inside, wrapped() end\n"));
    auto check = [&](bool expected) {
        ASSERT_TRUE(Interpreter::ExecuteString("Check()"));
        EXPECT_EQ(Bool("main"), expected);
        EXPECT_EQ(Bool("created"), expected);
        EXPECT_EQ(Bool("viaWrap"), expected);
    };
    check(false);

    Interpreter::AddBreakpoint("/elsewhere.lua", 3);
    check(true);
    Interpreter::RemoveBreakpoint("/elsewhere.lua", 3);
    check(false);

    Connect();
    check(true);
    // A breakpoint stops inside a coroutine made while nothing was hooked.
    std::string path = Write("co.lua",
                             "function Body()\n"      // 1
                             "  coroutine.yield()\n"  // 2
                             "  reached = true\n"     // 3
                             "end\n");                // 4
    std::string chunk = FileSystem::RealPath(path);
    ASSERT_TRUE(Interpreter::Disconnect(2000));
    check(false);
    ASSERT_TRUE(Interpreter::ExecuteFile(path));
    ASSERT_TRUE(Interpreter::ExecuteString("late = coroutine.create(Body)\ncoroutine.resume(late)\n"));
    Connect();
    Interpreter::AddBreakpoint(chunk, 2);
    ASSERT_TRUE(Interpreter::ExecuteString("coroutine.resume(late)\n"));
    std::vector<std::string> stacks = front.Stacks();
    ASSERT_EQ(stacks.size(), 1u);
    EXPECT_EQ(CurrentLine(stacks[0], 0), 3);
    EXPECT_TRUE(Bool("reached"));
    Interpreter::RemoveBreakpoint(chunk, 2);
    ASSERT_TRUE(Interpreter::Disconnect(2000));
    check(false);

    // The replaced functions keep the library's argument checks.
    ASSERT_TRUE(Interpreter::ExecuteString(
        "okCreate, createError = pcall(coroutine.create, print)\n"
        "okWrap, wrapError = pcall(coroutine.wrap, 1)\n"));
    EXPECT_FALSE(Bool("okCreate"));
    EXPECT_FALSE(Bool("okWrap"));
    int s = Interpreter::GetStackSize();
    Interpreter::GetGlobal("createError");
    EXPECT_EQ(Interpreter::ToString(-1), "bad argument #1 to '?' (Lua function expected)");
    Interpreter::GetGlobal("wrapError");
    EXPECT_EQ(Interpreter::ToString(-1), "bad argument #1 to '?' (Lua function expected)");
    Interpreter::SetStackSize(s);
}

TEST_F(DebuggerTest, ABreakpointSetWhileIdleStopsTheNextShortScript)
{
    // A key press runs a one-line script; the front end sets a breakpoint
    // on it while no script runs. Scripts that ran long before have made the
    // hook read the clock seldom: the short script must still see the
    // breakpoint before its line runs.
    std::string path = Write("key.lua", "pressed = (pressed or 0) + 1\n");
    std::string chunk = FileSystem::RealPath(path);
    Connect();
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_TRUE(Interpreter::ExecuteString("local s = 0\nfor i = 1, 3000000 do\n  s = s + i\nend\n"));
        ASSERT_TRUE(Interpreter::ExecuteFile(path));
        EXPECT_EQ(front.Stacks().size(), static_cast<size_t>(round));

        front.Send(Breakpoints({{1, chunk, 0}}));
        // Longer than the poll interval, and time for the packet to arrive;
        // the engine does not serve the front end meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(Interpreter::HasBreakpoint(chunk, 1));
        ASSERT_TRUE(Interpreter::ExecuteFile(path));
        ASSERT_EQ(front.Stacks().size(), static_cast<size_t>(round + 1));
        EXPECT_EQ(CurrentLine(front.Stacks().back(), 0), 1);
        Interpreter::RemoveBreakpoint(chunk, 0);
    }
    EXPECT_EQ(Number("pressed"), 6);
}
