// Errors that end the process: an engine runtime error inside a script call
// and a script error outside every protected call.

#include "scripting/ScriptTest.h"

#include "foundation/Debug.h"
#include "scripting/Interpreter.h"

#include "lua.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace Quorvane;
using Quorvane::Testing::ScriptTest;

namespace
{
    int RaiseEngineError(lua_State*)
    {
        Debug::Error("Broken script call.");
    }

    int RaiseScriptError(lua_State*)
    {
        Debug::Error("Lua Error: already reported.");
    }

    // The log goes to standard output; death tests read standard error.
    void LogToStandardError() { dup2(STDERR_FILENO, STDOUT_FILENO); }
}

using ScriptDeathTest = ScriptTest;

TEST_F(ScriptDeathTest, RuntimeErrorInsideAScriptCallEndsTheProcess)
{
    lua_register(Interpreter::L, "Fail", &RaiseEngineError);
    EXPECT_EXIT(
        {
            LogToStandardError();
            Interpreter::ExecuteString("Fail()");
        },
        ::testing::ExitedWithCode(1), "Error: Broken script call\\.");

    // Through the call protocol, from a nested script function.
    ASSERT_TRUE(Interpreter::ExecuteString("function Update() local x = 1 Fail() end"));
    EXPECT_EXIT(
        {
            LogToStandardError();
            Interpreter::GetGlobal("LuaErrorHandler");
            Interpreter::GetGlobal("Update");
            Interpreter::Invoke(0, 0, -2);
        },
        ::testing::ExitedWithCode(1), "Error: Broken script call\\.");
}

TEST_F(ScriptDeathTest, ScriptErrorMessagesKeepTheirPrefix)
{
    lua_register(Interpreter::L, "Fail", &RaiseScriptError);
    EXPECT_EXIT(
        {
            LogToStandardError();
            Interpreter::ExecuteString("Fail()");
        },
        ::testing::ExitedWithCode(1), "^Lua Error: already reported\\.\n$");
}

TEST_F(ScriptDeathTest, PanicPrintsAndEndsTheProcess)
{
    EXPECT_EXIT(
        {
            LogToStandardError();
            lua_State* L = Interpreter::L;
            lua_pushstring(L, "outside every protected call");
            lua_error(L);
        },
        ::testing::ExitedWithCode(1), "Lua Error: outside every protected call\nError: Lua panic triggered\\.");
}
