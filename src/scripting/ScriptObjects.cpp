#include "scripting/ScriptObjects.h"

#include "foundation/Object.h"
#include "scripting/Interpreter.h"

#include "tolua++.h"

#include <cstdint>
#include <cstring>
#include <unordered_map>

namespace Quorvane
{
    namespace
    {
        // Registry keys (their addresses) of the engine's own tables:
        // metatable -> TypeInfo bits, metatable -> the class's collector, and
        // the tables of one value per pointer (tolua++ keeps one per class
        // tree): classes derived from Object share the first, other types
        // the second.
        char typeInfoKey;
        char collectorsKey;
        char uboxKeys[2];
        // The watch lists: pointer -> the set of every value made for it
        // that Lua has not freed yet (a table with weak keys, which keep a
        // value whose finalizer has run until the collection that frees it),
        // and the sets' metatable.
        char watchKey;
        char watchModeKey;
        // Their addresses are the second word of a value that owns its
        // object: one that has handed out no member yet, and one that has.
        char ownerMarker;
        char familyOwnerMarker;

        // What Push needs to know of a type.
        enum TypeInfo
        {
            Collectable = 1, // has a collector
            DerivesObject = 2, // "Object" or a class derived from it
        };

        // Only the thread that pushes values (the main thread) keeps the
        // table; objects dying on worker threads never look at it.
        thread_local bool scriptThread = false;

        // A value being made for a pointer. Making it allocates, which may
        // run a step of the collector and so a finalizer of the script's own,
        // which may end the object: Forget marks it, and the value then holds
        // null. Finalizers may make values too, so the records nest.
        struct Making
        {
            explicit Making(void* pointer) : pointer(pointer), outer(current) { current = this; }
            ~Making() { current = outer; }
            Making(const Making&) = delete;
            Making& operator=(const Making&) = delete;

            void* pointer;
            bool died = false;
            Making* outer;
            static inline Making* current = nullptr;
        };

        // The script's own references per object (see AddReference).
        std::unordered_map<const Object*, int>& References()
        {
            static auto* references = new std::unordered_map<const Object*, int>;
            return *references;
        }

        void PushUbox(lua_State* L, bool objectTree)
        {
            ScriptObjects::PushWeakTable(L, &uboxKeys[objectTree ? 0 : 1], "v");
        }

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

        // Pushes the registry's table under the key (an address), made on
        // first use.
        void PushRegistryTable(lua_State* L, void* key)
        {
            lua_pushlightuserdata(L, key);
            lua_rawget(L, LUA_REGISTRYINDEX);
            if (lua_istable(L, -1)) return;
            lua_pop(L, 1);
            lua_newtable(L);
            lua_pushlightuserdata(L, key);
            lua_pushvalue(L, -2);
            lua_rawset(L, LUA_REGISTRYINDEX);
        }

        // Lists the value at index, made for pointer, in the pointer's watch
        // set, which is made on first use.
        void Watch(lua_State* L, int index, void* pointer)
        {
            index = index < 0 ? lua_gettop(L) + index + 1 : index;
            PushRegistryTable(L, &watchKey);
            lua_pushlightuserdata(L, pointer);
            lua_rawget(L, -2);
            if (!lua_istable(L, -1))
            {
                lua_pop(L, 1);
                lua_createtable(L, 0, 1);
                lua_pushlightuserdata(L, &watchModeKey);
                lua_rawget(L, LUA_REGISTRYINDEX);
                if (!lua_istable(L, -1))
                {
                    lua_pop(L, 1);
                    lua_createtable(L, 0, 1);
                    lua_pushliteral(L, "k");
                    lua_setfield(L, -2, "__mode");
                    lua_pushlightuserdata(L, &watchModeKey);
                    lua_pushvalue(L, -2);
                    lua_rawset(L, LUA_REGISTRYINDEX);
                }
                lua_setmetatable(L, -2);
                lua_pushlightuserdata(L, pointer);
                lua_pushvalue(L, -2);
                lua_rawset(L, -4);
            }
            lua_pushvalue(L, index);
            lua_pushboolean(L, 1);
            lua_rawset(L, -3);
            lua_pop(L, 2);
        }

        // The pointer's object died: every value in its watch set holds null
        // from now on, and so do the members they handed out; the set goes.
        void ClearWatched(lua_State* L, void* pointer)
        {
            lua_pushlightuserdata(L, &watchKey);
            lua_rawget(L, LUA_REGISTRYINDEX);
            if (!lua_istable(L, -1))
            {
                lua_pop(L, 1);
                return;
            }
            int watches = lua_gettop(L);
            lua_pushlightuserdata(L, pointer);
            lua_rawget(L, watches);
            if (lua_istable(L, -1))
            {
                int set = lua_gettop(L);
                lua_pushnil(L);
                while (lua_next(L, set))
                {
                    lua_pop(L, 1);
                    if (lua_type(L, -1) == LUA_TUSERDATA && lua_objlen(L, -1) >= sizeof(void*))
                    {
                        auto** slots = static_cast<void**>(lua_touserdata(L, -1));
                        if (*slots == pointer)
                        {
                            *slots = nullptr;
                            ScriptObjects::ClearMembers(L, -1);
                        }
                    }
                }
                lua_pushlightuserdata(L, pointer);
                lua_pushnil(L);
                lua_rawset(L, watches);
            }
            lua_settop(L, watches - 1);
        }

        // The pointer's object ended while a value was made for it, after
        // Forget had run: what that value was entered into is cleared as
        // Forget would have cleared it.
        void Forsake(lua_State* L, void* pointer)
        {
            ClearWatched(L, pointer);
            for (char& key : uboxKeys)
            {
                lua_pushlightuserdata(L, &key);
                lua_rawget(L, LUA_REGISTRYINDEX);
                ClearEntry(L, -1, pointer);
                lua_pop(L, 1);
            }
        }

        void ClearRegistryEntry(lua_State* L, const char* table, void* pointer)
        {
            lua_getfield(L, LUA_REGISTRYINDEX, table);
            ClearEntry(L, -1, pointer);
            lua_pop(L, 1);
        }

        // True when the value at index is a typed value holding the pointer.
        bool HoldsPointer(lua_State* L, int index, void* pointer)
        {
            return lua_type(L, index) == LUA_TUSERDATA && lua_objlen(L, index) >= sizeof(void*) &&
                   *static_cast<void**>(lua_touserdata(L, index)) == pointer;
        }

        // The script value of pointer in the table at index (a ubox), when
        // there is one, holds null from now on, and so do the members it
        // handed out.
        void ClearValue(lua_State* L, int index, void* pointer)
        {
            if (!lua_istable(L, index)) return;
            lua_pushlightuserdata(L, pointer);
            lua_rawget(L, index < 0 ? index - 1 : index);
            if (HoldsPointer(L, -1, pointer))
            {
                *static_cast<void**>(lua_touserdata(L, -1)) = nullptr;
                ScriptObjects::ClearMembers(L, -1);
            }
            lua_pop(L, 1);
        }

        // True when the class whose metatable is at index derives from base
        // (tolua++'s table of base classes per metatable), looked up with
        // lua_getfield, which, unlike pushing a string, runs no step of the
        // collector (neither table has a metatable).
        bool DerivesQuietly(lua_State* L, int metatable, const char* base)
        {
            int top = lua_gettop(L);
            lua_getfield(L, LUA_REGISTRYINDEX, "tolua_super");
            bool derived = false;
            if (lua_istable(L, -1))
            {
                lua_pushvalue(L, metatable);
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

        // TypeInfo bits of the type whose metatable is on top of the stack,
        // kept after the first look, which runs no step of the collector: a
        // push learns them before the object reports its death (see Push).
        int TypeInfoOf(lua_State* L, const char* type)
        {
            int metatable = lua_gettop(L);
            ScriptObjects::PushWeakTable(L, &typeInfoKey, "k");
            lua_pushvalue(L, metatable);
            lua_rawget(L, -2);
            if (lua_isnumber(L, -1))
            {
                int info = static_cast<int>(lua_tointeger(L, -1));
                lua_pop(L, 2);
                return info;
            }
            lua_pop(L, 1);
            int info = ScriptObjects::CollectorOf(L, metatable) ? Collectable : 0;
            if (std::strcmp(type, "Object") == 0 || std::strcmp(type, "const Object") == 0 ||
                DerivesQuietly(L, metatable, "Object") || DerivesQuietly(L, metatable, "const Object"))
                info |= DerivesObject;
            lua_pushvalue(L, metatable);
            lua_pushinteger(L, info);
            lua_rawset(L, -3);
            lua_pop(L, 1);
            return info;
        }

        // Pushes the one value of pointer under the type whose metatable is
        // on top of the stack (tolua++'s rule): the value already made for
        // it, retyped unless its class is the type or derives from it, or a
        // new value, whose second word is the mark when there is one. True
        // when the value is new.
        bool PushValue(lua_State* L, void* pointer, const char* type, bool objectTree, void* mark)
        {
            int metatable = lua_gettop(L);
            Making making(pointer);
            PushUbox(L, objectTree);
            lua_pushlightuserdata(L, pointer);
            lua_rawget(L, -2);
            if (HoldsPointer(L, -1, pointer))
            {
                if (lua_getmetatable(L, -1))
                {
                    int own = lua_gettop(L);
                    bool keep = lua_rawequal(L, own, metatable) || ScriptObjects::MetatableDerivesFrom(L, own, type);
                    lua_pop(L, 1);
                    if (!keep)
                    {
                        lua_pushvalue(L, metatable);
                        lua_setmetatable(L, -2);
                    }
                }
                lua_remove(L, -2);
                return false;
            }
            lua_pop(L, 1);
            auto** slots = static_cast<void**>(lua_newuserdata(L, mark ? 2 * sizeof(void*) : sizeof(void*)));
            slots[0] = pointer;
            if (mark) slots[1] = mark;
            lua_pushvalue(L, metatable);
            lua_setmetatable(L, -2);
            lua_pushvalue(L, TOLUA_NOPEER);
            lua_setfenv(L, -2);
            lua_pushlightuserdata(L, pointer);
            lua_pushvalue(L, -2);
            lua_rawset(L, -4);
            lua_remove(L, -2);
            // Also where the table above no longer finds it (see Forget).
            if (objectTree) Watch(L, -1, pointer);
            if (making.died)
            {
                slots[0] = nullptr;
                Forsake(L, pointer);
            }
            return true;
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
        luaL_getmetatable(L, type);
        bool derived = lua_istable(L, -1) && MetatableDerivesFrom(L, -1, base);
        lua_pop(L, 1);
        return derived;
    }

    bool ScriptObjects::MetatableDerivesFrom(lua_State* L, int metatable, const char* base)
    {
        int top = lua_gettop(L);
        metatable = metatable < 0 ? top + metatable + 1 : metatable;
        lua_pushliteral(L, "tolua_super");
        lua_rawget(L, LUA_REGISTRYINDEX);
        bool derived = false;
        if (lua_istable(L, -1))
        {
            lua_pushvalue(L, metatable);
            lua_rawget(L, -2);
            if (lua_istable(L, -1))
            {
                lua_pushstring(L, base);
                lua_rawget(L, -2);
                derived = lua_toboolean(L, -1) != 0;
            }
        }
        lua_settop(L, top);
        return derived;
    }

    bool ScriptObjects::Push(lua_State* L, void* pointer, const char* type, bool owned)
    {
        if (!lua_checkstack(L, 10) || !pointer || !type)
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
        // The object tells the script side when it dies (Forget), also while
        // its value is made.
        if (info & DerivesObject) ScriptLink::NotePushed(static_cast<Object*>(pointer));
        scriptThread = true;
        PushValue(L, pointer, type, (info & DerivesObject) != 0, nullptr);
        lua_remove(L, -2);

        // A type without a collector of its own would be freed with free():
        // such a value stays with the engine instead.
        return !owned || ((info & Collectable) && tolua_register_gc(L, lua_gettop(L)));
    }

    int ScriptObjects::PushMarked(lua_State* L, void* pointer, const char* type, void* mark)
    {
        if (!lua_checkstack(L, 10) || !pointer || !type) return -1;
        luaL_getmetatable(L, type);
        if (!lua_istable(L, -1))
        {
            lua_pop(L, 1);
            return -1;
        }
        int info = TypeInfoOf(L, type);
        if (info & DerivesObject) ScriptLink::NotePushed(static_cast<Object*>(pointer));
        scriptThread = true;
        bool made = PushValue(L, pointer, type, (info & DerivesObject) != 0, mark);
        lua_remove(L, -2);
        return made ? 1 : 0;
    }

    void** ScriptObjects::PushFresh(lua_State* L, Object* object, const char* type)
    {
        if (!object || !type || !lua_checkstack(L, 6))
        {
            lua_pushnil(L);
            return nullptr;
        }
        luaL_getmetatable(L, type);
        if (!lua_istable(L, -1) || !(TypeInfoOf(L, type) & Collectable))
        {
            lua_pop(L, 1);
            lua_pushnil(L);
            return nullptr;
        }
        auto** slots = static_cast<void**>(lua_newuserdata(L, 2 * sizeof(void*)));
        slots[0] = object;
        slots[1] = nullptr;
        lua_pushvalue(L, -2);
        lua_setmetatable(L, -2);
        lua_pushvalue(L, TOLUA_NOPEER);
        lua_setfenv(L, -2);
        lua_remove(L, -2);
        // Only its own value refers to the object: nothing has to be cleared
        // when it dies, until another value for it is made (Track, Push).
        return slots;
    }

    void ScriptObjects::Own(void** slots)
    {
        slots[1] = &ownerMarker;
        ScriptLink::SetScriptOwned(static_cast<Object*>(slots[0]), true);
    }

    void** ScriptObjects::OwnerSlots(lua_State* L, int index)
    {
        if (lua_type(L, index) != LUA_TUSERDATA || lua_objlen(L, index) != 2 * sizeof(void*)) return nullptr;
        auto** slots = static_cast<void**>(lua_touserdata(L, index));
        return slots[1] == &ownerMarker || slots[1] == &familyOwnerMarker ? slots : nullptr;
    }

    bool ScriptObjects::HasMembers(void** slots) { return slots[1] == &familyOwnerMarker; }

    void ScriptObjects::MarkHasMembers(void** slots) { slots[1] = &familyOwnerMarker; }

    void ScriptObjects::Track(lua_State* L, int index)
    {
        if (!lua_checkstack(L, 4) || !TypeName(L, index)) return;
        index = index < 0 ? lua_gettop(L) + index + 1 : index;
        void* pointer = *static_cast<void**>(lua_touserdata(L, index));
        if (!pointer) return;
        bool object = IsObject(L, index);
        // The object tells the script side when it dies (Forget).
        if (object) ScriptLink::NotePushed(static_cast<Object*>(pointer));
        scriptThread = true;
        Making making(pointer);
        PushUbox(L, object);
        lua_pushlightuserdata(L, pointer);
        lua_pushvalue(L, index);
        lua_rawset(L, -3);
        lua_pop(L, 1);
        if (object) Watch(L, index, pointer);
        if (making.died)
        {
            *static_cast<void**>(lua_touserdata(L, index)) = nullptr;
            Forsake(L, pointer);
        }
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

    void ScriptObjects::Prepare(lua_State* L)
    {
        if (!lua_checkstack(L, 4)) return;
        PushWeakTable(L, &typeInfoKey, "k");
        lua_pop(L, 1);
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
        for (Making* making = Making::current; making; making = making->outer)
            if (making->pointer == object) making->died = true;
        std::unordered_map<const Object*, int>& references = References();
        if (!references.empty()) references.erase(object);
        lua_State* L = Interpreter::L;
        if (!L || !lua_checkstack(L, 6)) return;
        int top = lua_gettop(L);
        // Every value made for the object holds null from now on, so the
        // script gets an "invalid 'self'" error instead of reading freed
        // memory, however it got the value back: the values of the watch set
        // are all that Lua has not freed, also those the table of one value
        // per pointer no longer finds (a value whose finalizer has run stays
        // a weak key for a cycle, and a finalizer of the script's own may
        // keep it for good).
        ClearWatched(L, object);
        // Neither the table of values nor the owned pointers ("tolua_gc") may
        // find the dead pointer again: a new object at the same address gets
        // a value of its own.
        for (bool objectTree : {true, false})
        {
            PushUbox(L, objectTree);
            ClearValue(L, -1, object);
            ClearEntry(L, -1, object);
            lua_settop(L, top);
        }
        ClearRegistryEntry(L, "tolua_gc", object);
        lua_settop(L, top);
    }

    bool ScriptObjects::IsOwned(lua_State* L, void* pointer)
    {
        if (!pointer || !lua_checkstack(L, 3)) return false;
        lua_getfield(L, LUA_REGISTRYINDEX, "tolua_gc");
        bool owned = false;
        if (lua_istable(L, -1))
        {
            lua_pushlightuserdata(L, pointer);
            lua_rawget(L, -2);
            owned = !lua_isnil(L, -1);
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        return owned;
    }

    void ScriptObjects::Disown(lua_State* L, void* pointer)
    {
        if (lua_checkstack(L, 3)) ClearRegistryEntry(L, "tolua_gc", pointer);
    }

    void ScriptObjects::Clear()
    {
        scriptThread = false;
        References().clear();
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

    void ScriptObjects::SetCollector(lua_State* L, int metatable, lua_CFunction collector)
    {
        if (!collector || !lua_checkstack(L, 4)) return;
        metatable = metatable < 0 ? lua_gettop(L) + metatable + 1 : metatable;
        PushWeakTable(L, &collectorsKey, "k");
        lua_pushvalue(L, metatable);
        lua_pushcfunction(L, collector);
        lua_rawset(L, -3);
        lua_pop(L, 1);
    }

    lua_CFunction ScriptObjects::CollectorOf(lua_State* L, int metatable)
    {
        if (!lua_checkstack(L, 3)) return nullptr;
        metatable = metatable < 0 ? lua_gettop(L) + metatable + 1 : metatable;
        PushWeakTable(L, &collectorsKey, "k");
        lua_pushvalue(L, metatable);
        lua_rawget(L, -2);
        lua_CFunction collector = lua_tocfunction(L, -1);
        lua_pop(L, 2);
        return collector;
    }

    void ScriptObjects::AddReference(Object* object)
    {
        if (object) ++References()[object];
    }

    bool ScriptObjects::DropReference(Object* object)
    {
        std::unordered_map<const Object*, int>& references = References();
        auto found = references.find(object);
        if (found == references.end()) return false;
        if (--found->second == 0) references.erase(found);
        return true;
    }

    int ScriptObjects::CountReferences(Object* object)
    {
        const std::unordered_map<const Object*, int>& references = References();
        auto found = references.find(object);
        return found == references.end() ? 0 : found->second;
    }
}
