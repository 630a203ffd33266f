#pragma once

// What scripts reach of the interpreter's stack functions. A script's call
// works on the stack frame of that call (the class table and the call's
// arguments); these check that the call runs on the main script thread,
// whose frame the interpreter's functions see, and that every index and
// count stays inside the frame, raising the argument error otherwise. The
// interpreter's own functions trust their engine callers and end the
// process on a bad index.

#include <string>

struct lua_State;

namespace Quorvane
{
    class AABB;
    class Mat3;
    class Mat4;
    class Object;
    class Vec2;
    class Vec3;
    class Vec4;

    class InterpreterFrame
    {
    public:
        // Always refused: the state would close under the running script.
        [[noreturn]] static void Reset(lua_State* L);
        static void Pop(lua_State* L, int count);
        static void PushValue(lua_State* L, int index);
        static void Remove(lua_State* L, int index);
        static int GetStackSize(lua_State* L);
        static void PushFloat(lua_State* L, float value);
        static void PushInt(lua_State* L, int value);
        static void SetStackSize(lua_State* L, int size);
        static bool Invoke(lua_State* L, int nargs, int nresults, int errfunc);
        static void GetField(lua_State* L, const std::string& name, int index);
        static void SetField(lua_State* L, const std::string& name, int index);
        static void SetTable(lua_State* L, int index);
        static void GetTable(lua_State* L, int index);
        static void GetGlobal(lua_State* L, const std::string& name);
        static void PushString(lua_State* L, const std::string& text);
        static bool IsString(lua_State* L, int index);
        static std::string ToString(lua_State* L, int index);
        static void PushObject(lua_State* L, Object* object);
        static void PushCObject(lua_State* L, Object* object);
        static bool IsObject(lua_State* L, int index);
        static Object* ToObject(lua_State* L, int index);
        static void SetGlobal(lua_State* L, const std::string& name);
        static bool IsFunction(lua_State* L, int index);
        static bool IsTable(lua_State* L, int index);
        static bool IsBool(lua_State* L, int index);
        static bool ToBool(lua_State* L, int index);
        static void NewTable(lua_State* L);
        static void PushVec2(lua_State* L, const Vec2& value);
        static void PushVec3(lua_State* L, const Vec3& value);
        static void PushVec4(lua_State* L, const Vec4& value);
        static void PushMat3(lua_State* L, const Mat3& value);
        static void PushMat4(lua_State* L, const Mat4& value);
        static void PushAABB(lua_State* L, const AABB& value);
        static void PushBool(lua_State* L, bool value);
        static void PushNull(lua_State* L);
        // The debugger on this machine, on its usual port.
        static bool Connect();
        static void CheckError(lua_State* L);
    };
}
