// The interpreter's functions as scripts see them: every call works on the
// stack frame of that call (the class table and the call's arguments),
// indices outside the frame and calls from coroutines are refused, Reset is
// refused, and the debugger receives the stack of a script stopped inside a
// bound function.

#include "scriptapi/LuaTesting.h"
#include "scripting/DebuggerTesting.h"

#include "foundation/Object.h"
#include "foundation/math/AABB.h"
#include "foundation/math/Mat3.h"
#include "foundation/math/Mat4.h"
#include "foundation/math/Vec2.h"
#include "foundation/math/Vec3.h"
#include "foundation/math/Vec4.h"


#include <string>
#include <unistd.h>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    using InterpreterScriptTest = LuaTest;
    using InterpreterScriptDeathTest = LuaTest;
}

// A colon call passes the class table first, so a call without arguments has a frame of one value,
// and the arguments follow from index 2. IsTable(-2) runs on {table, -2}: index -2 is the table,
// hence true, while IsTable(-1) looks at its own argument, a number, hence false.
TEST_F(InterpreterScriptTest, EachCallSeesOnlyItsOwnFrame)
{
    // A function that reads the top of the stack sees its own last argument: ToString(-1) answers
    // "-1", and IsString(-1) is true because Lua counts a number as convertible to a string.
    // SetField('k', 1) has the frame {table, 'k', 1}, so the top value 1 is stored under 'k' in
    // index 1, the class table itself, which the rawget confirms.
    ExpectLua({
        {"return Interpreter:GetStackSize()", "1"},
        {"return Interpreter:IsTable(), Interpreter:IsTable(1), Interpreter:IsTable(-2), Interpreter:IsTable(-1)",
         "true, true, true, false"},
        {"return Interpreter:IsString(), Interpreter:IsString(-1), Interpreter:ToString(-1)", "false, true, -1"},
        {"return Interpreter:ToBool(), Interpreter:IsBool(), Interpreter:IsFunction(), Interpreter:IsObject()",
         "true, false, false, false"},
        {"return Interpreter:ToObject()", "nil"},
        {"return Interpreter:GetGlobal('print')", "print"},
        {"return Interpreter:PushString('text')", "text"},
        {"return Interpreter:GetField('len')", "len"},
        // The pushes, pops and removals leave nothing a script can see.
        {"Interpreter:PushFloat(1.5) Interpreter:PushInt(2) Interpreter:PushBool(true) Interpreter:PushNull()\n"
         "Interpreter:NewTable() Interpreter:PushObject(nil) Interpreter:PushCObject(nil)\n"
         "Interpreter:PushValue(1) Interpreter:Pop() Interpreter:Pop(2) Interpreter:Remove(-1) Interpreter:GetTable(1)\n"
         "return Interpreter:GetStackSize()",
         "1"},
        {"Interpreter:SetStackSize(0) Interpreter:SetStackSize(2) return 'kept'", "kept"},
        // Assignments persist: the global takes the top value of the frame,
        // its own name.
        {"Interpreter:SetGlobal('x') return x", "x"},
        {"Interpreter:SetField('k', 1) return rawget(Interpreter, 'k')", "1"},
    });
}

TEST_F(InterpreterScriptTest, ScriptsAndFilesRunAndCompile)
{
    // The file counts its own runs. ExecuteFile runs it and EvaluateFile only compiles it, so
    // fromfile must be 1 after both rows; 2 would mean that evaluating had run the code.
    std::string good = Write("good.lua", "fromfile = (fromfile or 0) + 1\n");
    std::string bad = Write("bad.lua", "this is not lua\n");
    // The paths are known only at run time, so the scripts reach them through globals.
    Interpreter::PushString(good);
    Interpreter::SetGlobal("good");
    Interpreter::PushString(bad);
    Interpreter::SetGlobal("bad");
    // The rows depend on their order and on sharing one state: "return probe" reads what the row
    // before it assigned, and "return never" proves that the evaluated assignment did not happen.
    // On success and failure alike, the second result is the code or path that was passed in.
    ExpectLua({
        {"return Interpreter:ExecuteString('probe = 5')", "true, probe = 5"},
        {"return probe", "5"},
        {"return Interpreter:ExecuteString('(')", "false, ("},
        {"return Interpreter:ExecuteString('error(\"inner\")')", "false, error(\"inner\")"},
        {"return Interpreter:EvaluateString('never = 1')", "true, never = 1"},
        {"return never", "nil"},
        {"return Interpreter:EvaluateString('(')", "false, ("},
        {"return Interpreter:ExecuteFile(good)", "true, " + good},
        {"return Interpreter:EvaluateFile(good)", "true, " + good},
        {"return fromfile", "1"},
        {"return Interpreter:EvaluateFile(bad)", "false, " + bad},
        {"return Interpreter:EvaluateFile('no such file.lua')", "false, no such file.lua"},
        {"return Interpreter:ExecuteFile(bad)", "false, " + bad},
        // Calling a value of the frame (a number, or the class table) fails
        // like any call of a value that is no function.
        {"return Interpreter:Invoke(0, 0, 0)", "false"},
        {"return Interpreter:Invoke(3, 0, 0)", "false"},
    });
    // Run errors and compile errors are told apart by the start of the printed line. The two
    // prefixes exclude each other, since the fourth character is a space in one and a colon in the
    // other.
    int errors = 0, compiles = 0;
    for (const std::string& line : output.Lines())
    {
        errors += line.compare(0, 11, "Lua Error: ") == 0;
        compiles += line.compare(0, 4, "Lua:") == 0;
    }
    // "(" twice, error("inner"), bad.lua run once, and the two invokes.
    EXPECT_EQ(errors, 5);
    // Only the Evaluate functions report this way; the same bad code given to an Execute function
    // counts among the errors above. The missing file adds to neither count.
    EXPECT_EQ(compiles, 2) << "EvaluateString('(') and EvaluateFile(bad)";
    // With no arguments to pass on, Invoke(0, 0, 0) takes the top of its frame as the function,
    // and that is its own last argument, the number 0. Invoke(3, 0, 0) skips three values and
    // reaches the class table instead.
    EXPECT_TRUE(output.Contains("Lua Error: attempt to call a number value"));
}

TEST_F(InterpreterScriptTest, ValueArgumentsAndGarbageCollection)
{
    // The vector must be a global because each row is a script of its own. It serves both as the
    // right type for PushVec3 and as the wrong one for PushVec2.
    Interpreter::PushVec3(Vec3(1.0f, 2.0f, 3.0f));
    Interpreter::SetGlobal("v");
    ExpectLua({
        {"Interpreter:PushVec3(v) return Interpreter:GetStackSize()", "1"},
        {"return Interpreter:PushVec3(nil)", ArgumentError("PushVec3", 2, "nil", "value")},
        {"return Interpreter:PushVec2(v)", ArgumentError("PushVec2", 2, "Vec3", "const Vec2")},
        {"return Interpreter:PushAABB()", ArgumentError("PushAABB", 2, "[no object]", "const AABB")},
    });
    // Values nothing refers to are collected.
    int before = Object::CountLiveObjects();
    // Each event loses its last reference as soon as it is made, yet stays alive until the
    // collector runs. The count therefore rises by exactly ten first and falls back only after
    // CollectGarbage.
    ASSERT_EQ(Lua("for i = 1, 10 do Event(i) end"), "");
    EXPECT_EQ(Object::CountLiveObjects(), before + 10);
    EXPECT_EQ(Lua("Interpreter:CollectGarbage()"), "");
    EXPECT_EQ(Object::CountLiveObjects(), before);
}

// The accepted range follows from the size of the frame. Pop(3) has two values, the class table
// and the 3, so counts 0 to 2 pass; GetField('x', 4) has three, so 1 to 3 or -3 to -1 pass.
TEST_F(InterpreterScriptTest, IndicesOutsideTheFrameRaiseTheArgumentError)
{
    // Functions that consume values from the top exclude those slots. SetField('x', 3) has three
    // values and the top one is what gets assigned, leaving 1 to 2 or -3 to -2. GetTable keeps the
    // top for the key, so a frame of two leaves only the class table. SetTable needs a key and a
    // value above the table, so a frame of two has no valid index at all. Invoke(4, 0, 0) has four
    // values, one of them the function, hence at most three arguments.
    ExpectLua({
        {"Interpreter:Pop(3)", ArgumentError("Pop", 2, "number", "count from 0 to 2")},
        {"Interpreter:Pop(-1)", ArgumentError("Pop", 2, "number", "count from 0 to 2")},
        {"Interpreter:PushValue(3)", ArgumentError("PushValue", 2, "number", "stack index 1 to 2 or -2 to -1")},
        {"Interpreter:PushValue(0)", ArgumentError("PushValue", 2, "number", "stack index 1 to 2 or -2 to -1")},
        {"Interpreter:PushValue(-3)", ArgumentError("PushValue", 2, "number", "stack index 1 to 2 or -2 to -1")},
        // The globals and registry are no values of the frame.
        {"Interpreter:PushValue(-10002)", ArgumentError("PushValue", 2, "number", "stack index 1 to 2 or -2 to -1")},
        {"Interpreter:Remove(-10000)", ArgumentError("Remove", 2, "number", "stack index 1 to 2 or -2 to -1")},
        {"Interpreter:GetField('x', 4)", ArgumentError("GetField", 3, "number", "stack index 1 to 3 or -3 to -1")},
        {"Interpreter:SetField('x', -1)", ArgumentError("SetField", 3, "number", "stack index 1 to 2 or -3 to -2")},
        {"Interpreter:SetField('x', 3)", ArgumentError("SetField", 3, "number", "stack index 1 to 2 or -3 to -2")},
        {"Interpreter:SetField('x', -10002)",
         ArgumentError("SetField", 3, "number", "stack index 1 to 2 or -3 to -2")},
        // The defaults of the table functions reach below a small frame.
        {"Interpreter:SetTable()", ArgumentError("SetTable", 2, "[no object]", "stack index (the frame holds 1 value)")},
        {"Interpreter:SetTable(1)", ArgumentError("SetTable", 2, "number", "stack index (the frame holds 2 values)")},
        {"Interpreter:GetTable()", ArgumentError("GetTable", 2, "[no object]", "stack index (the frame holds 1 value)")},
        {"Interpreter:GetTable(-10002)", ArgumentError("GetTable", 2, "number", "stack index 1 to 1 or -2 to -2")},
        {"Interpreter:SetStackSize(-1)", ArgumentError("SetStackSize", 2, "number", "size of 0 or more")},
        {"Interpreter:Invoke(4, 0, 0)", ArgumentError("Invoke", 2, "number", "argument count from 0 to 3")},
        {"Interpreter:Invoke(-1, 0, 0)", ArgumentError("Invoke", 2, "number", "argument count from 0 to 3")},
        {"Interpreter:Invoke(0, -2, 0)", ArgumentError("Invoke", 3, "number", "result count of -1 or more")},
        // A handler of the frame is no function either: the call fails.
        {"return Interpreter:Invoke(0, 0, -4)", "false"},
        // The state is the one running this script.
        {"Interpreter:Reset()", "error: The script state cannot be reset from a script."},
        {"return pcall(Interpreter.Reset, Interpreter)",
         "false, The script state cannot be reset from a script."},
    });
    // Nothing was assigned or corrupted on the way.
    EXPECT_EQ(Lua("return rawget(_G, 'x'), Interpreter:GetStackSize(), type(Interpreter)"), "nil, 1, table");
    // Seen from C++, the refused calls have left no values behind on the main stack.
    EXPECT_EQ(Interpreter::GetStackSize(), 1);
}

// The typed values are globals because the coroutine compiles each call with loadstring, and a
// chunk compiled that way cannot see the locals around it.
TEST_F(InterpreterScriptTest, AStackFunctionCalledFromACoroutineIsRefused)
{
    Interpreter::PushVec2(Vec2());
    Interpreter::SetGlobal("v2");
    Interpreter::PushVec3(Vec3());
    Interpreter::SetGlobal("v3");
    Interpreter::PushVec4(Vec4());
    Interpreter::SetGlobal("v4");
    Interpreter::PushMat3(Mat3());
    Interpreter::SetGlobal("m3");
    Interpreter::PushMat4(Mat4());
    Interpreter::SetGlobal("m4");
    Interpreter::PushAABB(AABB());
    Interpreter::SetGlobal("box");
    // Every function that reads or changes the stack, with arguments that
    // would pass on the main thread.
    const std::string calls =
        "Pop(0) PushValue(1) Remove(1) GetStackSize() PushFloat(1) PushInt(1) SetStackSize(1) Invoke(0,0,0) "
        "GetField('a') SetField('a',1) SetTable(1) GetTable(1) GetGlobal('a') PushString('a') IsString() ToString(-1) "
        "PushObject(nil) PushCObject(nil) IsObject() ToObject() SetGlobal('a') IsFunction() IsTable() IsBool() "
        "ToBool() NewTable() PushVec2(v2) PushVec3(v3) PushVec4(v4) PushMat3(m3) PushMat4(m4) PushAABB(box) PushBool(true) "
        "PushNull() CheckError()";
    // The list is split at white space, so a call in it must not contain a space: "Invoke(0,0,0)"
    // is one entry. The name is the leading run of letters and digits, and the message is searched
    // as plain text, since its dots would otherwise be pattern characters. A call that passes, or
    // fails with another message, is listed in the result, so a failing test names it.
    std::string code = "local results = {}\n"
                       "local co = coroutine.create(function()\n"
                       "  for call in ([[" + calls + "]]):gmatch('%S+') do\n"
                       "    local name = call:match('^%w+')\n"
                       "    local ok, e = pcall(loadstring('return Interpreter:' .. call))\n"
                       "    local refused = not ok and e:find('Interpreter:' .. name .. ' works on the main script "
                       "thread and cannot be called from a coroutine.', 1, true)\n"
                       "    if not refused then results[#results + 1] = call .. ' ' .. tostring(e) end\n"
                       "  end\n"
                       "end)\n"
                       "assert(coroutine.resume(co))\n"
                       "return #results == 0 and 'all refused' or table.concat(results, '; ')";
    EXPECT_EQ(Lua(code), "all refused");
    // The functions that do not work on the stack run from a coroutine.
    EXPECT_EQ(Lua("return coroutine.wrap(function() return Interpreter:ExecuteString('fromco = 1'), fromco,"
                  " Interpreter:IsConnected() end)()"),
              "true, 1, false");
    // The six pushes were each taken off again by SetGlobal, and neither the refused calls nor the
    // allowed ones changed the main stack.
    EXPECT_EQ(Interpreter::GetStackSize(), 1);
}

// These errors cannot be caught by the script, unlike an index outside the frame. GoogleTest runs
// suites whose names end in "DeathTest" before the others, which is why this test has a suite name
// of its own for the same fixture.
TEST_F(InterpreterScriptDeathTest, EngineErrorsInsideAScriptCallEndTheProcess)
{
    struct Case
    {
        const char* code;
        // A regular expression matched against the error output of the dying process, hence the
        // escaped dots.
        const char* line;
    };
    // SetStackSize(3) asks for more than the two values in its frame. ToString() has only the
    // class table at index -1: the index is valid but the value is no string, which ends the
    // process, where a bad index would raise a Lua error.
    for (const Case& c : {Case{"Interpreter:SetStackSize(3)", "Error: Stack size error\\."},
                          Case{"Interpreter:CheckError()", "Error: Assert failed\\."},
                          Case{"Interpreter:Invoke(0, 0, 1)", "Error: Assert failed\\."},
                          Case{"Interpreter:Invoke(0, 0, -2^31)", "Error: Assert failed\\."},
                          Case{"Interpreter:ToString()", "Error: Lua index -1 is not a string\\."}})
    {
        // The statement runs in a child process, so each case can exit with code 1 while the loop
        // goes on.
        EXPECT_EXIT(ExecuteDying(c.code), ::testing::ExitedWithCode(1), c.line)
            << c.code;
    }
}

TEST_F(InterpreterScriptTest, TheDebuggerConnectionWithoutADebugger)
{
    // Disconnecting without a connection still answers true. A wrong argument is reported as if
    // Connect took none, even where the host is a proper string and only the port is wrong.
    ExpectLua({
        {"return Interpreter:IsConnected(), Interpreter:Disconnect(), Interpreter:Disconnect(0)", "false, true, true"},
        {"return Interpreter:Connect({})", ArgumentError("Connect", 2, "table", "[no object]")},
        {"return Interpreter:Connect('127.0.0.1', 'port')", ArgumentError("Connect", 2, "string", "[no object]")},
        {"return Interpreter.Connect()", ArgumentError("Connect", 1, "[no object]", "Interpreter")},
    });
}

TEST_F(InterpreterScriptTest, TheDebuggerReceivesTheStackOfAScriptStoppedInABoundFunction)
{
    FrontEnd front;
    // The port goes into the script below, and nothing after this can work without it.
    ASSERT_NE(front.Port(), 0);
    EXPECT_EQ(Lua("local ok, host = Interpreter:Connect('127.0.0.1', " + std::to_string(front.Port()) +
                  ", 3000) return ok, host, Interpreter:IsConnected()"),
              "true, 127.0.0.1, true");

    // A script run as the engine runs scripts stops in Debug:Stop.
    ASSERT_TRUE(Interpreter::ExecuteString("local function probe(event, label)\n"
                                           "  Debug:Stop('look')\n"
                                           "end\n"
                                           "stopped = 'yes'\n"
                                           "probe(Event(Event.KeyDown, nil, Key.A, 1.5, -2.5, 3), 'bound')\n"
                                           "after = 'ran on'\n"));
    // The call to Debug:Stop sends the stack, and the script then goes on to its last line, as the
    // global "after" shows.
    EXPECT_TRUE(output.Contains("Sending stack to debugger..."));
    EXPECT_EQ(Lua("return after"), "ran on");
    std::vector<std::string> stacks = front.Stacks();
    ASSERT_EQ(stacks.size(), 1u);
    const std::string& stack = stacks[0];

    // Outermost first: the chunk, the script function with its locals (the
    // event shown by its debug text), and the bound function itself.
    size_t chunk = stack.find("Level2 {\n\tsource: \n\tshort_src: [string \"\"]");
    // Each level is indented one tab deeper than its caller, so the leading tabs belong to the
    // search text.
    size_t probe = stack.find("\tLevel1 {\n");
    size_t bound = stack.find("\t\tLevel0 {\n");
    // All three positions must be found before they are used to cut the text: substr throws when
    // it starts at npos.
    ASSERT_NE(chunk, std::string::npos) << stack;
    ASSERT_NE(probe, std::string::npos) << stack;
    ASSERT_NE(bound, std::string::npos) << stack;
    EXPECT_LT(chunk, probe);
    EXPECT_LT(probe, bound);
    // Cutting out one level makes sure that the names below are found in that function's entry and
    // not elsewhere in the stack.
    std::string probeLevel = stack.substr(probe, bound - probe);
    EXPECT_NE(probeLevel.find("\t\tname: probe\n"), std::string::npos) << probeLevel;
    // The event's numbers appear truncated toward zero: 1.5 gives 1 and -2.5 gives -2, where
    // rounding down would give -3. The nil source shows as a zero address.
    EXPECT_NE(probeLevel.find("\t\t\tevent={id=8,source=0x00000000,data=65,x=1,y=-2,z=3}\n"), std::string::npos)
        << probeLevel;
    EXPECT_NE(probeLevel.find("\t\t\tlabel=\"bound\"\n"), std::string::npos) << probeLevel;
    std::string boundLevel = stack.substr(bound);
    EXPECT_NE(boundLevel.find("\t\t\twhat: C\n"), std::string::npos) << boundLevel;
    EXPECT_NE(boundLevel.find("\t\t\tname: Stop\n"), std::string::npos) << boundLevel;
    // Lua takes the name and its kind from the calling code, so "method" comes from the colon in
    // Debug:Stop.
    EXPECT_NE(boundLevel.find("\t\t\tnamewhat: method\n"), std::string::npos) << boundLevel;
    EXPECT_NE(stack.find("\tGlobals {\n"), std::string::npos);
    // The script assigns this global before it calls probe, so it is already set when the stack is
    // sent.
    EXPECT_NE(stack.find("stopped=\"yes\""), std::string::npos) << stack;

    EXPECT_EQ(Lua("return Interpreter:Disconnect(2000), Interpreter:IsConnected()"), "true, false");
}
