#include "scriptapi/ScriptRuntime.h"

#include "foundation/Object.h"
#include "foundation/ScriptLink.h"
#include "scriptapi/ScriptGuard.h"
#include "scripting/ScriptObjects.h"

#include <cstring>
#include <string>
#include <vector>

// The runtime's own functions, not the guard's stand-ins for the generated
// unit.
#undef tolua_register_gc
#undef tolua_isusertype

namespace Quorvane
{
    namespace
    {
        // The frame's argument error ("error in function 'name'." and the
        // line naming the argument), raised with nothing of C++ alive.
        int ArgumentError(lua_State* L, const char* function, int index, const char* expected)
        {
            int top = lua_gettop(L);
            const char* found = tolua_typename(L, index);
            ScriptGuard::PushWhere(L);
            lua_pushfstring(L, "error in function '%s'.\n     argument #%d is '%s'; '%s' expected.\n", function, index,
                            found, expected);
            lua_concat(L, 2);
            lua_replace(L, top + 1);
            lua_settop(L, top + 1);
            return lua_error(L);
        }

        int Refuse(lua_State* L, const char* message)
        {
            ScriptGuard::PushWhere(L);
            lua_pushstring(L, message);
            lua_concat(L, 2);
            return lua_error(L);
        }

        // Exactly count arguments, else the argument error.
        void CheckCount(lua_State* L, const char* function, int count)
        {
            int top = lua_gettop(L);
            if (top < count) ArgumentError(L, function, top + 1, "value");
            if (top > count) ArgumentError(L, function, count + 1, "[no object]");
        }

        bool IsTyped(lua_State* L, int index) { return ScriptObjects::TypeName(L, index) != nullptr; }

        void* PointerOf(lua_State* L, int index) { return *static_cast<void**>(lua_touserdata(L, index)); }

        // True when the typed value at index 1 is in tolua++'s owned
        // pointers (pointer -> metatable it was owned under) under its own
        // class or one it derives from.
        bool IsOwnedAsItsClass(lua_State* L)
        {
            int top = lua_gettop(L);
            lua_getfield(L, LUA_REGISTRYINDEX, "tolua_gc");
            bool owned = false;
            if (lua_istable(L, -1))
            {
                lua_pushlightuserdata(L, PointerOf(L, 1));
                lua_rawget(L, -2);
                if (lua_istable(L, -1) && lua_getmetatable(L, 1))
                {
                    owned = lua_rawequal(L, -1, -2) != 0;
                    if (!owned)
                    {
                        lua_pushvalue(L, -2);
                        lua_rawget(L, LUA_REGISTRYINDEX);
                        const char* type = ScriptObjects::TypeName(L, 1);
                        owned = type && lua_type(L, -1) == LUA_TSTRING &&
                                ScriptObjects::DerivesFrom(L, type, lua_tostring(L, -1));
                    }
                }
            }
            lua_settop(L, top);
            return owned;
        }

        // --- The "tolua" table ---

        // tolua.type: the type name of the last argument.
        int Type(lua_State* L)
        {
            if (lua_gettop(L) == 0)
                lua_pushliteral(L, "[no object]");
            else
                tolua_typename(L, lua_gettop(L));
            return 1;
        }

        // tolua.takeownership: a value object the script holds (made with
        // "new", or given up with releaseownership) goes to the collector,
        // which deletes it with its value. Engine objects count their
        // references and members belong to their owners: never taken.
        int TakeOwnership(lua_State* L)
        {
            const char* type = ScriptObjects::TypeName(L, 1);
            Object* object = type && ScriptGuard::IsValueClass(type) ? static_cast<Object*>(PointerOf(L, 1)) : nullptr;
            bool allowed = object && ScriptObjects::CountReferences(object) > 0 && !ScriptGuard::IsAlias(L, 1) &&
                           !ScriptGuard::OwnerSlots(L, 1);
            lua_settop(L, 1);
            if (allowed)
            {
                // As the runtime does: no value being collected may still
                // hold the address when the collector takes it. (A finalizer
                // of the script's may release the object meanwhile.)
                lua_gc(L, LUA_GCCOLLECT, 0);
                allowed = PointerOf(L, 1) == object && tolua_register_gc(L, 1) != 0;
                if (allowed) ScriptObjects::DropReference(object);
            }
            lua_pushboolean(L, allowed);
            return 1;
        }

        // tolua.releaseownership: the collector gives the value up, and the
        // script holds it as a "new" value: it outlives its script value, and
        // the script may release it.
        int ReleaseOwnership(lua_State* L)
        {
            lua_settop(L, 1);
            bool released = false;
            if (void** slots = ScriptGuard::OwnerSlots(L, 1))
            {
                Object* object = static_cast<Object*>(slots[0]);
                slots[1] = nullptr;
                ScriptLink::SetScriptOwned(object, false);
                released = object != nullptr;
            }
            else if (IsTyped(L, 1) && PointerOf(L, 1))
            {
                lua_gc(L, LUA_GCCOLLECT, 0);
                released = IsOwnedAsItsClass(L);
                if (released) ScriptObjects::Disown(L, PointerOf(L, 1));
            }
            if (released && ScriptObjects::IsObject(L, 1))
            {
                // Cleared when its object dies, like any value not owned.
                ScriptObjects::Track(L, 1);
                ScriptObjects::AddReference(static_cast<Object*>(PointerOf(L, 1)));
            }
            lua_pushboolean(L, released);
            return 1;
        }

        // tolua.cast: nil unless the value's object is of the named type or
        // derives from it.
        int CastValue(lua_State* L)
        {
            const char* type = ScriptObjects::TypeName(L, 1);
            const char* target = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
            void* pointer = type ? PointerOf(L, 1) : nullptr;
            if (!type || !target || !pointer)
            {
                lua_pushnil(L);
                return 1;
            }
            luaL_getmetatable(L, target);
            bool known = lua_istable(L, -1);
            lua_pop(L, 1);
            if (!known)
            {
                lua_pushnil(L);
                return 1;
            }
            std::string actual = ScriptGuard::WithoutConst(type);
            if (ScriptObjects::DerivesFrom(L, actual.c_str(), "Object"))
            {
                // Its own class, as far as scripts know it. (The lookups
                // above may have run a finalizer that ended the object.)
                pointer = PointerOf(L, 1);
                if (!pointer)
                {
                    lua_pushnil(L);
                    return 1;
                }
                actual = static_cast<Object*>(pointer)->GetClassName();
                luaL_getmetatable(L, actual.c_str());
                if (!lua_istable(L, -1)) actual = "Object";
                lua_pop(L, 1);
            }
            if (!ScriptObjects::DerivesFrom(L, actual.c_str(), ScriptGuard::WithoutConst(target)))
            {
                lua_pushnil(L);
                return 1;
            }
            // The value itself when its type already is (or derives from)
            // the target; otherwise the value retyped.
            if (ScriptObjects::DerivesFrom(L, ScriptGuard::WithoutConst(type), ScriptGuard::WithoutConst(target)))
            {
                lua_pushvalue(L, 1);
                return 1;
            }
            pointer = PointerOf(L, 1);
            if (pointer)
                ScriptObjects::Push(L, pointer, target, false);
            else
                lua_pushnil(L);
            return 1;
        }

        int Cast(lua_State* L) { return ScriptGuard::Call(L, &CastValue); }

        // tolua.inherit(table, value): the table stands for the value.
        int Inherit(lua_State* L)
        {
            CheckCount(L, "inherit", 2);
            if (!lua_istable(L, 1)) return ArgumentError(L, "inherit", 1, "table");
            if (!IsTyped(L, 2)) return ArgumentError(L, "inherit", 2, "userdata");
            lua_pushliteral(L, ".c_instance");
            lua_pushvalue(L, 2);
            lua_rawset(L, 1);
            return 0;
        }

        // tolua.setpeer(value, table or nil): the table of the value's own
        // fields.
        int SetPeer(lua_State* L)
        {
            CheckCount(L, "setpeer", 2);
            if (!IsTyped(L, 1)) return ArgumentError(L, "setpeer", 1, "userdata");
            if (!lua_isnil(L, 2) && !lua_istable(L, 2)) return ArgumentError(L, "setpeer", 2, "table");
            ScriptObjects::SetPeer(L, 1);
            return 0;
        }

        int GetPeer(lua_State* L)
        {
            CheckCount(L, "getpeer", 1);
            if (!IsTyped(L, 1)) return ArgumentError(L, "getpeer", 1, "userdata");
            ScriptObjects::PushPeer(L, 1);
            return 1;
        }

        // --- The events of the types' metatables ---

        // Upvalues of IndexEvent.
        enum
        {
            GetiName = 1, // ".geti"
            GetName,      // ".get"
        };

        // True when the key at index is a number or a text that reads as
        // one. Texts that begin with a letter which no number can begin with
        // ("inf" and "nan" can) are told apart without parsing them.
        bool IsNumericKey(lua_State* L, int index)
        {
            int type = lua_type(L, index);
            if (type == LUA_TNUMBER) return true;
            if (type != LUA_TSTRING) return false;
            const char* text = lua_tostring(L, index);
            char c = text[0];
            bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
            if (letter && c != 'i' && c != 'I' && c != 'n' && c != 'N') return false;
            return lua_isnumber(L, index) != 0;
        }

        // True, with it on top of the stack, when the accessor table named by
        // the string at name (".get", ".set") of the table at index holds a
        // C function under the key (index 2). What it looked up stays on
        // the stack either way: the caller resets the top.
        inline bool PushAccessor(lua_State* L, int table, int name)
        {
            lua_pushvalue(L, name);
            lua_rawget(L, table);
            if (!lua_istable(L, -1)) return false;
            lua_pushvalue(L, 2);
            lua_rawget(L, -2);
            return lua_iscfunction(L, -1);
        }

        // A class table (or a table given a class's metatable): its own
        // variables, read with their getters (the constants; an instance
        // variable's getter then finds no self). Lookups do not continue
        // into the base class's table.
        int IndexTable(lua_State* L)
        {
            lua_pushliteral(L, ".get");
            if (PushAccessor(L, 1, 3))
            {
                lua_call(L, 0, 1);
                return 1;
            }
            lua_pushnil(L);
            return 1;
        }

        // __index: the value's peer table, then up its class chain: ".geti"
        // for a numeric key, else the class's own entry and its variable
        // getter, with the key's kind decided once and the field names kept
        // as upvalues.
        int IndexEvent(lua_State* L)
        {
            if (lua_gettop(L) != 2) CheckCount(L, "__index", 2);
            int kind = lua_type(L, 1);
            if (kind != LUA_TUSERDATA)
            {
                if (kind == LUA_TTABLE) return IndexTable(L);
                lua_pushnil(L);
                return 1;
            }
            // Most values have no table of their own (tolua++'s "no peer").
            lua_getfenv(L, 1);
            if (!lua_rawequal(L, -1, TOLUA_NOPEER))
            {
                ScriptObjects::PushPeer(L, 1);
                if (!lua_isnil(L, -1))
                {
                    lua_pushvalue(L, 2);
                    lua_gettable(L, -2);
                    if (!lua_isnil(L, -1)) return 1;
                }
            }
            lua_settop(L, 2);
            bool numeric = IsNumericKey(L, 2);
            if (!lua_getmetatable(L, 1))
            {
                lua_pushnil(L);
                return 1;
            }
            // obj key mt, from the value's class up to the root class.
            for (;;)
            {
                if (numeric)
                {
                    lua_pushvalue(L, lua_upvalueindex(GetiName));
                    lua_rawget(L, 3);
                    if (lua_isfunction(L, -1))
                    {
                        lua_pushvalue(L, 1);
                        lua_pushvalue(L, 2);
                        lua_call(L, 2, 1);
                        return 1;
                    }
                }
                else
                {
                    lua_pushvalue(L, 2);
                    lua_rawget(L, 3);
                    if (!lua_isnil(L, -1)) return 1;
                    if (PushAccessor(L, 3, lua_upvalueindex(GetName)))
                    {
                        lua_pushvalue(L, 1);
                        lua_pushvalue(L, 2);
                        lua_call(L, 2, 1);
                        return 1;
                    }
                }
                lua_settop(L, 3);
                if (!lua_getmetatable(L, 3)) break;
                lua_replace(L, 3);
            }
            lua_pushnil(L);
            return 1;
        }

        // A class table: its own variable's setter, else a plain field.
        int NewIndexTable(lua_State* L)
        {
            lua_pushliteral(L, ".set");
            if (PushAccessor(L, 1, 4))
            {
                lua_pushvalue(L, 1);
                lua_pushvalue(L, 3);
                lua_call(L, 2, 0);
                return 0;
            }
            lua_settop(L, 3);
            lua_rawset(L, 1);
            return 0;
        }

        // __newindex: up the value's class chain, ".seti" for a numeric key,
        // else the variable's setter; any other key is a field of the
        // value's peer table, made on first use.
        int NewIndexEvent(lua_State* L)
        {
            CheckCount(L, "__newindex", 3);
            int kind = lua_type(L, 1);
            if (kind == LUA_TTABLE) return NewIndexTable(L);
            if (kind != LUA_TUSERDATA) return ArgumentError(L, "__newindex", 1, "userdata");
            bool numeric = IsNumericKey(L, 2);
            lua_pushstring(L, numeric ? ".seti" : ".set");
            lua_pushvalue(L, 1);
            while (lua_getmetatable(L, 5))
            {
                lua_replace(L, 5); // obj key value name mt
                if (numeric)
                {
                    lua_pushvalue(L, 4);
                    lua_rawget(L, 5);
                    if (lua_isfunction(L, -1))
                    {
                        lua_pushvalue(L, 1);
                        lua_pushvalue(L, 2);
                        lua_pushvalue(L, 3);
                        lua_call(L, 3, 0);
                        return 0;
                    }
                }
                else if (PushAccessor(L, 5, 4))
                {
                    lua_pushvalue(L, 1);
                    lua_pushvalue(L, 3);
                    lua_call(L, 2, 0);
                    return 0;
                }
                lua_settop(L, 5);
            }
            // Only a typed value's own table: another userdata's environment
            // may be a library's.
            if (!IsTyped(L, 1)) return ArgumentError(L, "__newindex", 1, "userdata");
            lua_settop(L, 3);
            ScriptObjects::PushPeer(L, 1);
            if (lua_isnil(L, -1))
            {
                lua_pop(L, 1);
                lua_newtable(L);
                lua_pushvalue(L, -1);
                ScriptObjects::SetPeer(L, 1);
            }
            lua_insert(L, 2);
            lua_settable(L, 2);
            return 0;
        }

        // The value that owns a value object made for the script gives it
        // up: the object loses the owner's reference (it lives on while the
        // engine or the script holds another).
        int ReleaseOwned(lua_State* L)
        {
            void** slots = static_cast<void**>(lua_touserdata(L, 1));
            Object* object = static_cast<Object*>(slots[0]);
            bool members = ScriptObjects::HasMembers(slots);
            slots[0] = nullptr;
            slots[1] = nullptr;
            if (members) ScriptObjects::ClearMembers(L, 1);
            ScriptLink::SetScriptOwned(object, false);
            if (object->GetRefCount() > 1)
                object->Release();
            else
                delete object;
            return 0;
        }

        int CollectOwned(lua_State* L)
        {
            lua_getmetatable(L, 1);
            lua_CFunction collector = ScriptObjects::CollectorOf(L, -1);
            lua_pop(L, 1);
            return ScriptGuard::Collect(L, collector);
        }

        // __gc: the collector's reference is given back, by the one value
        // that owns a value object or for a value in tolua++'s owned
        // pointers (a type that is no engine object goes to its class's
        // collector, registered with the class: never to one a script put
        // into the class table, and never to free() as tolua++ would).
        int GcEvent(lua_State* L)
        {
            void** slots = ScriptGuard::OwnerSlots(L, 1);
            if (slots && slots[0] && lua_gettop(L) == 1) return ScriptGuard::Call(L, &ReleaseOwned);
            if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TUSERDATA)
            {
                if (lua_gettop(L) > 0 && lua_type(L, 1) == LUA_TUSERDATA) CheckCount(L, "__gc", 1);
                return ArgumentError(L, "__gc", 1, "userdata");
            }
            if (!slots && lua_objlen(L, 1) >= sizeof(void*) && PointerOf(L, 1) && IsOwnedAsItsClass(L))
                return ScriptGuard::Call(L, &CollectOwned);
            return 0;
        }

        // The metatables of the registered types (tolua++ keeps name ->
        // metatable and metatable -> name in the registry).
        std::vector<std::string> TypeNames(lua_State* L)
        {
            std::vector<std::string> names;
            lua_pushnil(L);
            while (lua_next(L, LUA_REGISTRYINDEX))
            {
                if (lua_type(L, -2) == LUA_TSTRING && lua_istable(L, -1))
                {
                    lua_pushvalue(L, -1);
                    lua_rawget(L, LUA_REGISTRYINDEX);
                    if (lua_type(L, -1) == LUA_TSTRING && lua_rawequal(L, -1, -3))
                        names.emplace_back(lua_tostring(L, -1));
                    lua_pop(L, 1);
                }
                lua_pop(L, 1);
            }
            return names;
        }

        // --- The debug library ---

        // Calls the library's own function (upvalue 1) in this frame, so that
        // stack levels count as they would for it.
        int Original(lua_State* L) { return lua_tocfunction(L, lua_upvalueindex(1))(L); }

        // True when the metatable at index is one the registry names: that of
        // a class or of a library's userdata (a file, for example).
        bool IsNamedMetatable(lua_State* L, int index)
        {
            index = index < 0 ? lua_gettop(L) + index + 1 : index;
            lua_pushvalue(L, index);
            lua_rawget(L, LUA_REGISTRYINDEX);
            bool named = lua_type(L, -1) == LUA_TSTRING;
            lua_pop(L, 1);
            lua_pushnil(L);
            while (!named && lua_next(L, LUA_REGISTRYINDEX))
            {
                named = lua_type(L, -2) == LUA_TSTRING && lua_rawequal(L, -1, index);
                lua_pop(L, 1);
            }
            if (named) lua_pop(L, 1);
            return named;
        }

        int GetRegistry(lua_State* L)
        {
            return Refuse(L, "debug.getregistry refused: the registry holds the script interface's own tables");
        }

        // True when the stack level named by the arguments ([thread,] level)
        // runs a C function.
        bool IsCLevel(lua_State* L)
        {
            lua_State* thread = L;
            int argument = 1;
            if (lua_type(L, 1) == LUA_TTHREAD)
            {
                thread = lua_tothread(L, 1);
                argument = 2;
            }
            lua_Debug level;
            lua_Number depth = lua_isnumber(L, argument) ? lua_tonumber(L, argument) : -1;
            if (!(depth >= 0 && depth < 1e6) || !lua_getstack(thread, static_cast<int>(depth), &level)) return false;
            return lua_getinfo(thread, "S", &level) && std::strcmp(level.what, "C") == 0;
        }

        int GetLocal(lua_State* L)
        {
            if (IsCLevel(L)) return Refuse(L, "debug.getlocal refused: the locals of C functions belong to the engine");
            return Original(L);
        }

        int SetLocal(lua_State* L)
        {
            if (IsCLevel(L)) return Refuse(L, "debug.setlocal refused: the locals of C functions belong to the engine");
            return Original(L);
        }

        // The environment of a typed value is its peer (nil without one);
        // what else it holds is the interface's own.
        int GetFenv(lua_State* L)
        {
            if (lua_gettop(L) >= 1 && IsTyped(L, 1))
            {
                ScriptObjects::PushPeer(L, 1);
                return 1;
            }
            int count = Original(L);
            if (count == 1 && lua_rawequal(L, -1, LUA_REGISTRYINDEX))
            {
                lua_pop(L, 1);
                lua_pushnil(L);
            }
            return count;
        }

        int SetFenv(lua_State* L)
        {
            if (lua_iscfunction(L, 1))
                return Refuse(L, "debug.setfenv refused: the environment of C functions belongs to the engine");
            if (IsTyped(L, 1) && lua_istable(L, 2))
            {
                // A typed value's environment is its peer.
                lua_settop(L, 2);
                ScriptObjects::SetPeer(L, 1);
                return 1;
            }
            return Original(L);
        }

        // Only userdata the engine made may pass as engine objects: no
        // userdata gets a named metatable, and none that has one loses it.
        int SetMetatable(lua_State* L)
        {
            if (!lua_istable(L, 1))
            {
                if (lua_istable(L, 2) && IsNamedMetatable(L, 2))
                    return Refuse(L, "debug.setmetatable refused: "
                                     "only the engine gives a value the metatable of its type");
                if (lua_type(L, 1) == LUA_TUSERDATA && lua_getmetatable(L, 1))
                {
                    bool named = IsNamedMetatable(L, -1);
                    lua_pop(L, 1);
                    if (named)
                        return Refuse(L, "debug.setmetatable refused: "
                                         "the metatable of an engine value is the engine's");
                }
            }
            return Original(L);
        }

        void Replace(lua_State* L, const char* table, const char* name, lua_CFunction function, bool keepOriginal)
        {
            lua_getglobal(L, table);
            if (lua_istable(L, -1))
            {
                lua_getfield(L, -1, name);
                if (keepOriginal && !lua_iscfunction(L, -1))
                {
                    lua_pop(L, 2);
                    return;
                }
                if (keepOriginal)
                    lua_pushcclosure(L, function, 1);
                else
                {
                    lua_pop(L, 1);
                    lua_pushcfunction(L, function);
                }
                lua_setfield(L, -2, name);
            }
            lua_pop(L, 1);
        }

        void SetTypeEvents(lua_State* L, const std::string& type)
        {
            luaL_getmetatable(L, type.c_str());
            if (lua_istable(L, -1))
            {
                lua_pushliteral(L, "__index");
                lua_pushliteral(L, ".geti");
                lua_pushliteral(L, ".get");
                lua_pushcclosure(L, &IndexEvent, 2);
                lua_rawset(L, -3);
                lua_pushliteral(L, "__newindex");
                lua_pushcfunction(L, &NewIndexEvent);
                lua_rawset(L, -3);
                lua_pushliteral(L, "__gc");
                lua_pushcfunction(L, &GcEvent);
                lua_rawset(L, -3);
                ScriptGuard::NoteEvents(L, -1);
            }
            lua_pop(L, 1);
        }
    }

    void ScriptRuntime::Open(lua_State* L)
    {
        struct Replacement
        {
            const char* table;
            const char* name;
            lua_CFunction function;
            bool keepOriginal; // the checked version calls the library's own
        };
        static const Replacement replacements[] = {
            {"tolua", "type", &Type, false},
            {"tolua", "takeownership", &TakeOwnership, false},
            {"tolua", "releaseownership", &ReleaseOwnership, false},
            {"tolua", "cast", &Cast, false},
            {"tolua", "inherit", &Inherit, false},
            {"tolua", "setpeer", &SetPeer, false},
            {"tolua", "getpeer", &GetPeer, false},
            {"debug", "getregistry", &GetRegistry, false},
            {"debug", "getlocal", &GetLocal, true},
            {"debug", "setlocal", &SetLocal, true},
            {"debug", "getfenv", &GetFenv, true},
            {"debug", "setfenv", &SetFenv, true},
            {"debug", "setmetatable", &SetMetatable, true},
        };
        if (!lua_checkstack(L, 8)) return;
        for (const Replacement& r : replacements) Replace(L, r.table, r.name, r.function, r.keepOriginal);
    }

    void ScriptRuntime::SetEvents(lua_State* L)
    {
        if (!lua_checkstack(L, 8)) return;
        for (const std::string& type : TypeNames(L)) SetTypeEvents(L, type);
        ScriptObjects::Prepare(L);
    }
}
