#pragma once

// Running Lua snippets against the script interface, for tables of cases.
//
// Lua("return Vec3(1, 2).z") runs the snippet in a protected call and answers
// its results, each converted with tostring and joined by ", " ("2"), or,
// when it fails, "error: " and the error text without the position of the
// failing line ("error: invalid 'self' in function 'Length'"). A snippet
// that returns nothing answers "".

#include "scripting/Interpreter.h"
#include "scripting/ScriptTest.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

namespace Quorvane::Testing
{
    // Drops a leading "lua:N: " (the snippet's own position).
    inline std::string WithoutPosition(const std::string& message)
    {
        if (message.compare(0, 4, "lua:") != 0) return message;
        std::size_t end = message.find(": ", 4);
        return end == std::string::npos ? message : message.substr(end + 2);
    }

    inline std::string Lua(const std::string& code)
    {
        lua_State* L = Interpreter::L;
        if (!L) return "error: no script state";
        int top = lua_gettop(L);
        std::string result;
        if (luaL_loadbuffer(L, code.data(), code.size(), "=lua") != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0)
        {
            const char* message = lua_tostring(L, -1);
            result = "error: " + WithoutPosition(message ? message : "(no message)");
        }
        else
        {
            lua_getglobal(L, "tostring");
            for (int i = top + 1; i < lua_gettop(L); ++i)
            {
                lua_pushvalue(L, -1);
                lua_pushvalue(L, i);
                lua_call(L, 1, 1);
                if (i > top + 1) result += ", ";
                const char* text = lua_tostring(L, -1);
                result += text ? text : "?";
                lua_pop(L, 1);
            }
        }
        lua_settop(L, top);
        return result;
    }

    // Runs the snippet as the engine runs a script, for death tests: an
    // engine error inside a script call ends the process, and its line goes
    // to standard error, where the death test reads it.
    inline void ExecuteDying(const std::string& code)
    {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        Interpreter::ExecuteString(code);
    }

    // One snippet and what Lua() must answer for it.
    struct LuaCase
    {
        std::string code;
        std::string expected;
    };

    inline void ExpectLua(const std::vector<LuaCase>& cases)
    {
        for (const LuaCase& c : cases) EXPECT_EQ(Lua(c.code), c.expected) << "for: " << c.code;
    }

    // The frame's text for a failed argument test, as Lua() answers it.
    inline std::string ArgumentError(const std::string& function, int index, const std::string& found,
                                     const std::string& expected)
    {
        return "error: error in function '" + function + "'.\n     argument #" + std::to_string(index) + " is '" +
               found + "'; '" + expected + "' expected.\n";
    }

    // The engine object of class T that a script global holds; null when it
    // holds none.
    template <typename T>
    T* GlobalObject(const char* name)
    {
        const int size = Interpreter::GetStackSize();
        Interpreter::GetGlobal(name);
        T* object = dynamic_cast<T*>(Interpreter::ToObject(-1));
        Interpreter::SetStackSize(size);
        return object;
    }

    // Pushes the object (under its class name) into the global of that name.
    inline void PushGlobal(Object* object, const char* name)
    {
        Interpreter::PushObject(object);
        Interpreter::SetGlobal(name);
    }

    // A fresh script state (see ScriptTest) for snippets.
    class LuaTest : public ScriptTest
    {
    };
}
