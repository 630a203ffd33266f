#pragma once

// Included first by every generated binding unit (the build forces it in).
//
// No C++ exception may cross a Lua frame: every function that the bindings
// register with tolua++ (functions, variable accessors, collectors) is wrapped
// so that an exception escaping it becomes a Lua error with the exception's
// text. Every typed push of the bindings goes through the engine's push, which
// remembers the pointer so that the value can be cleared when the object dies.

#include "tolua++.h"

#include <type_traits>

namespace Quorvane
{
    class ScriptGuard
    {
    public:
        // Calls the function; an exception becomes a Lua error.
        static int Call(lua_State* L, lua_CFunction function);

        template <lua_CFunction F>
        static int Guarded(lua_State* L) { return Call(L, F); }

        // The guarded form of a registration argument; a null function
        // (tolua++ writes NULL for "none") stays null.
        template <auto F>
        static constexpr lua_CFunction Guard()
        {
            if constexpr (std::is_same_v<decltype(F), lua_CFunction>)
                return F ? &Guarded<F> : nullptr;
            else
                return nullptr;
        }

        // tolua_cclass, and a collector that releases the object for classes
        // derived from Object that bring none of their own.
        static void Class(lua_State* L, const char* lname, const char* name, const char* base, lua_CFunction collector);
        static void PushUserType(lua_State* L, void* value, const char* type);
        static void PushUserTypeAndTakeOwnership(lua_State* L, void* value, const char* type);
    };
}

#define tolua_function(L, name, f) tolua_function(L, name, ::Quorvane::ScriptGuard::Guard<f>())
#define tolua_variable(L, name, get, set) \
    tolua_variable(L, name, ::Quorvane::ScriptGuard::Guard<get>(), ::Quorvane::ScriptGuard::Guard<set>())
#define tolua_array(L, name, get, set) \
    tolua_array(L, name, ::Quorvane::ScriptGuard::Guard<get>(), ::Quorvane::ScriptGuard::Guard<set>())
#define tolua_cclass(L, lname, name, base, col) \
    ::Quorvane::ScriptGuard::Class(L, lname, name, base, ::Quorvane::ScriptGuard::Guard<col>())
#define tolua_pushusertype(L, value, type) ::Quorvane::ScriptGuard::PushUserType(L, value, type)
#define tolua_pushusertype_and_takeownership(L, value, type) \
    ::Quorvane::ScriptGuard::PushUserTypeAndTakeOwnership(L, value, type)
