#pragma once

// The argument error of the generated wrappers, for checks written by hand:
// "error in function 'Name'." and a line naming the argument, the type found
// there and what was expected, positioned at the calling script line. Raised
// through the script guard (a C++ exception that the guard turns into the Lua
// error once the wrapper's locals are gone).

#include "scriptapi/ScriptGuard.h"

#include <string>

namespace Quorvane
{
    [[noreturn]] inline void ScriptArgumentError(lua_State* L, const char* function, int argument,
                                                 const std::string& expected)
    {
        std::string message = std::string("#ferror in function '") + function + "'.";
        tolua_Error error;
        error.index = argument;
        error.array = 0;
        error.type = expected.c_str();
        ScriptGuard::Error(L, message.c_str(), &error);
    }

    // A plain script error with the calling line's position.
    [[noreturn]] inline void ScriptError(lua_State* L, const std::string& message)
    {
        ScriptGuard::Error(L, message.c_str(), nullptr);
    }
}
