#include "scripting/ScriptObjects.h"

#include "foundation/Object.h"
#include "scripting/Interpreter.h"

#include "tolua++.h"

#include <cstdint>
#include <cstring>

namespace Quorvane
{
    namespace
    {
        // Registry key (its address) of the table type name -> what Push
        // needs to know of the type, filled on first use per type.
        char typeInfoKey;

        // What Push needs to know of a type.
        enum TypeInfo
        {
            Collectable = 1, // has a collector
            DerivesObject = 2, // "Object" or a class derived from it
        };

        // Only the thread that pushes values (the main thread) keeps the
        // table; objects dying on worker threads never look at it.
        thread_local bool scriptThread = false;

        // Sets t[pointer] = nil in the table at index, when it is a table.
        // (Only a present key is set: Lua makes a slot for every key it is
        // given, nil or not, and a table of dead pointers would keep growing.)
        void ClearEntry(lua_State* L, int index, void* pointer)
        {
            if (!lua_istable(L, index)) return;
            int table = index < 0 ? lua_gettop(L) + index + 1 : index;
            lua_pushlightuserdata(L, pointer);
            lua_rawget(L, table);
            bool present = !lua_isnil(L, -1);
            lua_pop(L, 1);
            if (!present) return;
            lua_pushlightuserdata(L, pointer);
            lua_pushnil(L);
            lua_rawset(L, table);
        }

        void ClearRegistryEntry(lua_State* L, const char* table, void* pointer)
        {
            lua_getfield(L, LUA_REGISTRYINDEX, table);
            ClearEntry(L, -1, pointer);
            lua_pop(L, 1);
        }

        // The script value of pointer in the table at index (a ubox), when
        // there is one, holds null from now on.
        void ClearValue(lua_State* L, int index, void* pointer)
        {
            if (!lua_istable(L, index)) return;
            lua_pushlightuserdata(L, pointer);
            lua_rawget(L, index < 0 ? index - 1 : index);
            if (lua_type(L, -1) == LUA_TUSERDATA && lua_objlen(L, -1) >= sizeof(void*))
            {
                void** slot = static_cast<void**>(lua_touserdata(L, -1));
                if (*slot == pointer) *slot = nullptr;
            }
            lua_pop(L, 1);
        }

        // TypeInfo bits of the type whose metatable is on top of the stack,
        // kept in the metatable after the first look.
        int TypeInfoOf(lua_State* L, const char* type)
        {
            lua_pushlightuserdata(L, &typeInfoKey);
            lua_rawget(L, -2);
            if (lua_isnumber(L, -1))
            {
                int info = static_cast<int>(lua_tointeger(L, -1));
                lua_pop(L, 1);
                return info;
            }
            lua_pop(L, 1);
            lua_getfield(L, -1, ".collector");
            int info = lua_isfunction(L, -1) ? Collectable : 0;
            lua_pop(L, 1);
            if (ScriptObjects::DerivesFrom(L, type, "Object") || ScriptObjects::DerivesFrom(L, type, "const Object"))
                info |= DerivesObject;
            lua_pushlightuserdata(L, &typeInfoKey);
            lua_pushinteger(L, info);
            lua_rawset(L, -3);
            return info;
        }

    }

    const char* ScriptObjects::TypeName(lua_State* L, int index)
    {
        if (lua_type(L, index) != LUA_TUSERDATA) return nullptr;
        if (lua_objlen(L, index) < sizeof(void*)) return nullptr;
        if (!lua_getmetatable(L, index)) return nullptr;
        lua_rawget(L, LUA_REGISTRYINDEX);
        const char* name = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
        lua_pop(L, 1);
        // The string stays alive: the registry holds it.
        return name;
    }

    bool ScriptObjects::DerivesFrom(lua_State* L, const char* type, const char* base)
    {
        if (std::strcmp(type, base) == 0) return true;
        int top = lua_gettop(L);
        bool derived = false;
        lua_getfield(L, LUA_REGISTRYINDEX, "tolua_super");
        luaL_getmetatable(L, type);
        if (lua_istable(L, -2) && lua_istable(L, -1))
        {
            lua_rawget(L, -2);
            if (lua_istable(L, -1))
            {
                lua_getfield(L, -1, base);
                derived = lua_toboolean(L, -1) != 0;
            }
        }
        lua_settop(L, top);
        return derived;
    }

    bool ScriptObjects::Push(lua_State* L, void* pointer, const char* type, bool owned)
    {
        if (!lua_checkstack(L, 8) || !pointer || !type)
        {
            lua_pushnil(L);
            return false;
        }
        luaL_getmetatable(L, type);
        if (!lua_istable(L, -1))
        {
            lua_pop(L, 1);
            lua_pushnil(L);
            return false;
        }
        int info = TypeInfoOf(L, type);
        lua_pop(L, 1);

        tolua_pushusertype(L, pointer, type);
        // A type without a collector of its own would be freed with free():
        // such a value stays with the engine instead.
        bool taken = !owned || ((info & Collectable) && tolua_register_gc(L, lua_gettop(L)));

        // The object tells the script side when it dies (Forget).
        if (info & DerivesObject) ScriptLink::NotePushed(static_cast<Object*>(pointer));
        scriptThread = true;
        return taken;
    }

    void ScriptObjects::Track(lua_State* L, int index)
    {
        if (!lua_checkstack(L, 4) || !TypeName(L, index)) return;
        index = index < 0 ? lua_gettop(L) + index + 1 : index;
        void* pointer = *static_cast<void**>(lua_touserdata(L, index));
        if (!pointer) return;
        // The ubox that tolua_pushusertype uses: the type's own (shared down
        // the class tree), else the registry's.
        lua_getmetatable(L, index);
        lua_pushliteral(L, "tolua_ubox");
        lua_rawget(L, -2);
        if (!lua_istable(L, -1))
        {
            lua_pop(L, 1);
            lua_getfield(L, LUA_REGISTRYINDEX, "tolua_ubox");
        }
        if (lua_istable(L, -1))
        {
            lua_pushlightuserdata(L, pointer);
            lua_pushvalue(L, index);
            lua_rawset(L, -3);
        }
        lua_pop(L, 2);
        scriptThread = true;
    }

    void ScriptObjects::PushWeakTable(lua_State* L, void* key, const char* mode)
    {
        lua_pushlightuserdata(L, key);
        lua_rawget(L, LUA_REGISTRYINDEX);
        if (lua_istable(L, -1)) return;
        lua_pop(L, 1);
        lua_newtable(L);
        lua_newtable(L);
        lua_pushstring(L, mode);
        lua_setfield(L, -2, "__mode");
        lua_setmetatable(L, -2);
        lua_pushlightuserdata(L, key);
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }

    bool ScriptObjects::PushObject(lua_State* L, Object* object, const char* type, bool owned)
    {
        if (!object)
        {
            lua_pushnil(L);
            return false;
        }
        luaL_getmetatable(L, type ? type : "Object");
        bool known = lua_istable(L, -1);
        lua_pop(L, 1);
        return Push(L, object, known ? type : "Object", owned);
    }

    bool ScriptObjects::IsObject(lua_State* L, int index)
    {
        if (!lua_checkstack(L, 3)) return false;
        if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
        const char* name = TypeName(L, index);
        return name && (DerivesFrom(L, name, "Object") || DerivesFrom(L, name, "const Object"));
    }

    void* ScriptObjects::ToPointer(lua_State* L, int index)
    {
        if (!lua_checkstack(L, 2) || !TypeName(L, index)) return nullptr;
        return *static_cast<void**>(lua_touserdata(L, index));
    }

    void ScriptObjects::Forget(Object* object)
    {
        // Only objects pushed to a script come here (their destructor asks).
        if (!scriptThread) return;
        lua_State* L = Interpreter::L;
        if (!L || !lua_checkstack(L, 6)) return;
        int top = lua_gettop(L);
        // tolua++ keeps one value per pointer in a weak table (its "ubox"):
        // Object's, which every class derived from it shares, or the
        // registry's for other types. The value is set to null, so the script
        // gets an "invalid 'self'" error instead of reading freed memory,
        // and neither the ubox nor the owned pointers ("tolua_gc") may find
        // the dead pointer again: a new object at the same address gets a
        // value of its own.
        luaL_getmetatable(L, "Object");
        if (lua_istable(L, -1))
        {
            lua_pushliteral(L, "tolua_ubox");
            lua_rawget(L, -2);
            ClearValue(L, -1, object);
            ClearEntry(L, -1, object);
        }
        lua_settop(L, top);
        lua_getfield(L, LUA_REGISTRYINDEX, "tolua_ubox");
        ClearValue(L, -1, object);
        ClearEntry(L, -1, object);
        lua_settop(L, top);
        ClearRegistryEntry(L, "tolua_gc", object);
        lua_settop(L, top);
    }

    void ScriptObjects::Clear() { scriptThread = false; }

    int ScriptObjects::ReleaseCollector(lua_State* L)
    {
        if (Object* object = static_cast<Object*>(ToPointer(L, 1)))
        {
            // The destructor (when this was the last reference) forgets the
            // value; tolua++ then drops its own entry for it.
            object->Release();
        }
        return 0;
    }
}
