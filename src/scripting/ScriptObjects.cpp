#include "scripting/ScriptObjects.h"

#include "foundation/Object.h"
#include "scripting/Interpreter.h"

#include "tolua++.h"

#include <cstdint>
#include <cstring>
#include <unordered_set>

namespace Quorvane
{
    namespace
    {
        // Registry key (its address) of the weak table pointer -> script value.
        char valuesKey;

        struct Tracked
        {
            std::unordered_set<const void*> pointers;
            std::uintptr_t low = UINTPTR_MAX;
            std::uintptr_t high = 0;
        };

        // Deliberately leaked: objects die during static teardown too.
        Tracked& GetTracked()
        {
            static Tracked* tracked = new Tracked;
            return *tracked;
        }

        // Only the thread that pushes values (the main thread) keeps the
        // table; objects dying on worker threads never look at it.
        thread_local bool scriptThread = false;

        void PushValuesTable(lua_State* L) { ScriptObjects::PushWeakTable(L, &valuesKey, "v"); }

        // Sets t[pointer] = nil in the table at index, when it is a table.
        void ClearEntry(lua_State* L, int index, void* pointer)
        {
            if (!lua_istable(L, index)) return;
            lua_pushlightuserdata(L, pointer);
            lua_pushnil(L);
            lua_rawset(L, index < 0 ? index - 2 : index);
        }

        void ClearRegistryEntry(lua_State* L, const char* table, void* pointer)
        {
            lua_getfield(L, LUA_REGISTRYINDEX, table);
            ClearEntry(L, -1, pointer);
            lua_pop(L, 1);
        }

        // True when the type (its metatable at index) is "Object" or derives
        // from it, const or not.
        bool IsObjectType(lua_State* L, int index, const char* type)
        {
            if (std::strcmp(type, "Object") == 0 || std::strcmp(type, "const Object") == 0) return true;
            index = index < 0 ? lua_gettop(L) + index + 1 : index;
            int top = lua_gettop(L);
            bool derived = false;
            lua_getfield(L, LUA_REGISTRYINDEX, "tolua_super");
            if (lua_istable(L, -1))
            {
                lua_pushvalue(L, index);
                lua_rawget(L, -2);
                if (lua_istable(L, -1))
                {
                    lua_getfield(L, -1, "Object");
                    lua_getfield(L, -2, "const Object");
                    derived = lua_toboolean(L, -1) || lua_toboolean(L, -2);
                }
            }
            lua_settop(L, top);
            return derived;
        }

        // The name of the tolua++ type of a full userdata, or null.
        const char* TypeName(lua_State* L, int index)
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
    }

    bool ScriptObjects::Push(lua_State* L, void* pointer, const char* type, bool owned)
    {
        if (!lua_checkstack(L, 8) || !pointer || !type)
        {
            lua_pushnil(L);
            return false;
        }
        luaL_getmetatable(L, type);
        bool known = lua_istable(L, -1);
        bool collectable = false;
        bool object = false;
        if (known)
        {
            lua_getfield(L, -1, ".collector");
            collectable = lua_isfunction(L, -1);
            lua_pop(L, 1);
            object = IsObjectType(L, -1, type);
        }
        lua_pop(L, 1);
        if (!known)
        {
            lua_pushnil(L);
            return false;
        }

        tolua_pushusertype(L, pointer, type);
        // A type without a collector of its own would be freed with free():
        // such a value stays with the engine instead.
        bool taken = !owned || (collectable && tolua_register_gc(L, lua_gettop(L)));

        // The object tells the script side when it dies.
        if (object) ScriptLink::NotePushed(static_cast<Object*>(pointer));
        scriptThread = true;
        Tracked& tracked = GetTracked();
        tracked.pointers.insert(pointer);
        std::uintptr_t address = reinterpret_cast<std::uintptr_t>(pointer);
        if (address < tracked.low) tracked.low = address;
        if (address > tracked.high) tracked.high = address;

        PushValuesTable(L);
        lua_pushlightuserdata(L, pointer);
        lua_pushvalue(L, -3);
        lua_rawset(L, -3);
        lua_pop(L, 1);
        return taken;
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
        if (!name) return false;
        if (std::strcmp(name, "Object") == 0 || std::strcmp(name, "const Object") == 0) return true;
        bool derived = false;
        int top = lua_gettop(L);
        lua_getfield(L, LUA_REGISTRYINDEX, "tolua_super");
        if (lua_istable(L, -1) && lua_getmetatable(L, index))
        {
            lua_rawget(L, -2);
            if (lua_istable(L, -1))
            {
                lua_getfield(L, -1, "Object");
                derived = lua_toboolean(L, -1) != 0;
            }
        }
        lua_settop(L, top);
        return derived;
    }

    void* ScriptObjects::ToPointer(lua_State* L, int index)
    {
        if (!lua_checkstack(L, 2) || !TypeName(L, index)) return nullptr;
        return *static_cast<void**>(lua_touserdata(L, index));
    }

    void ScriptObjects::Forget(Object* object)
    {
        if (!scriptThread) return;
        Tracked& tracked = GetTracked();
        if (tracked.pointers.empty()) return;
        std::uintptr_t address = reinterpret_cast<std::uintptr_t>(object);
        if (address < tracked.low || address > tracked.high) return;
        if (tracked.pointers.erase(object) == 0) return;

        lua_State* L = Interpreter::L;
        if (!L || !lua_checkstack(L, 6)) return;
        int top = lua_gettop(L);
        PushValuesTable(L);
        lua_pushlightuserdata(L, object);
        lua_rawget(L, -2);
        if (lua_type(L, -1) == LUA_TUSERDATA && lua_objlen(L, -1) >= sizeof(void*))
        {
            void** slot = static_cast<void**>(lua_touserdata(L, -1));
            if (*slot == object) *slot = nullptr;
            // tolua++ keeps one value per pointer (its "ubox") and the owned
            // pointers (its "tolua_gc"): neither may find the dead pointer.
            if (lua_getmetatable(L, -1))
            {
                lua_getfield(L, -1, "tolua_ubox");
                ClearEntry(L, -1, object);
                lua_pop(L, 2);
            }
        }
        lua_pop(L, 1);
        ClearEntry(L, -1, object);
        ClearRegistryEntry(L, "tolua_ubox", object);
        ClearRegistryEntry(L, "tolua_gc", object);
        lua_settop(L, top);
    }

    void ScriptObjects::Clear()
    {
        Tracked& tracked = GetTracked();
        tracked.pointers.clear();
        tracked.low = UINTPTR_MAX;
        tracked.high = 0;
    }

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
