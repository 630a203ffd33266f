#include "scriptapi/ScriptGuard.h"

#include "foundation/Object.h"
#include "scripting/ScriptObjects.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// The generated unit's macros stand for the runtime's own functions here.
#undef tolua_open
#undef tolua_beginmodule
#undef tolua_endmodule
#undef tolua_error
#undef tolua_isvaluenil
#undef tolua_isusertype
#undef tolua_tonumber
#undef tolua_register_gc

namespace Quorvane
{
    unsigned ScriptGuard::currentRefusals = 0;
    void* ScriptGuard::fresh = nullptr;
    void* ScriptGuard::pending = nullptr;
    int ScriptGuard::pendingIndex = 0;

    namespace
    {
        // An error a wrapper raises, with tolua++'s text and the calling
        // line's position already in it.
        class ScriptFailure : public std::runtime_error
        {
        public:
            using std::runtime_error::runtime_error;
        };

        // Registry key (its address) of the weak-keyed table alias -> owner.
        char aliasesKey;

        // Types that tolua++ would register from no declaration of the
        // package: the plane type of the transform functions' signature.
        const char* const extraTypes[] = {"Quorvane::Plane"};

        const char* const valueClasses[] = {"Vec2", "Vec3", "Vec4", "dVec3", "Mat3", "Mat4",
                                            "Quat", "Plane", "AABB", "PickInfo", "Event"};

        void CopyText(char* buffer, std::size_t size, const char* text)
        {
            std::strncpy(buffer, text ? text : "", size - 1);
            buffer[size - 1] = '\0';
        }

        // "Class.Name" -> mask of arguments that refuse nil. Filled by static
        // initialisers of the generated unit, read at registration.
        std::map<std::string, unsigned>& RefusalTable()
        {
            static std::map<std::string, unsigned>* table = new std::map<std::string, unsigned>;
            return *table;
        }

        // Names of the modules (class tables) being registered, innermost last.
        std::vector<std::string>& Modules()
        {
            static std::vector<std::string>* modules = new std::vector<std::string>;
            return *modules;
        }

        void SetDefaultCollector(lua_State* L, const std::string& type)
        {
            luaL_getmetatable(L, type.c_str());
            if (lua_istable(L, -1))
            {
                lua_pushliteral(L, ".collector");
                lua_rawget(L, -2);
                bool present = !lua_isnil(L, -1);
                lua_pop(L, 1);
                if (!present)
                {
                    lua_pushliteral(L, ".collector");
                    lua_pushcfunction(L, &ScriptGuard::GuardedCollector<&ScriptObjects::ReleaseCollector>);
                    lua_rawset(L, -3);
                }
            }
            lua_pop(L, 1);
        }

        // A typed value whose object has died (its pointer is null).
        bool IsCleared(lua_State* L, int index)
        {
            return lua_type(L, index) == LUA_TUSERDATA && lua_objlen(L, index) >= sizeof(void*) &&
                   !*static_cast<void**>(lua_touserdata(L, index)) && ScriptObjects::TypeName(L, index);
        }

        const char* WithoutConst(const char* type)
        {
            return std::strncmp(type, "const ", 6) == 0 ? type + 6 : type;
        }

        void PushAliases(lua_State* L) { ScriptObjects::PushWeakTable(L, &aliasesKey, "k"); }

        bool IsAlias(lua_State* L, int index)
        {
            index = index < 0 ? lua_gettop(L) + index + 1 : index;
            PushAliases(L);
            lua_pushvalue(L, index);
            lua_rawget(L, -2);
            bool alias = !lua_isnil(L, -1);
            lua_pop(L, 2);
            return alias;
        }

        // The one script value that owns a value object made for the script
        // is a userdata of two words: the object, and this marker's address.
        char ownerMarker;

        void** OwnerSlots(lua_State* L, int index)
        {
            if (lua_type(L, index) != LUA_TUSERDATA || lua_objlen(L, index) != 2 * sizeof(void*)) return nullptr;
            void** slots = static_cast<void**>(lua_touserdata(L, index));
            return slots[1] == &ownerMarker ? slots : nullptr;
        }

        int DeleteOwned(lua_State* L)
        {
            void** slots = static_cast<void**>(lua_touserdata(L, 1));
            Object* object = static_cast<Object*>(slots[0]);
            slots[0] = nullptr;
            slots[1] = nullptr;
            ScriptLink::SetScriptOwned(object, false);
            delete object;
            return 0;
        }

        // __gc of the value classes: an owning value deletes its object
        // (through its virtual destructor, as the class's collector would);
        // any other goes to the runtime's own event (upvalue 1).
        int GcEvent(lua_State* L)
        {
            void** slots = OwnerSlots(L, 1);
            if (slots && slots[0]) return ScriptGuard::Call(L, &DeleteOwned);
            lua_pushvalue(L, lua_upvalueindex(1));
            lua_insert(L, 1);
            lua_call(L, lua_gettop(L) - 1, 0);
            return 0;
        }

        void SetGcEvent(lua_State* L, const std::string& type)
        {
            luaL_getmetatable(L, type.c_str());
            if (lua_istable(L, -1))
            {
                lua_pushliteral(L, "__gc");
                lua_pushliteral(L, "__gc");
                lua_rawget(L, -3);
                lua_pushcclosure(L, &GcEvent, 1);
                lua_rawset(L, -3);
            }
            lua_pop(L, 1);
        }

        // tolua.releaseownership: an owning value gives its object up (which
        // then lives on with nobody to free it, as the runtime has it).
        int ReleaseOwnership(lua_State* L)
        {
            if (void** slots = OwnerSlots(L, 1))
            {
                slots[1] = nullptr;
                ScriptLink::SetScriptOwned(static_cast<Object*>(slots[0]), false);
                lua_pushboolean(L, slots[0] != nullptr);
                return 1;
            }
            lua_pushvalue(L, lua_upvalueindex(1));
            lua_insert(L, 1);
            lua_call(L, lua_gettop(L) - 1, 1);
            return 1;
        }

        // tolua.takeownership for the value classes only: the runtime would
        // free() an engine object (which counts its references) or a member
        // of another object.
        int TakeOwnership(lua_State* L)
        {
            const char* type = ScriptObjects::TypeName(L, 1);
            bool allowed = type && ScriptGuard::IsValueClass(type) && *static_cast<void**>(lua_touserdata(L, 1)) &&
                           !IsAlias(L, 1) && !OwnerSlots(L, 1);
            if (!allowed)
            {
                lua_pushboolean(L, 0);
                return 1;
            }
            lua_pushvalue(L, lua_upvalueindex(1));
            lua_pushvalue(L, 1);
            lua_call(L, 1, 1);
            return 1;
        }

        // tolua.cast that checks: nil unless the value's object is of the
        // named type or derives from it.
        int Cast(lua_State* L)
        {
            const char* type = ScriptObjects::TypeName(L, 1);
            const char* target = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
            void* pointer = type ? *static_cast<void**>(lua_touserdata(L, 1)) : nullptr;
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
            std::string actual = WithoutConst(type);
            if (ScriptObjects::DerivesFrom(L, actual.c_str(), "Object"))
            {
                // Its own class, as far as scripts know it.
                actual = static_cast<Object*>(pointer)->GetClassName();
                luaL_getmetatable(L, actual.c_str());
                if (!lua_istable(L, -1)) actual = "Object";
                lua_pop(L, 1);
            }
            if (!ScriptObjects::DerivesFrom(L, actual.c_str(), WithoutConst(target)))
            {
                lua_pushnil(L);
                return 1;
            }
            // The value itself when its type already is (or derives from)
            // the target; otherwise the runtime retypes its value.
            if (ScriptObjects::DerivesFrom(L, WithoutConst(type), WithoutConst(target)))
            {
                lua_pushvalue(L, 1);
                return 1;
            }
            ScriptObjects::Push(L, pointer, target, false);
            return 1;
        }

        // Upvalues of IndexEvent.
        enum
        {
            OriginalIndex = 1, // the runtime's own event, for class tables and arrays
            GetiName,          // ".geti"
            GetName,           // ".get"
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

        // The runtime's index event for typed values, doing the same lookups
        // in the same order (the value's peer table, then up its class
        // chain: ".geti" for a numeric key, else the class's own entry and
        // its variable getter), with the key's kind decided once and the
        // field names kept as upvalues.
        int IndexEvent(lua_State* L)
        {
            if (lua_type(L, 1) != LUA_TUSERDATA)
            {
                lua_pushvalue(L, lua_upvalueindex(OriginalIndex));
                lua_insert(L, 1);
                lua_call(L, lua_gettop(L) - 1, 1);
                return 1;
            }
            lua_getfenv(L, 1);
            if (!lua_rawequal(L, -1, TOLUA_NOPEER))
            {
                lua_pushvalue(L, 2);
                lua_gettable(L, -2);
                if (!lua_isnil(L, -1)) return 1;
            }
            lua_settop(L, 2);
            bool numeric = IsNumericKey(L, 2);
            lua_pushvalue(L, 1);
            while (lua_getmetatable(L, -1))
            {
                lua_remove(L, -2); // obj key mt
                if (numeric)
                {
                    lua_pushvalue(L, lua_upvalueindex(GetiName));
                    lua_rawget(L, -2);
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
                    lua_rawget(L, -2);
                    if (!lua_isnil(L, -1)) return 1;
                    lua_pop(L, 1);
                    lua_pushvalue(L, lua_upvalueindex(GetName));
                    lua_rawget(L, -2);
                    if (lua_istable(L, -1))
                    {
                        lua_pushvalue(L, 2);
                        lua_rawget(L, -2);
                        if (lua_iscfunction(L, -1))
                        {
                            lua_pushvalue(L, 1);
                            lua_pushvalue(L, 2);
                            lua_call(L, 2, 1);
                            return 1;
                        }
                        if (lua_istable(L, -1))
                        {
                            // An array variable: the runtime builds and keeps its table.
                            lua_settop(L, 2);
                            lua_pushvalue(L, lua_upvalueindex(OriginalIndex));
                            lua_insert(L, 1);
                            lua_call(L, 2, 1);
                            return 1;
                        }
                    }
                }
                lua_settop(L, 3);
            }
            lua_pushnil(L);
            return 1;
        }

        void SetIndexEvent(lua_State* L, const std::string& type)
        {
            luaL_getmetatable(L, type.c_str());
            if (lua_istable(L, -1))
            {
                lua_pushliteral(L, "__index");
                lua_rawget(L, -2);
                lua_pushliteral(L, ".geti");
                lua_pushliteral(L, ".get");
                lua_pushcclosure(L, &IndexEvent, 3);
                lua_pushliteral(L, "__index");
                lua_insert(L, -2);
                lua_rawset(L, -3);
            }
            lua_pop(L, 1);
        }

        void ReplaceRuntimeFunction(lua_State* L, const char* name, lua_CFunction function)
        {
            lua_getglobal(L, "tolua");
            if (lua_istable(L, -1))
            {
                lua_getfield(L, -1, name);
                lua_pushcclosure(L, function, 1);
                lua_setfield(L, -2, name);
            }
            lua_pop(L, 1);
        }
    }

    int ScriptGuard::Call(lua_State* L, lua_CFunction function)
    {
        // Nothing with a destructor may be alive when lua_error jumps out.
        char message[1024];
        try
        {
            return function(L);
        }
        catch (const std::exception& e)
        {
            CopyText(message, sizeof(message), e.what());
        }
        catch (...)
        {
            CopyText(message, sizeof(message), "Unknown exception.");
        }
        lua_pushstring(L, message);
        return lua_error(L);
    }

    bool ScriptGuard::RefuseNil(const char* className, const char* name, int argument)
    {
        if (argument < 1 || argument > 31) return false;
        RefusalTable()[std::string(className) + "." + name] |= 1u << argument;
        return true;
    }

    unsigned ScriptGuard::RefusalsOf(const char* name)
    {
        const std::map<std::string, unsigned>& table = RefusalTable();
        if (table.empty() || Modules().empty()) return 0;
        auto found = table.find(Modules().back() + "." + name);
        return found == table.end() ? 0 : found->second;
    }

    void ScriptGuard::Open(lua_State* L)
    {
        tolua_open(L);
        ReplaceRuntimeFunction(L, "takeownership", &TakeOwnership);
        ReplaceRuntimeFunction(L, "cast", &Cast);
        ReplaceRuntimeFunction(L, "releaseownership", &ReleaseOwnership);
        for (const char* type : extraTypes) tolua_usertype(L, type);
        Modules().clear();
    }

    void ScriptGuard::BeginModule(lua_State* L, const char* name)
    {
        tolua_beginmodule(L, name);
        Modules().push_back(name ? name : "");
    }

    void ScriptGuard::EndModule(lua_State* L)
    {
        tolua_endmodule(L);
        if (!Modules().empty()) Modules().pop_back();
    }

    void ScriptGuard::Class(lua_State* L, const char* lname, const char* name, const char* base, lua_CFunction collector)
    {
        (tolua_cclass)(L, lname, name, base, collector);
        if (!lua_checkstack(L, 6)) return;
        SetIndexEvent(L, name);
        SetIndexEvent(L, std::string("const ") + name);
        if (collector)
        {
            SetGcEvent(L, name);
            SetGcEvent(L, std::string("const ") + name);
        }
        if (collector || !ScriptObjects::DerivesFrom(L, name, "Object")) return;
        // tolua++ would free() such a value with the C allocator if it were
        // ever handed to the collector; release the reference instead.
        SetDefaultCollector(L, name);
        SetDefaultCollector(L, std::string("const ") + name);
    }

    void ScriptGuard::PushUserType(lua_State* L, void* value, const char* type)
    {
        if (value && value == fresh && IsValueClass(type) && lua_checkstack(L, 4))
        {
            // A value object the wrapper has just made: a value of its own,
            // outside the ubox (no other value can refer to a new object).
            fresh = nullptr;
            luaL_getmetatable(L, type);
            if (lua_istable(L, -1))
            {
                void** slots = static_cast<void**>(lua_newuserdata(L, 2 * sizeof(void*)));
                slots[0] = value;
                slots[1] = nullptr;
                lua_pushvalue(L, -2);
                lua_setmetatable(L, -2);
                lua_pushvalue(L, TOLUA_NOPEER);
                lua_setfenv(L, -2);
                lua_remove(L, -2);
                ScriptLink::NotePushed(static_cast<Object*>(value));
                pending = value;
                pendingIndex = lua_gettop(L);
                return;
            }
            lua_pop(L, 1);
        }
        ScriptObjects::Push(L, value, type, false);
    }

    int ScriptGuard::RegisterGc(lua_State* L, int index)
    {
        if (pending && lua_type(L, index) == LUA_TUSERDATA && lua_objlen(L, index) == 2 * sizeof(void*))
        {
            void** slots = static_cast<void**>(lua_touserdata(L, index));
            if (slots[0] == pending)
            {
                // This value owns the object: its __gc deletes it, and a
                // Release to 0 leaves it alone.
                slots[1] = &ownerMarker;
                ScriptLink::SetScriptOwned(static_cast<Object*>(pending), true);
                pending = nullptr;
                return 1;
            }
        }
        return tolua_register_gc(L, index);
    }

    void ScriptGuard::KeepUnowned(lua_State* L)
    {
        // A fresh value nobody owns ("new"): tracked like any pushed value,
        // so it is cleared when its object dies.
        void* value = pending;
        pending = nullptr;
        if (pendingIndex <= lua_gettop(L) && lua_type(L, pendingIndex) == LUA_TUSERDATA &&
            *static_cast<void**>(lua_touserdata(L, pendingIndex)) == value)
            ScriptObjects::Track(L, pendingIndex);
    }

    void ScriptGuard::PushUserTypeAndTakeOwnership(lua_State* L, void* value, const char* type)
    {
        ScriptObjects::Push(L, value, type, true);
    }

    void ScriptGuard::Error(lua_State* L, const char* message, tolua_Error* error)
    {
        // The texts of tolua_error, positioned as luaL_error positions them.
        // The type found is named before anything is pushed.
        int top = lua_gettop(L);
        bool described = message[0] == '#' && error && (message[1] == 'f' || message[1] == 'v');
        const char* provided = described ? tolua_typename(L, error->index) : nullptr;
        luaL_where(L, 1);
        if (!described)
            lua_pushstring(L, message);
        else if (message[1] == 'f')
            lua_pushfstring(L,
                            error->array ? "%s\n     argument #%d is array of '%s'; array of '%s' expected.\n"
                                         : "%s\n     argument #%d is '%s'; '%s' expected.\n",
                            message + 2, error->index, provided, error->type);
        else
            lua_pushfstring(L,
                            error->array ? "%s\n     value is array of '%s'; array of '%s' expected.\n"
                                         : "%s\n     value is '%s'; '%s' expected.\n",
                            message + 2, provided, error->type);
        lua_concat(L, 2);
        std::string text = lua_tostring(L, -1);
        lua_settop(L, top);
        throw ScriptFailure(text);
    }

    int ScriptGuard::IsValueNil(lua_State* L, int index, tolua_Error* error)
    {
        if (tolua_isvaluenil(L, index, error)) return 1;
        if (IsCleared(L, index))
        {
            // A value whose object has died.
            error->index = index;
            error->array = 0;
            error->type = "value";
            return 1;
        }
        return 0;
    }

    int ScriptGuard::IsUserType(lua_State* L, int index, const char* type, int def, tolua_Error* error)
    {
        int passed = tolua_isusertype(L, index, type, def, error);
        if (!passed || index < 2 || index > 31 || !(currentRefusals & (1u << index))) return passed;
        if (def && lua_gettop(L) < std::abs(index)) return passed;
        if (!lua_isnil(L, index) && !IsCleared(L, index)) return passed;
        error->index = index;
        error->array = 0;
        error->type = type;
        return 0;
    }

    bool ScriptGuard::IsValueClass(const char* type)
    {
        type = WithoutConst(type);
        for (const char* name : valueClasses)
            if (std::strcmp(type, name) == 0) return true;
        return false;
    }

    const char* ScriptGuard::CurrentClass()
    {
        // Class names live as long as the program: interned here.
        static std::map<std::string, std::string>* names = new std::map<std::string, std::string>;
        if (Modules().empty() || Modules().back().empty()) return nullptr;
        const std::string& name = Modules().back();
        return names->emplace(name, name).first->second.c_str();
    }

    namespace
    {
        // The value at index 1 is of the class, const or not.
        bool IsOfClass(lua_State* L, const char* type)
        {
            tolua_Error error;
            if (tolua_isusertype(L, 1, type, 0, &error)) return true;
            std::string constType = std::string("const ") + type;
            return tolua_isusertype(L, 1, constType.c_str(), 0, &error) != 0;
        }
    }

    void ScriptGuard::CheckAccessorSelf(lua_State* L, const char* type, const char* name)
    {
        if (!type || lua_type(L, 1) != LUA_TUSERDATA || IsOfClass(L, type)) return;
        // Not a value of the variable's class: its memory is not the one the
        // accessor would read or write.
        luaL_where(L, 1);
        lua_pushfstring(L, "invalid 'self' in accessing variable '%s'", name ? name : "?");
        lua_concat(L, 2);
        lua_error(L);
    }

    bool ScriptGuard::IsCollectable(lua_State* L)
    {
        if (lua_type(L, 1) != LUA_TUSERDATA || lua_objlen(L, 1) < sizeof(void*) || !lua_checkstack(L, 3)) return false;
        void* pointer = *static_cast<void**>(lua_touserdata(L, 1));
        if (!pointer) return false;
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

    void ScriptGuard::KeepOwner(lua_State* L)
    {
        // A value member handed out by a variable points into the value at
        // index 1: while the member's script value lives, so does its owner.
        if (lua_type(L, -1) != LUA_TUSERDATA || lua_type(L, 1) != LUA_TUSERDATA || lua_rawequal(L, -1, 1)) return;
        const char* type = ScriptObjects::TypeName(L, -1);
        if (!type || !IsValueClass(type) || !lua_checkstack(L, 4)) return;
        PushAliases(L);
        lua_pushvalue(L, -2);
        lua_pushvalue(L, 1);
        lua_rawset(L, -3);
        lua_pop(L, 1);
    }
}
