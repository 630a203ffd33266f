// The interpreter's stack functions. Every index is checked against the
// stack before the script library sees it (the library itself trusts its
// caller), and table accesses that would run metamethods (script code) are
// made as protected calls, so that a script error there is reported like any
// other instead of escaping every protected call.

#include "scripting/Interpreter.h"

#include "foundation/Debug.h"
#include "foundation/Object.h"
#include "foundation/String.h"
#include "foundation/math/AABB.h"
#include "foundation/math/Mat3.h"
#include "foundation/math/Mat4.h"
#include "foundation/math/Vec2.h"
#include "foundation/math/Vec3.h"
#include "foundation/math/Vec4.h"
#include "scripting/ScriptObjects.h"

#include "lua.hpp"

namespace Quorvane
{
    namespace
    {
        lua_State* State()
        {
            if (!Interpreter::L) Interpreter::Reset();
            return Interpreter::L;
        }

        bool IsPseudo(int index) { return index == LUA_GLOBALSINDEX || index == LUA_REGISTRYINDEX; }

        // An index that names a value on the stack (or the globals or registry).
        bool Valid(lua_State* L, int index)
        {
            if (IsPseudo(index)) return true;
            int top = lua_gettop(L);
            // Compared without negating the index: -INT_MIN has no int.
            return index > 0 ? index <= top : index < 0 && index >= -top;
        }

        int Absolute(lua_State* L, int index)
        {
            return index < 0 && !IsPseudo(index) ? lua_gettop(L) + index + 1 : index;
        }

        // The absolute index of a valid index; a runtime error otherwise.
        int Checked(lua_State* L, int index)
        {
            if (!Valid(L, index)) Debug::Error("Invalid Lua stack index " + String::FormatNumber(index) + ".");
            return Absolute(L, index);
        }

        void Room(lua_State* L, int count)
        {
            if (!lua_checkstack(L, count)) Debug::Error("Lua stack overflow.");
        }

        int GetTableCall(lua_State* L)
        {
            lua_gettable(L, 1);
            return 1;
        }

        int SetTableCall(lua_State* L)
        {
            lua_settable(L, 1);
            return 0;
        }

        // t[key] for the table at absolute index t and the key on top; the key
        // is replaced by the value.
        void Get(lua_State* L, int t)
        {
            Room(L, 4);
            if (lua_istable(L, t))
            {
                lua_pushvalue(L, -1);
                lua_rawget(L, t);
                if (!lua_isnil(L, -1) || !lua_getmetatable(L, t))
                {
                    lua_replace(L, -2);
                    return;
                }
                lua_pop(L, 2);
            }
            lua_pushcfunction(L, &GetTableCall);
            lua_pushvalue(L, t);
            lua_pushvalue(L, -3);
            if (!Interpreter::Invoke(2, 1, 0))
            {
                lua_pop(L, 1);
                lua_pushnil(L);
            }
            lua_replace(L, -2);
        }

        // t[name] for the table at absolute index t, pushed.
        void GetNamed(lua_State* L, int t, const std::string& name)
        {
            Room(L, 4);
            if (lua_istable(L, t))
            {
                lua_pushlstring(L, name.data(), name.size());
                lua_rawget(L, t);
                if (!lua_isnil(L, -1)) return;
                if (!lua_getmetatable(L, t)) return;
                lua_pop(L, 2);
            }
            lua_pushlstring(L, name.data(), name.size());
            Get(L, t);
        }

        // t[key] = value for the table at absolute index t, with the key and
        // the value on top; both are popped.
        void Set(lua_State* L, int t)
        {
            Room(L, 4);
            if (lua_istable(L, t) && !lua_isnil(L, -2))
            {
                bool nan = lua_type(L, -2) == LUA_TNUMBER && lua_tonumber(L, -2) != lua_tonumber(L, -2);
                bool raw = !nan;
                if (raw && lua_getmetatable(L, t))
                {
                    lua_pop(L, 1);
                    lua_pushvalue(L, -2);
                    lua_rawget(L, t);
                    raw = !lua_isnil(L, -1);
                    lua_pop(L, 1);
                }
                if (raw)
                {
                    lua_rawset(L, t);
                    return;
                }
            }
            lua_pushcfunction(L, &SetTableCall);
            lua_insert(L, -3);
            lua_pushvalue(L, t);
            lua_insert(L, -3);
            if (!Interpreter::Invoke(3, 0, 0)) lua_pop(L, 1);
        }

        // Pushes a heap copy of a value, owned by its one script value: its
        // collection deletes the copy, and nothing else of it stays behind
        // (see ScriptObjects::PushFresh). Until the script interface has the
        // value's class, the copy goes out as an "Object", whose collector
        // releases (and so deletes) it. A copy that no collector took is
        // deleted here; its value then holds null.
        template <typename T>
        void PushCopy(const T& value, const char* type)
        {
            lua_State* L = State();
            Room(L, 1);
            T* copy = new T(value);
            if (void** slots = ScriptObjects::PushFresh(L, copy, type))
            {
                ScriptObjects::Own(slots);
                return;
            }
            lua_pop(L, 1);
            if (!ScriptObjects::PushObject(L, copy, type, true)) delete copy;
        }

        // A table index below the top count values.
        int TableBelow(lua_State* L, int index, int count)
        {
            int t = Checked(L, index);
            if (!IsPseudo(t) && t > lua_gettop(L) - count) Debug::Error("Invalid Lua stack index " + String::FormatNumber(index) + ".");
            return t;
        }
    }

    int Interpreter::GetStackSize()
    {
        return lua_gettop(State());
    }

    void Interpreter::SetStackSize(int size)
    {
        lua_State* L = State();
        int current = lua_gettop(L);
        if (size > current || size < 0) Debug::Error("Stack size error.");
        if (size < current) lua_settop(L, size);
        if (lua_gettop(L) != size) Debug::Error("Stack size error.");
    }

    void Interpreter::Pop(int count)
    {
        lua_State* L = State();
        if (count < 0 || count > lua_gettop(L)) Debug::Error("Stack size error.");
        lua_pop(L, count);
    }

    void Interpreter::PushValue(int index)
    {
        lua_State* L = State();
        int i = Checked(L, index);
        Room(L, 1);
        lua_pushvalue(L, i);
    }

    void Interpreter::Remove(int index)
    {
        lua_State* L = State();
        if (IsPseudo(index)) Debug::Error("Invalid Lua stack index " + String::FormatNumber(index) + ".");
        lua_remove(L, Checked(L, index));
    }

    void Interpreter::NewTable()
    {
        lua_State* L = State();
        Room(L, 1);
        lua_newtable(L);
    }

    void Interpreter::GetTable(int index)
    {
        lua_State* L = State();
        Get(L, TableBelow(L, index, 1));
    }

    void Interpreter::SetTable(int index)
    {
        lua_State* L = State();
        Set(L, TableBelow(L, index, 2));
    }

    void Interpreter::GetField(const std::string& name, int index)
    {
        lua_State* L = State();
        GetNamed(L, Checked(L, index), name);
    }

    void Interpreter::SetField(const std::string& name, int index)
    {
        lua_State* L = State();
        int t = TableBelow(L, index, 1);
        Room(L, 1);
        lua_pushlstring(L, name.data(), name.size());
        lua_insert(L, -2);
        Set(L, t);
    }

    void Interpreter::GetGlobal(const std::string& name)
    {
        GetNamed(State(), LUA_GLOBALSINDEX, name);
    }

    void Interpreter::SetGlobal(const std::string& name)
    {
        lua_State* L = State();
        if (lua_gettop(L) < 1) Debug::Error("Stack size error.");
        Room(L, 1);
        lua_pushlstring(L, name.data(), name.size());
        lua_insert(L, -2);
        Set(L, LUA_GLOBALSINDEX);
    }

    void Interpreter::PushNull()
    {
        lua_State* L = State();
        Room(L, 1);
        lua_pushnil(L);
    }

    void Interpreter::PushBool(bool value)
    {
        lua_State* L = State();
        Room(L, 1);
        lua_pushboolean(L, value ? 1 : 0);
    }

    void Interpreter::PushFloat(float value)
    {
        lua_State* L = State();
        Room(L, 1);
        lua_pushnumber(L, static_cast<lua_Number>(value));
    }

    void Interpreter::PushInt(int value)
    {
        lua_State* L = State();
        Room(L, 1);
        // A double holds every int exactly.
        lua_pushnumber(L, static_cast<lua_Number>(value));
    }

    void Interpreter::PushString(const std::string& text)
    {
        lua_State* L = State();
        Room(L, 1);
        lua_pushlstring(L, text.data(), text.size());
    }

    void Interpreter::PushCObject(void* pointer)
    {
        lua_State* L = State();
        Room(L, 1);
        lua_pushlightuserdata(L, pointer);
    }

    void Interpreter::PushObject(Object* object)
    {
        lua_State* L = State();
        Room(L, 1);
        if (object)
            object->PushToScript(false);
        else
            lua_pushnil(L);
    }

    void Interpreter::PushVec2(const Vec2& value) { PushCopy(value, "Vec2"); }
    void Interpreter::PushVec3(const Vec3& value) { PushCopy(value, "Vec3"); }
    void Interpreter::PushVec4(const Vec4& value) { PushCopy(value, "Vec4"); }
    void Interpreter::PushMat3(const Mat3& value) { PushCopy(value, "Mat3"); }
    void Interpreter::PushMat4(const Mat4& value) { PushCopy(value, "Mat4"); }
    void Interpreter::PushAABB(const AABB& value) { PushCopy(value, "AABB"); }

    bool Interpreter::IsString(int index)
    {
        lua_State* L = State();
        return Valid(L, index) && lua_isstring(L, index);
    }

    bool Interpreter::IsObject(int index)
    {
        lua_State* L = State();
        return Valid(L, index) && lua_isuserdata(L, index);
    }

    bool Interpreter::IsBool(int index)
    {
        lua_State* L = State();
        return Valid(L, index) && lua_isboolean(L, index);
    }

    bool Interpreter::IsFunction(int index)
    {
        lua_State* L = State();
        return Valid(L, index) && lua_isfunction(L, index);
    }

    bool Interpreter::IsTable(int index)
    {
        lua_State* L = State();
        return Valid(L, index) && lua_istable(L, index);
    }

    std::string Interpreter::ToString(int index)
    {
        lua_State* L = State();
        if (!Valid(L, index) || !lua_isstring(L, index))
            Debug::Error("Lua index " + String::FormatNumber(index) + " is not a string.");
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        return std::string(text, length);
    }

    bool Interpreter::ToBool(int index)
    {
        lua_State* L = State();
        return Valid(L, index) && lua_toboolean(L, index);
    }

    Object* Interpreter::ToObject(int index)
    {
        lua_State* L = State();
        if (!Valid(L, index) || !ScriptObjects::IsObject(L, index)) return nullptr;
        return static_cast<Object*>(ScriptObjects::ToPointer(L, index));
    }
}
