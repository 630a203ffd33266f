/*
 * Drives the Interpreter against a live Lua state and checks results, printed lines and stack size
 * together. The tests share that state through Interpreter::L and start from a stack of size 1,
 * with the error handler at index 1, which is why they cut the stack back to 1 after leaving
 * values on it. Values travel by push, then a global, field or call, and come back through the To
 * functions or through small scripts that assert. Script errors become lines in output, which is
 * cleared between steps, while misuse from the C++ side throws RuntimeError. The later tests
 * follow the lifetime of objects and copies across the two sides.
 */
#include "scripting/ScriptTest.h"

#include "foundation/Debug.h"
#include "foundation/Object.h"
#include "foundation/RuntimeError.h"
#include "foundation/System.h"
#include "foundation/math/AABB.h"
#include "foundation/math/Mat3.h"
#include "foundation/math/Mat4.h"
#include "foundation/math/Vec2.h"
#include "foundation/math/Vec3.h"
#include "foundation/math/Vec4.h"
#include "scripting/Interpreter.h"

#include "lua.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using namespace Quorvane;
using Quorvane::Testing::ScriptTest;
using InterpreterTest = ScriptTest;

namespace
{
    // Calls the global function name through the engine's call protocol with
    // one number argument; the stack size afterwards must equal the size
    // before.
    bool CallGlobal(const std::string& name, float argument)
    {
        // The size is remembered before the handler is pushed, because a call removes the function
        // and its arguments but leaves the handler on the stack.
        int s = Interpreter::GetStackSize();
        Interpreter::GetGlobal("LuaErrorHandler");
        int h = Interpreter::GetStackSize();
        Interpreter::GetGlobal(name);
        bool called = false;
        // An unknown name pushes a value that is no function. Nothing is called or printed then,
        // and the result is false, the same as for a call that failed.
        if (Interpreter::IsFunction(-1))
        {
            Interpreter::PushFloat(argument);
            // The handler position is counted from the top. From a stack of 1, the handler lands
            // at 2, the function at 3 and the argument at 4, so the index is -(4 - 2 + 1) = -3,
            // which is slot 2 again. The formula holds for any number of arguments, as long as it
            // is evaluated after the last push.
            called = Interpreter::Invoke(1, 0, -(Interpreter::GetStackSize() - h + 1));
        }
        Interpreter::SetStackSize(s);
        return called;
    }

    // Lives outside the test because a C function registered with Lua has no place for captured
    // variables.
    bool sawInvoking = false;
    // Copies the flag while the call is still under way; reading it after Invoke returned could
    // not show that it had been set. Returning 0 tells Lua that there are no results.
    int CheckInvoking(lua_State*)
    {
        sawInvoking = Interpreter::invoking;
        return 0;
    }

    // An object whose debug text is an engine runtime error.
    class BrokenDebug : public Object
    {
    public:
        std::string Debug() override { Quorvane::Debug::Error("Broken debug text."); }
    };

    class Described : public Object
    {
    public:
        std::string Debug() override { return "{x=1}"; }
    };
}

TEST_F(InterpreterTest, ResetPrintsItsLinesAndLeavesTheHandlerAtTheBottom)
{
    Interpreter::Reset();
    ASSERT_GE(output.Lines().size(), 2u);
    EXPECT_EQ(output.Lines()[0], "Initializing Lua...");
    EXPECT_EQ(output.Lines()[1], "Executing file \"" + FileSystem::RealPath(QUORVANE_ASSETS_DIR) + "/Scripts/Error.lua\"");
    EXPECT_EQ(Interpreter::GetStackSize(), 1);
    EXPECT_TRUE(Interpreter::IsFunction(1));
    EXPECT_EQ(Interpreter::CheckError(), -1);

    // The snapshot of globals taken after the libraries and the interface.
    for (const char* name : {"print", "string", "Object", "dofile", "require", "tolua", "componenttable", "Shader"})
        EXPECT_TRUE(Interpreter::IsProtectedGlobal(name)) << name;
    // The handler is usable by now but is not part of the snapshot, so it is defined after the
    // snapshot was taken.
    EXPECT_FALSE(Interpreter::IsProtectedGlobal("LuaErrorHandler"));
    for (const char* table : {"componenttable", "scriptbasetable", "entityscripttable"})
    {
        Interpreter::GetGlobal(table);
        EXPECT_TRUE(Interpreter::IsTable(-1)) << table;
        Interpreter::Pop();
    }
}

TEST_F(InterpreterTest, ResetWithoutTheErrorScriptFails)
{
    // The error script is looked up from the working folder, and Temp() has no Scripts folder in
    // this test, so Reset cannot load it.
    ASSERT_EQ(chdir(Temp().c_str()), 0);
    try
    {
        Interpreter::Reset();
        FAIL() << "Reset succeeded without Scripts/Error.lua";
    }
    catch (const RuntimeError& e)
    {
        // The exception carries just the failed assertion. The reason, the file that could not be
        // read, is printed as a line of its own and checked below.
        EXPECT_STREQ(e.what(), "Error: Assert failed.");
    }
    EXPECT_TRUE(output.Contains("Error: Failed to read file \"" + Temp() + "/Scripts/Error.lua\"."));
}

TEST_F(InterpreterTest, CollectorsRunningScriptsDuringResetBuildNoState)
{
    // While the old state closes, a collector that runs a script must not
    // build a state of its own: the reset would overwrite and leak it.
    for (const char* call : {"dofile'Scripts/Error.lua'", "require'Scripts/Error.lua'"})
    {
        SCOPED_TRACE(call);
        // newproxy(true) makes a userdata with a metatable of its own, whose __gc runs at the
        // latest when the state closes. The global p keeps it alive until then, so the collector
        // fires in the middle of Reset.
        ASSERT_TRUE(Interpreter::ExecuteString(std::string("p = newproxy(true) getmetatable(p).__gc = function() ") +
                                               call + " end"));
        output.Clear();
        Interpreter::Reset();
        int made = 0;
        // A match adds 1 and any other line adds 0. Reset itself accounts for one such line; a
        // second would come from a state built by the collector's script.
        for (const std::string& line : output.Lines()) made += line == "Initializing Lua...";
        EXPECT_EQ(made, 1);
        EXPECT_EQ(Interpreter::GetStackSize(), 1);
        // The global was set in the old state, so its absence shows that Interpreter::L now refers
        // to a fresh one.
        EXPECT_EQ(Text("p"), "<none>");
        EXPECT_TRUE(Interpreter::ExecuteString("x = 2"));
        EXPECT_EQ(Number("x"), 2);
    }
}

TEST_F(InterpreterTest, ReportErrorJoinsTrimmedLines)
{
    struct Case
    {
        const char* script; // pushes the error value
        const char* line;
    };
    // Each line is trimmed and the lines are joined with '|', so an empty line in the middle
    // leaves two bars in a row: "  a  \n\n  b " becomes "a||b". A leading line break leaves no
    // bar. For tables, __tostring supplies the text, and when it raises an error itself, a fixed
    // text takes its place.
    const Case cases[] = {
        {"return 'a\\nb'", "Lua Error: a|b"},
        {"return '  a  \\n\\n  b '", "Lua Error: a||b"},
        {"return '\\na'", "Lua Error: a"},
        {"return 12", "Lua Error: 12"},
        {"return setmetatable({}, {__tostring = function() return 'custom\\ntext' end})", "Lua Error: custom|text"},
        {"return setmetatable({}, {__tostring = function() error('no') end})", "Lua Error: (error object is a table value)"},
        {"return nil", "Lua Error: nil"},
        {"return true", "Lua Error: true"},
    };
    lua_State* L = Interpreter::L;
    for (const Case& c : cases)
    {
        output.Clear();
        // The chunk is compiled and called directly, so that its single result lies on top of the
        // stack where ReportError expects the error value. No error is actually raised.
        ASSERT_EQ(luaL_loadstring(L, c.script), 0);
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
        Interpreter::ReportError();
        EXPECT_EQ(output.Lines(), std::vector<std::string>{c.line}) << c.script;
        // Slot 1 is the handler and slot 2 the message. The caller has to remove it, as the next
        // line does.
        EXPECT_EQ(Interpreter::GetStackSize(), 2) << "the message stays for the caller";
        Interpreter::SetStackSize(1);
    }

    // A table error value through the library's own ending of a string run.
    output.Clear();
    EXPECT_FALSE(Interpreter::ExecuteString("error({})"));
    ASSERT_EQ(output.Lines().size(), 1u);
    // The address differs from run to run, so only the start is compared: rfind with position 0
    // can match nowhere but at the beginning.
    EXPECT_EQ(output.Lines()[0].rfind("Lua Error: table: 0x", 0), 0u) << output.Lines()[0];
}

TEST_F(InterpreterTest, AnErrorOfAMillionLinesIsReportedAsOneLine)
{
    // Its report splits the message into lines: once a matter of minutes.
    EXPECT_FALSE(Interpreter::ExecuteString("error('a' .. ('\\n'):rep(1e6) .. 'b', 0)"));
    // The 1,000,000 line breaks between the two letters separate 1,000,001 lines, and joining
    // those takes exactly 1,000,000 bars. Work that grew with the square of the line count would
    // show here as a very long run.
    EXPECT_EQ(output.Lines(), std::vector<std::string>{"Lua Error: a" + std::string(1000000, '|') + "b"});
}

TEST_F(InterpreterTest, ExecuteStringRunsAndReportsErrors)
{
    EXPECT_TRUE(Interpreter::ExecuteString("answer = 6 * 7"));
    EXPECT_EQ(Number("answer"), 42);
    EXPECT_TRUE(output.Lines().empty());

    // The doubled backslash reaches Lua as the escape for a line break, and level 0 suppresses the
    // position, so the whole printed line can be compared.
    EXPECT_FALSE(Interpreter::ExecuteString("error('a\\nb', 0)"));
    EXPECT_EQ(output.Lines(), std::vector<std::string>{"Lua Error: a|b"});

    output.Clear();
    EXPECT_FALSE(Interpreter::ExecuteString("x = = 1"));
    ASSERT_EQ(output.Lines().size(), 1u);
    EXPECT_EQ(output.Lines()[0].rfind("Lua Error: [string \"\"]:1:", 0), 0u) << output.Lines()[0];
    EXPECT_EQ(Interpreter::GetStackSize(), 1);
}

TEST_F(InterpreterTest, EvaluateOnlyCompiles)
{
    EXPECT_TRUE(Interpreter::EvaluateString("evaluated = 1"));
    // The assignment is valid code but must not have happened: a chunk that was only compiled
    // leaves no trace in the globals.
    EXPECT_EQ(Text("evaluated"), "<none>");
    EXPECT_TRUE(output.Lines().empty());

    EXPECT_FALSE(Interpreter::EvaluateString("x = = 1"));
    ASSERT_EQ(output.Lines().size(), 1u);
    // Errors found by Evaluate are printed with "Lua:" in front, not with the "Lua Error: " used
    // when a script is executed.
    EXPECT_EQ(output.Lines()[0].rfind("Lua:[string \"\"]:1:", 0), 0u) << output.Lines()[0];
    EXPECT_EQ(Interpreter::GetStackSize(), 1);

    output.Clear();
    // A missing file gives false without any line, so a caller who wants a message has to print
    // one.
    EXPECT_FALSE(Interpreter::EvaluateFile(Temp() + "/missing.lua"));
    EXPECT_TRUE(output.Lines().empty());
    EXPECT_TRUE(Interpreter::EvaluateFile(Write("ok.lua", "local a = 1")));
}

TEST_F(InterpreterTest, InvokeKeepsTheStackBalanced)
{
    ASSERT_TRUE(Interpreter::ExecuteString(
        "function Add(x) total = (total or 0) + x end\n"
        "function Fails(x) error('failed with ' .. x) end"));

    // The call has no results, so its effect is read back from a global afterwards.
    EXPECT_TRUE(CallGlobal("Add", 2));
    EXPECT_EQ(Interpreter::GetStackSize(), 1);
    EXPECT_EQ(Number("total"), 2);

    output.Clear();
    EXPECT_FALSE(CallGlobal("Fails", 3));
    EXPECT_EQ(Interpreter::GetStackSize(), 1);
    ASSERT_FALSE(output.Lines().empty());
    // Through the handler: the message, then the stack.
    EXPECT_EQ(output.Lines().size(), 1u);
    // The handler appends the traceback to the message, and joining the lines turns the break
    // between them into '|'. error puts a position before the text, which is why this searches
    // inside the line and does not compare its start.
    EXPECT_NE(output.Lines()[0].find("failed with 3|stack traceback:"), std::string::npos) << output.Lines()[0];

    output.Clear();
    // CallGlobal finds no function under this name and never reaches Invoke, so there is neither
    // an error line nor a value left behind.
    EXPECT_FALSE(CallGlobal("Missing", 1));
    EXPECT_EQ(Interpreter::GetStackSize(), 1);
    EXPECT_TRUE(output.Lines().empty());

    // Non-string error values through the handler.
    ASSERT_TRUE(Interpreter::ExecuteString("function Throws() error({}) end"));
    output.Clear();
    EXPECT_FALSE(CallGlobal("Throws", 0));
    ASSERT_EQ(output.Lines().size(), 1u);
    EXPECT_EQ(output.Lines()[0].rfind("Lua Error: table: 0x", 0), 0u) << output.Lines()[0];
    EXPECT_EQ(Interpreter::GetStackSize(), 1);
}

TEST_F(InterpreterTest, InvokeReturnsResultsAndNests)
{
    lua_State* L = Interpreter::L;
    lua_register(L, "CheckInvoking", &CheckInvoking);
    ASSERT_TRUE(Interpreter::ExecuteString("function Twice(x) CheckInvoking() return x * 2, 'done' end"));

    EXPECT_FALSE(Interpreter::invoking);
    Interpreter::GetGlobal("Twice");
    Interpreter::PushInt(21);
    // One argument, two results, and 0 for no handler. On success the function and its argument
    // are gone and the results lie in their place, in order, with the last one on top.
    ASSERT_TRUE(Interpreter::Invoke(1, 2, 0));
    EXPECT_TRUE(sawInvoking);
    EXPECT_FALSE(Interpreter::invoking);
    // The first result is a number; ToString accepts it and gives its text.
    EXPECT_EQ(Interpreter::ToString(-2), "42");
    EXPECT_EQ(Interpreter::ToString(-1), "done");
    Interpreter::SetStackSize(1);

    // A handler index above the function, or a handler that is no function,
    // is refused before anything runs.
    Interpreter::GetGlobal("Twice");
    Interpreter::PushInt(1);
    // The slots are 1 for the handler left by Reset, 2 for Twice and 3 for its argument. Index 3
    // therefore names the argument and index 2 the called function itself, and neither lies below
    // the function. The third call asks for five arguments when the stack has three values in all.
    EXPECT_THROW(Interpreter::Invoke(1, 0, 3), RuntimeError);
    EXPECT_THROW(Interpreter::Invoke(1, 0, 2), RuntimeError);
    EXPECT_THROW(Interpreter::Invoke(5, 0, 0), RuntimeError);
    EXPECT_FALSE(Interpreter::invoking);
    Interpreter::SetStackSize(1);
}

TEST_F(InterpreterTest, CallProtocolOnAnObjectsScriptTable)
{
    Described object;
    ASSERT_TRUE(Interpreter::ExecuteString(
        "Door = {}\n"
        "function Door:Open(amount) self.opened = (self.opened or 0) + amount end\n"
        "function Attach(entity) componenttable[entity] = setmetatable({entity = entity}, {__index = Door}) end"));
    // Attach stores a table for the object in componenttable, with the object's script value as
    // the key. Methods are found through __index, while fields such as opened are written to the
    // instance.
    Interpreter::GetGlobal("Attach");
    Interpreter::PushObject(&object);
    ASSERT_TRUE(Interpreter::Invoke(1, 0, 0));

    for (int round = 0; round < 2; ++round)
    {
        int s = Interpreter::GetStackSize();
        Interpreter::GetGlobal("LuaErrorHandler");
        int h = Interpreter::GetStackSize();
        Interpreter::GetGlobal("componenttable");
        // Pushes the object as the lookup key. The argument false leaves ownership with C++, which
        // matters here because the object is a local variable.
        object.PushToScript(false);
        // The key on top is replaced by the value found, so the component's table now lies above
        // componenttable.
        Interpreter::GetTable(-2);
        Interpreter::GetField("Open", -1);
        ASSERT_TRUE(Interpreter::IsFunction(-1));
        // Copies the component's table above the function as the first argument, which the colon
        // syntax of Door:Open receives as self.
        Interpreter::PushValue(-2);
        Interpreter::PushFloat(1.5f);
        // With the handler at 2, componenttable at 3, the component at 4, Open at 5 and two
        // arguments at 6 and 7, the index is -(7 - 2 + 1) = -6, which is slot 2. Counting both
        // arguments is essential, self included.
        EXPECT_TRUE(Interpreter::Invoke(2, 0, -(Interpreter::GetStackSize() - h + 1)));
        Interpreter::SetStackSize(s);
        EXPECT_EQ(Interpreter::GetStackSize(), 1);
    }
    ASSERT_TRUE(Interpreter::ExecuteString("opened = componenttable[next(componenttable)].opened"));
    // Two rounds of 1.5 add up to 3, so both calls reached the same component table.
    EXPECT_EQ(Number("opened"), 3);
    // Drops the script's hold on the object and collects at once, while the local object still
    // exists.
    Interpreter::ExecuteString("componenttable = {}");
    Interpreter::CollectGarbage();
}

TEST_F(InterpreterTest, ValueToTextTexts)
{
    ASSERT_TRUE(Interpreter::ExecuteString(
        "values = {\n"
        "  '12', 12.5, 'a\\nb', {1, 2}, {a = {b = 1}}, print, function() end, coroutine.create(function() end), true,\n"
        "  io.stdout, ' 0x10 '\n"
        "}"));
    struct Case
    {
        // Position in the values table above; a position without an entry yields nil.
        int slot;
        // Number of table levels that are written out. A table met at depth 0 appears as "{}"
        // whatever it contains.
        int depth;
        // Puts quotes around strings and turns line breaks into spaces. Strings that read as
        // numbers stay without quotes.
        bool quote;
        const char* text;
    };
    // The nested table shows how depth counts down: {a = {b = 1}} gives "{a={b=1}}" at depth 2 and
    // "{a={}}" at depth 1. Slot 11 is a string, yet it is converted as a number: 0x10 with blanks
    // around it comes out as 16.
    const Case cases[] = {
        {1, 0, true, "12"},
        {2, 0, false, "12.5"},
        {3, 0, true, "\"a b\""},
        {3, 0, false, "a\nb"},
        {4, 1, false, "{1=1,2=2}"},
        {4, 0, false, "{}"},
        {5, 2, false, "{a={b=1}}"},
        {5, 1, false, "{a={}}"},
        {6, 0, false, "[CFunction]"},
        {7, 0, false, "[Function]"},
        {8, 0, false, "[Thread]"},
        {9, 0, false, "true"},
        {10, 0, false, "<userdata>"},
        {11, 0, true, "16"},
        {99, 0, false, "nil"},
    };
    for (const Case& c : cases)
    {
        Interpreter::GetGlobal("values");
        Interpreter::PushInt(c.slot);
        Interpreter::GetTable(-2);
        EXPECT_EQ(Interpreter::ValueToText(-1, c.depth, c.quote), c.text) << "slot " << c.slot;
        // The handler, the values table and the entry: building the text, nested tables included,
        // must leave no key or value behind.
        EXPECT_EQ(Interpreter::GetStackSize(), 3);
        Interpreter::SetStackSize(1);
    }

    Interpreter::PushCObject(&output);
    EXPECT_EQ(Interpreter::ValueToText(-1, 0, false), "[LightUserData]");
    Interpreter::Pop();

    Described object;
    Interpreter::PushObject(&object);
    // At depth 0 an object is shown by its address; from depth 1 its own Debug text is used, as
    // the next check shows.
    EXPECT_EQ(Interpreter::ValueToText(-1, 0, false), Object::GetAddress(&object));
    EXPECT_EQ(Interpreter::ValueToText(-1, 1, false), "{x=1}");
    Interpreter::Pop();
    EXPECT_EQ(Interpreter::ValueToText(5, 0, false), "(?)") << "no value there";
}

TEST_F(InterpreterTest, StackFunctions)
{
    // Growing the stack through SetStackSize is an error and changes nothing.
    try
    {
        // The stack holds 1 value, so 3 would mean inventing two. The function can only cut the
        // stack down or keep its size.
        Interpreter::SetStackSize(3);
        FAIL();
    }
    catch (const RuntimeError& e)
    {
        EXPECT_STREQ(e.what(), "Error: Stack size error.");
    }
    EXPECT_EQ(Interpreter::GetStackSize(), 1);

    Interpreter::PushNull();
    try
    {
        Interpreter::ToString(-1);
        FAIL();
    }
    catch (const RuntimeError& e)
    {
        EXPECT_STREQ(e.what(), "Error: Lua index -1 is not a string.");
    }
    Interpreter::Pop();

    // Integers go in exactly, also above 2^24.
    lua_State* L = Interpreter::L;
    // 16777217 is 2^24 + 1, the first positive integer a float cannot hold: a detour through float
    // would turn it into 16777216. A double holds every value of a 32-bit int, so the comparison
    // is exact.
    for (int value : {16777217, INT_MAX, INT_MIN, -16777217})
    {
        Interpreter::PushInt(value);
        EXPECT_EQ(lua_tonumber(L, -1), static_cast<double>(value));
        Interpreter::Pop();
    }

    Interpreter::PushFloat(0.5f);
    // Lua treats numbers as convertible to strings, so IsString is true here and ToString gives
    // "0.5".
    EXPECT_TRUE(Interpreter::IsString(-1));
    EXPECT_EQ(Interpreter::ToString(), "0.5");
    Interpreter::PushBool(false);
    EXPECT_TRUE(Interpreter::IsBool());
    EXPECT_FALSE(Interpreter::ToBool());
    // Slot 2 holds the number 0.5, and in Lua every value except nil and false counts as true,
    // zero included.
    EXPECT_TRUE(Interpreter::ToBool(-2));
    EXPECT_FALSE(Interpreter::ToBool(9)) << "absent";
    // The length is given explicitly because the text contains a zero byte, at which a plain C
    // string would end.
    Interpreter::PushString(std::string("a\0b", 3));
    EXPECT_EQ(Interpreter::ToString(), std::string("a\0b", 3));
    Interpreter::PushValue(-3);
    EXPECT_EQ(Interpreter::ToString(), "0.5");
    // The stack is handler, 0.5, false, "a\0b", 0.5. Index -3 is slot 3, so the boolean goes and
    // the two values above it move down, leaving four.
    Interpreter::Remove(-3);
    EXPECT_EQ(Interpreter::GetStackSize(), 4);
    EXPECT_TRUE(Interpreter::IsString(-2));
    Interpreter::SetStackSize(1);

    // Tables and fields.
    Interpreter::NewTable();
    Interpreter::PushString("key");
    Interpreter::PushInt(5);
    // The table lies below the key and the value, hence -3. Both are taken off, so the table is on
    // top again for the next step.
    Interpreter::SetTable(-3);
    Interpreter::PushString("text");
    Interpreter::SetField("name", -2);
    Interpreter::GetField("key", -1);
    EXPECT_EQ(Interpreter::ToString(), "5");
    Interpreter::Pop();
    Interpreter::PushString("name");
    Interpreter::GetTable(-2);
    EXPECT_EQ(Interpreter::ToString(), "text");
    Interpreter::Pop();
    // Takes the table off the stack; from here on it is reachable only through the global name.
    Interpreter::SetGlobal("made");
    EXPECT_TRUE(Interpreter::ExecuteString("assert(made.key == 5 and made.name == 'text')"));
    Interpreter::GetGlobal("made");
    EXPECT_TRUE(Interpreter::IsTable());
    EXPECT_FALSE(Interpreter::IsFunction());
    EXPECT_FALSE(Interpreter::IsObject());
    Interpreter::SetStackSize(1);

    // Indices outside the stack are refused before the script library sees them.
    EXPECT_THROW(Interpreter::Pop(2), RuntimeError);
    EXPECT_THROW(Interpreter::PushValue(7), RuntimeError);
    EXPECT_THROW(Interpreter::Remove(-4), RuntimeError);
    EXPECT_THROW(Interpreter::GetField("x", 3), RuntimeError);
    EXPECT_THROW(Interpreter::SetTable(), RuntimeError);
    EXPECT_FALSE(Interpreter::IsString(5));
    EXPECT_FALSE(Interpreter::IsTable(-8));
    EXPECT_EQ(Interpreter::ToObject(4), nullptr);
    EXPECT_EQ(Interpreter::GetStackSize(), 1);
}

// Access to globals and fields can run script code through metamethods. Since this happens outside
// any script call, an error there must be caught by the access itself, or it would end in Lua's
// panic function.
TEST_F(InterpreterTest, TableAccessRunsMetamethodsProtected)
{
    // A strict globals table: reading an unknown global is a script error.
    ASSERT_TRUE(Interpreter::ExecuteString(
        "setmetatable(_G, {__index = function(t, k) error('undefined global ' .. k, 2) end,\n"
        "                  __newindex = function(t, k, v) rawset(t, k, v * 10) end})"));
    output.Clear();
    Interpreter::GetGlobal("Undefined");
    // A failed read still pushes one value, nil, so callers can pop or cut the stack just as after
    // a success.
    EXPECT_EQ(Interpreter::GetStackSize(), 2);
    EXPECT_FALSE(Interpreter::ToBool());
    EXPECT_EQ(output.Lines().size(), 1u);
    EXPECT_TRUE(output.Contains("Lua Error: undefined global Undefined"));
    Interpreter::Pop();

    Interpreter::PushInt(4);
    // The name is new, so __newindex runs and stores 4 * 10 with rawset. The later read finds the
    // entry directly and does not trigger the failing __index.
    Interpreter::SetGlobal("viaNewIndex");
    EXPECT_EQ(Number("viaNewIndex"), 40);

    // Indexing a value that is no table reports and gives nil; so does a nil key.
    output.Clear();
    Interpreter::PushInt(1);
    Interpreter::GetField("x", -1);
    // The handler, the number that could not be indexed, and the nil standing in for the result.
    EXPECT_EQ(Interpreter::GetStackSize(), 3);
    EXPECT_FALSE(Interpreter::ToBool());
    EXPECT_TRUE(output.Contains("attempt to index"));
    Interpreter::SetStackSize(1);
    Interpreter::NewTable();
    Interpreter::PushNull();
    Interpreter::PushInt(2);
    Interpreter::SetTable(-3);
    // The key and the value are removed although nothing was stored, which leaves the handler and
    // the table. A failed write thus uses up the same values as a successful one.
    EXPECT_EQ(Interpreter::GetStackSize(), 2);
    EXPECT_TRUE(output.Contains("table index is nil"));
    Interpreter::SetStackSize(1);
}

TEST_F(InterpreterTest, PrecompiledChunksAreRefused)
{
    ASSERT_TRUE(Interpreter::ExecuteString("bytecode = string.dump(function() ran = true end)"));
    std::string bytecode = Text("bytecode");
    // string.dump output starts with the escape byte. The check makes certain that the strings
    // tried below really are precompiled chunks and are not refused for some other reason.
    ASSERT_EQ(bytecode[0], '\x1b');

    output.Clear();
    EXPECT_FALSE(Interpreter::ExecuteString(bytecode));
    // The message for a string names no source; for a file the real path is added, as checked
    // below.
    EXPECT_EQ(output.Lines(), std::vector<std::string>{"Lua Error: Refused precompiled script."});

    output.Clear();
    EXPECT_FALSE(Interpreter::EvaluateString(bytecode));
    EXPECT_EQ(output.Lines(), std::vector<std::string>{"Lua:Refused precompiled script."});

    std::string path = Write("compiled.lua", bytecode);
    output.Clear();
    EXPECT_FALSE(Interpreter::ExecuteFile(path));
    EXPECT_TRUE(output.Contains("Lua Error: Refused precompiled script \"" + path + "\"."));
    EXPECT_TRUE(Interpreter::ExecuteString("assert(dofile('" + path + "') == false)"));
    // The chunk would set ran if it were executed by any of the ways tried above, so its absence
    // covers them all.
    EXPECT_EQ(Text("ran"), "<none>");
    EXPECT_EQ(Interpreter::GetStackSize(), 1);
}

TEST_F(InterpreterTest, StandardLoadersTakeSourceOnly)
{
    ASSERT_TRUE(Interpreter::ExecuteString("bytecode = string.dump(function() ran = true return 7 end)"));
    std::string bytecode = Text("bytecode");
    // The loaders below must return nil and a message for this string, and must not raise. One
    // case splits it after the first byte, so a chunk has to be recognised even when its start
    // arrives alone.
    ASSERT_EQ(bytecode[0], '\x1b');

    // loadstring and load (whole, in pieces, with an empty first piece).
    EXPECT_TRUE(Interpreter::ExecuteString(
        "local f, message = loadstring(bytecode)\n"
        "assert(f == nil and message == 'Refused precompiled script.', tostring(message))\n"
        "assert(loadstring('return 1')() == 1)\n"
        "local g, syntax = loadstring('return +', 'named')\n"
        "assert(g == nil and syntax:find('named', 1, true))\n"
        "local function reader(pieces) local i = 0 return function() i = i + 1 return pieces[i] end end\n"
        "f, message = load(reader({bytecode:sub(1, 1), bytecode:sub(2)}))\n"
        "assert(f == nil and message == 'Refused precompiled script.', tostring(message))\n"
        "f, message = load(reader({bytecode}), 'chunk')\n"
        "assert(f == nil and message == 'Refused precompiled script.', tostring(message))\n"
        "f, message = load(reader({'', bytecode}))\n"
        "assert(f == nil and message ~= nil, 'an empty first piece ends the chunk: the rest is no source')\n"
        "assert(load(reader({'return ', '4', '2'}))() == 42)\n"
        "f, message = load(function() return {} end)\n"
        "assert(f == nil and message:find('reader function must return a string', 1, true))\n"
        "assert(ran == nil)"));
    EXPECT_EQ(Interpreter::GetStackSize(), 1);

    // loadfile reads through the engine's file system (here: a name in
    // another case), skips a first "#" line and refuses precompiled files.
    std::string compiled = Write("Loaded/compiled.luac", bytecode);
    // The precompiled data begins only after the "#" line. A test of the file's first byte alone
    // would let it through, so the check has to look at what follows the skipped line.
    std::string hidden = Write("Loaded/hidden.lua", "#!/usr/bin/lua\n" + bytecode);
    // Called with 41 it returns 42, and 3 as the line number of its return statement. The skipped
    // first line must still be counted, or error positions would be off by one.
    std::string source = Write("Loaded/Source.lua", "#!/usr/bin/lua\nlocal a = ...\nreturn (a or 0) + 1, debug.getinfo(1, 'l').currentline");
    Write("Loaded/Modules/mod.lua", "return 'module ' .. ...");
    // The package searcher raises an error for a module it finds but cannot load, and returns a
    // text when it finds no file. That is why 'bin' needs pcall and 'none' does not.
    Write("Loaded/Modules/bin.lua", bytecode);
    ASSERT_TRUE(Interpreter::ExecuteString(
        "local f, message = loadfile('" + compiled + "')\n"
        "assert(f == nil and message == 'Refused precompiled script \"" + compiled + "\".', tostring(message))\n"
        "f, message = loadfile('" + hidden + "')\n"
        "assert(f == nil and message:find('Refused precompiled script', 1, true), tostring(message))\n"
        "f, message = loadfile('" + Temp() + "/loaded/SOURCE.lua')\n"
        "assert(f, message)\n"
        "local value, line = f(41)\n"
        "assert(value == 42 and line == 3, 'line numbers count the skipped line')\n"
        "f, message = loadfile('" + Temp() + "/Loaded/missing.lua')\n"
        "assert(f == nil and message == 'cannot open " + Temp() + "/Loaded/missing.lua', tostring(message))\n"
        // The searcher of package.loaders that loads script files.
        "package.path = '" + Temp() + "/Loaded/Modules/?.lua'\n"
        "assert(package.loaders[2]('mod')('x') == 'module x')\n"
        "assert(package.loaders[2]('none'):find('no file', 1, true))\n"
        "local ok, failure = pcall(package.loaders[2], 'bin')\n"
        "assert(not ok and failure:find('Refused precompiled script', 1, true), tostring(failure))\n"
        "assert(ran == nil)"));
    EXPECT_EQ(Interpreter::GetStackSize(), 1);
}

namespace
{
    // At namespace scope so that the hook, a plain function pointer without captures, can reach
    // it.
    int destroyedCopies = 0;

    // Pushes value with push and returns the script's copy of it, which is
    // watched for its destruction.
    template <typename T>
    T* PushWatchedCopy(void (*push)(const T&), const T& value)
    {
        int size = Interpreter::GetStackSize();
        push(value);
        EXPECT_EQ(Interpreter::GetStackSize(), size + 1);
        // Gives null when the top value is no object or an object of another type, so this one
        // check covers the push and its type.
        T* copy = dynamic_cast<T*>(Interpreter::ToObject(-1));
        EXPECT_NE(copy, nullptr);
        EXPECT_NE(copy, &value) << "a copy, not the value itself";
        // The unary plus turns the lambda into a plain function pointer. The test for null lets a
        // failed push be reported without crashing here.
        if (copy) copy->AddHook(Hook::DestroyHook, +[](Object*) { ++destroyedCopies; });
        return copy;
    }
}

TEST_F(InterpreterTest, PushedValuesAreCopiesTheScriptSideCollects)
{
    // The counter outlives a single test run, so it has to start again from zero.
    destroyedCopies = 0;
    Vec2 v2(1, 2);
    Vec3 v3(3, 4, 5);
    Vec4 v4(6, 7, 8, 9);
    Mat3 m3(Vec3(1, 2, 3), Vec3(4, 5, 6), Vec3(7, 8, 10));
    Mat4 m4(Vec4(1, 0, 0, 0), Vec4(0, 2, 0, 0), Vec4(0, 0, 3, 0), Vec4(4, 5, 6, 1));
    AABB box(Vec3(-1, -2, -3), Vec3(1, 2, 3));

    // The returned pointer does not keep the copy alive; the script value does. Storing it in a
    // global right away takes it off the stack and keeps it reachable, so the pointers stay valid
    // until those globals are cleared.
    Vec2* c2 = PushWatchedCopy(&Interpreter::PushVec2, v2);
    Interpreter::SetGlobal("v2");
    Vec3* c3 = PushWatchedCopy(&Interpreter::PushVec3, v3);
    Interpreter::SetGlobal("v3");
    Vec4* c4 = PushWatchedCopy(&Interpreter::PushVec4, v4);
    Interpreter::SetGlobal("v4");
    Mat3* cm3 = PushWatchedCopy(&Interpreter::PushMat3, m3);
    Interpreter::SetGlobal("m3");
    Mat4* cm4 = PushWatchedCopy(&Interpreter::PushMat4, m4);
    Interpreter::SetGlobal("m4");
    AABB* cbox = PushWatchedCopy(&Interpreter::PushAABB, box);
    Interpreter::SetGlobal("box");
    // Comes before the comparisons, which dereference all six pointers.
    ASSERT_TRUE(c2 && c3 && c4 && cm3 && cm4 && cbox);
    EXPECT_TRUE(c2->x == 1 && c2->y == 2);
    EXPECT_TRUE(*c3 == v3 && *c4 == v4 && *cm4 == m4 && *cbox == box);
    EXPECT_TRUE(cm3->i == m3.i && cm3->j == m3.j && cm3->k == m3.k);

    // Held by the script: a collection keeps them, and they are usable there.
    Interpreter::CollectGarbage();
    EXPECT_EQ(destroyedCopies, 0);
    EXPECT_TRUE(Interpreter::ExecuteString(
        "assert(v3:GetClassName() == 'Vec3' and box:GetClassName() == 'AABB' and m3:GetRefCount() == 1)"));
    Interpreter::GetGlobal("box");
    EXPECT_EQ(Interpreter::ValueToText(-1, 1, false), box.Debug());
    Interpreter::Pop();

    // Let go: the collector deletes every copy (through its reference count,
    // with the C++ allocator; a sanitizer build reports any other way).
    ASSERT_TRUE(Interpreter::ExecuteString("v2, v3, v4, m3, m4, box = nil"));
    // The assignment above has one nil for six names, and Lua fills the remaining ones with nil
    // too. No copy is referenced after that, so the pointers from c2 to cbox dangle once this
    // collection has run.
    Interpreter::CollectGarbage();
    EXPECT_EQ(destroyedCopies, 6);
    EXPECT_EQ(Interpreter::GetStackSize(), 1);
}

TEST_F(InterpreterTest, BindingExceptionsBecomeScriptErrors)
{
    // Outside Invoke a runtime error throws; the binding turns it into a
    // script error instead of letting it run through the script library.
    BrokenDebug object;
    Interpreter::PushObject(&object);
    Interpreter::SetGlobal("broken");
    lua_State* L = Interpreter::L;
    // Runs the chunk with the library's own functions and not through Invoke. The runtime error is
    // thus thrown as an exception inside the binding, which passes its text on as the error value.
    ASSERT_EQ(luaL_loadstring(L, "return broken:Debug()"), 0);
    ASSERT_NE(lua_pcall(L, 0, 1, 0), 0);
    EXPECT_STREQ(lua_tostring(L, -1), "Error: Broken debug text.");
    Interpreter::SetStackSize(1);

    // Argument errors of the generated functions.
    output.Clear();
    EXPECT_FALSE(Interpreter::ExecuteString("Object.GetClass(1)"));
    EXPECT_TRUE(output.Contains("error in function 'GetClass'."));
}

TEST_F(InterpreterTest, ObjectsAsScriptValues)
{
    auto* object = new Described;
    Interpreter::PushObject(object);
    Interpreter::PushObject(object);
    // lua_rawequal compares identity without calling __eq, so it proves that both pushes gave the
    // same script value and not merely equal ones.
    EXPECT_TRUE(lua_rawequal(Interpreter::L, -1, -2)) << "one script value per object";
    EXPECT_EQ(Interpreter::ToObject(-1), object);
    EXPECT_TRUE(Interpreter::IsObject(-1));
    Interpreter::Pop();
    Interpreter::SetGlobal("held");
    Interpreter::PushObject(nullptr);
    EXPECT_EQ(Interpreter::ValueToText(-1), "nil");
    Interpreter::Pop();
    // A light userdata is a bare address without a type, so ToObject cannot tell what it points to
    // and returns null.
    Interpreter::PushCObject(object);
    EXPECT_EQ(Interpreter::ToObject(-1), nullptr) << "a light userdata is no typed value";
    Interpreter::Pop();

    // Described does not change its class name, so the script sees 'Object'. The class constants
    // are found through Object and through the instance, but rawget shows that they are not stored
    // in the table itself. AddRef and Release end where they started, at 1.
    ASSERT_TRUE(Interpreter::ExecuteString(
        "assert(held:GetClassName() == 'Object' and held:Debug() == '{x=1}')\n"
        "assert(Object.PivotClass == 1 and held.BoneClass == 19 and rawget(Object, 'PivotClass') == nil)\n"
        "assert(held:AddRef() == 2 and held:Release() == 1 and held:GetRefCount() == 1)\n"
        "assert(Object:GetAddress(held) == held:ToString() and Object:GetAddress(nil) == '0x00000000')"));

    // The object dies while the script still holds it: the value now holds
    // null and methods report an invalid self instead of reading freed memory.
    object->Release();
    // The release above gave up the last reference. The script's global still exists, but it no
    // longer leads to the object.
    output.Clear();
    EXPECT_FALSE(Interpreter::ExecuteString("held:GetClass()"));
    EXPECT_TRUE(output.Contains("invalid 'self' in function 'GetClass'"));
    Interpreter::GetGlobal("held");
    // The value is still an object value, not nil: its text is a null address even at depth 1,
    // where a living object would have its Debug method called.
    EXPECT_EQ(Interpreter::ValueToText(-1, 1, false), "0x00000000");
    EXPECT_EQ(Interpreter::ToObject(-1), nullptr);
    Interpreter::Pop();

    // A new object at any address gets a fresh value.
    Described other;
    Interpreter::PushObject(&other);
    EXPECT_EQ(Interpreter::ToObject(-1), &other);
    Interpreter::Pop();
}

TEST_F(InterpreterTest, ValuesHandedToScriptsAreForgottenWhenTheyDie)
{
    // A math value (no registered object) given to a script, then destroyed
    // by the engine: the script's value is cleared.
    auto* point = new Vec3(1, 2, 3);
    int s = Interpreter::GetStackSize();
    Interpreter::PushObject(point);
    Interpreter::SetGlobal("point");
    Interpreter::SetStackSize(s);
    ASSERT_TRUE(Interpreter::ExecuteString("assert(point:GetClassName() == 'Vec3')"));
    // Destroys the value from the C++ side while the global point still refers to it. The script
    // is not told, so its value must be cleared as part of the destruction.
    delete point;
    output.Clear();
    EXPECT_FALSE(Interpreter::ExecuteString("local c = point:GetClass()"));
    EXPECT_TRUE(output.Contains("invalid 'self'"));
}

TEST_F(InterpreterTest, ScriptReferencesKeepObjectsInTheObjectTable)
{
    Described object;
    // Holding a reference needs the script-side table and throws without it; giving one up, on the
    // next line, is accepted even when there is no table.
    EXPECT_THROW(object.SetScriptReference(true), RuntimeError) << "no objecttable yet";
    object.SetScriptReference(false);

    ASSERT_TRUE(Interpreter::ExecuteString("objecttable = {}"));
    Described other;
    other.SetScriptReference(true);
    // The object is its own key in the table, so a second request finds the entry already there
    // and the count below stays 1.
    other.SetScriptReference(true);
    ASSERT_TRUE(Interpreter::ExecuteString(
        "count = 0 for k, v in pairs(objecttable) do assert(k == v) count = count + 1 end"));
    EXPECT_EQ(Number("count"), 1);
    // One call undoes both requests, since references are not counted: the entry is either present
    // or absent.
    other.SetScriptReference(false);
    ASSERT_TRUE(Interpreter::ExecuteString("assert(next(objecttable) == nil)"));
    EXPECT_EQ(Interpreter::GetStackSize(), 1);
}

TEST_F(InterpreterTest, OwnedValuesAreCollected)
{
    int destroyed = 0;
    // The hook cannot capture the local counter, but a static pointer is usable without capturing.
    // It is assigned separately because a static initializer would run only the first time the
    // test is executed.
    static int* counter;
    counter = &destroyed;
    auto* owned = new Described;
    owned->AddHook(Hook::DestroyHook, +[](Object*) { ++*counter; });
    // Passing true hands the object over to the script side. After the Pop nothing refers to the
    // value, so the next collection destroys the object.
    owned->PushToScript(true);
    Interpreter::Pop();
    // Goes through System and not through Interpreter, so this also shows that the engine-wide
    // collection includes the script side.
    System::CollectGarbage();
    EXPECT_EQ(destroyed, 1);

    // A script cannot take ownership of an engine object: its reference count
    // stays with the engine.
    auto* taken = new Described;
    taken->AddHook(Hook::DestroyHook, +[](Object*) { ++*counter; });
    // Raises the count to 2. If the collector wrongly released the object, it would survive with a
    // count of 1 and the check below would show that without touching freed memory.
    taken->AddRef();
    Interpreter::PushObject(taken);
    Interpreter::SetGlobal("taken");
    ASSERT_TRUE(Interpreter::ExecuteString("assert(tolua.takeownership(taken) == false) taken = nil"));
    Interpreter::CollectGarbage();
    // The script value has been dropped and collected, yet both references are still there. Giving
    // them up by hand destroys the object, which brings destroyed from 1 to 2.
    EXPECT_EQ(taken->GetRefCount(), 2);
    taken->Release();
    taken->Release();
    EXPECT_EQ(destroyed, 2);
}
