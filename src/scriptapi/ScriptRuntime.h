#pragma once

// What scripts reach of tolua++'s runtime and of Lua's debug library, put
// back as the engine's checked versions (tolua++'s own are C functions that
// trust their arguments):
// - the events of every type's metatable (__index, __newindex, __gc), which
//   scripts read from the class tables and may call with anything;
// - the functions of the global table "tolua";
// - the debug library's ways into the script interface's own tables (the
//   registry, the locals of C functions, the environment of typed values) and
//   its way of giving a userdata the metatable of a class or a library type,
//   which would make memory the engine never made pass as an engine object.
// Wrong arguments raise the frame's argument error; refusals raise an error
// naming the function and what it refuses.

struct lua_State;

namespace Quorvane
{
    class ScriptRuntime
    {
    public:
        // After tolua_open: the checked "tolua" and "debug" functions.
        static void Open(lua_State* L);
        // After the last class is registered: the checked events in the
        // metatable of every registered type.
        static void SetEvents(lua_State* L);
    };
}
