#include "scriptapi/ScriptGuard.h"

#include "foundation/Object.h"
#include "scene/Entity.h"
#include "scriptapi/ScriptRuntime.h"
#include "scripting/ScriptObjects.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <set>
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
#undef tolua_tostring
#undef tolua_tocppstring

namespace Quorvane
{
    unsigned ScriptGuard::currentRefusals = 0;
    void* ScriptGuard::fresh = nullptr;
    void* ScriptGuard::pending = nullptr;
    bool ScriptGuard::memberRead = false;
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
            if (lua_istable(L, -1) && !ScriptObjects::CollectorOf(L, -1))
            {
                ScriptObjects::SetCollector(L, -1, &ScriptObjects::ReleaseCollector);
                lua_pushliteral(L, ".collector");
                lua_pushcfunction(L, &ScriptGuard::GuardedCollector<&ScriptObjects::ReleaseCollector>);
                lua_rawset(L, -3);
            }
            lua_pop(L, 1);
        }

        void SetCollector(lua_State* L, const std::string& type, lua_CFunction collector)
        {
            luaL_getmetatable(L, type.c_str());
            if (lua_istable(L, -1)) ScriptObjects::SetCollector(L, -1, collector);
            lua_pop(L, 1);
        }

        // The userdata at index is a typed value whose object has died (its
        // pointer is null).
        bool IsClearedUserdata(lua_State* L, int index)
        {
            return lua_objlen(L, index) >= sizeof(void*) && !*static_cast<void**>(lua_touserdata(L, index)) &&
                   ScriptObjects::TypeName(L, index);
        }

        // tolua++'s test of the userdata at index against a type: its class
        // (the registry's name of its metatable) is the type or derives from
        // it (tolua++'s table of base classes per metatable).
        bool HasType(lua_State* L, int index, const char* type)
        {
            if (!lua_getmetatable(L, index)) return false;
            lua_rawget(L, LUA_REGISTRYINDEX);
            const char* name = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
            // A value of the class passes where its const form is expected
            // (what the class's entry of "tolua_super" says too, found here
            // without looking up two more strings).
            bool same = name && (std::strcmp(name, type) == 0 ||
                                 (std::strncmp(type, "const ", 6) == 0 && std::strcmp(name, type + 6) == 0));
            lua_pop(L, 1);
            if (same) return true;
            // ScriptObjects::MetatableDerivesFrom, written out: every
            // argument test of an overload that does not match comes here.
            lua_pushliteral(L, "tolua_super");
            lua_rawget(L, LUA_REGISTRYINDEX);
            lua_getmetatable(L, index);
            lua_rawget(L, -2);
            bool derived = false;
            if (lua_istable(L, -1))
            {
                lua_pushstring(L, type);
                lua_rawget(L, -2);
                derived = lua_toboolean(L, -1) != 0;
                lua_pop(L, 1);
            }
            lua_pop(L, 2);
            return derived;
        }

        // The failed test's value is a value of the expected class (or a value
        // where any value object would do) whose object has died: what is
        // wrong with it is that it was released.
        bool IsReleasedArgument(lua_State* L, const tolua_Error* error)
        {
            int index = error->index;
            if (index <= 0 || index > lua_gettop(L) || lua_type(L, index) != LUA_TUSERDATA || error->array ||
                !IsClearedUserdata(L, index))
                return false;
            return error->type && (std::strcmp(error->type, "value") == 0 || HasType(L, index, error->type));
        }

        int Failed(tolua_Error* error, int index, const char* type)
        {
            error->index = index;
            error->array = 0;
            error->type = type;
            return 0;
        }

        // A table at index standing for an engine value: the value in its
        // ".c_instance" field (read without metamethods, so that no script
        // runs between the test and the use) takes its place on the stack.
        // False, and the table stays, when the field holds no typed value.
        bool ResolveInstance(lua_State* L, int index)
        {
            index = index < 0 ? lua_gettop(L) + index + 1 : index;
            lua_pushliteral(L, ".c_instance");
            lua_rawget(L, index);
            if (ScriptObjects::TypeName(L, -1))
            {
                lua_replace(L, index);
                return true;
            }
            lua_pop(L, 1);
            return false;
        }

        // The C functions that class metatables run as events: a function a
        // script line reached through one of them was called by that line.
        std::set<lua_CFunction>& Events()
        {
            static auto* events = new std::set<lua_CFunction>;
            return *events;
        }

        // "Class.Name" of the functions that hand over a reference.
        std::set<std::string>& Handovers()
        {
            static auto* handovers = new std::set<std::string>;
            return *handovers;
        }
    }

    int ScriptGuard::Call(lua_State* L, lua_CFunction function)
    {
        // Nothing with a destructor may be alive when lua_error jumps out.
        char message[1024];
        // The checks of the hand-written wrappers and helpers throw logic
        // errors (an index out of range, an argument a script cannot pass):
        // they get the calling line's position, as a wrapper's own errors
        // have it already. Any other failure (an engine runtime error thrown
        // outside a script call) keeps its text as it was printed.
        bool needsPosition = false;
        try
        {
            return function(L);
        }
        catch (const std::logic_error& e)
        {
            CopyText(message, sizeof(message), e.what());
            needsPosition = true;
        }
        catch (const std::exception& e)
        {
            CopyText(message, sizeof(message), e.what());
        }
        catch (...)
        {
            CopyText(message, sizeof(message), "Unknown exception.");
        }
        if (needsPosition)
        {
            PushWhere(L);
            lua_pushstring(L, message);
            lua_concat(L, 2);
        }
        else
            lua_pushstring(L, message);
        return lua_error(L);
    }

    void ScriptGuard::PushWhere(lua_State* L)
    {
        lua_Debug frame;
        for (int level = 1; lua_getstack(L, level, &frame); ++level)
        {
            if (!lua_getinfo(L, "Slf", &frame)) break;
            lua_CFunction function = lua_iscfunction(L, -1) ? lua_tocfunction(L, -1) : nullptr;
            lua_pop(L, 1);
            if (frame.currentline > 0)
            {
                lua_pushfstring(L, "%s:%d: ", frame.short_src, frame.currentline);
                return;
            }
            if (!function || !Events().count(function)) break;
        }
        lua_pushliteral(L, "");
    }

    void ScriptGuard::NoteEvents(lua_State* L, int index)
    {
        if (!lua_istable(L, index) || !lua_checkstack(L, 3)) return;
        index = index < 0 ? lua_gettop(L) + index + 1 : index;
        lua_pushnil(L);
        while (lua_next(L, index))
        {
            if (lua_type(L, -2) == LUA_TSTRING && std::strncmp(lua_tostring(L, -2), "__", 2) == 0 &&
                lua_iscfunction(L, -1))
                Events().insert(lua_tocfunction(L, -1));
            lua_pop(L, 1);
        }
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

    bool ScriptGuard::HandsReference(const char* className, const char* name)
    {
        Handovers().insert(std::string(className) + "." + name);
        return true;
    }

    bool ScriptGuard::HandsReference(const char* name)
    {
        const std::set<std::string>& handovers = Handovers();
        return !handovers.empty() && !Modules().empty() && handovers.count(Modules().back() + "." + name) != 0;
    }

    void ScriptGuard::Open(lua_State* L)
    {
        tolua_open(L);
        ScriptRuntime::Open(L);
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
        if (Modules().empty()) return;
        Modules().pop_back();
        if (Modules().empty()) ScriptRuntime::SetEvents(L);
    }

    void ScriptGuard::Class(lua_State* L, const char* lname, const char* name, const char* base,
                            lua_CFunction scriptCollector, lua_CFunction collector)
    {
        (tolua_cclass)(L, lname, name, base, scriptCollector);
        if (!lua_checkstack(L, 6)) return;
        if (collector)
        {
            SetCollector(L, name, collector);
            SetCollector(L, std::string("const ") + name, collector);
            return;
        }
        if (!ScriptObjects::DerivesFrom(L, name, "Object")) return;
        // tolua++ would free() such a value with the C allocator if it were
        // ever handed to the collector; release the reference instead.
        SetDefaultCollector(L, name);
        SetDefaultCollector(L, std::string("const ") + name);
    }

    void ScriptGuard::PushUserType(lua_State* L, void* value, const char* type)
    {
        bool member = memberRead;
        memberRead = false;
        // A value member points into the getter's self, which it keeps alive.
        if (member && IsValueClass(type) && ScriptObjects::PushMember(L, 1, value, type)) return;
        if (value && value == fresh && IsValueClass(type))
        {
            // A value object the wrapper has just made: a value of its own,
            // outside the ubox (no other value can refer to a new object).
            fresh = nullptr;
            if (ScriptObjects::PushFresh(L, static_cast<Object*>(value), type))
            {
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
                ScriptObjects::Own(slots);
                pending = nullptr;
                return 1;
            }
        }
        return tolua_register_gc(L, index);
    }

    void ScriptGuard::KeepUnowned(lua_State* L)
    {
        // A fresh value nobody owns ("new"): tracked like any pushed value,
        // so it is cleared when its object dies, and the script holds its
        // reference.
        void* value = pending;
        pending = nullptr;
        if (pendingIndex <= lua_gettop(L) && lua_type(L, pendingIndex) == LUA_TUSERDATA &&
            *static_cast<void**>(lua_touserdata(L, pendingIndex)) == value)
        {
            ScriptObjects::Track(L, pendingIndex);
            ScriptObjects::AddReference(static_cast<Object*>(value));
        }
    }

    void ScriptGuard::PushUserTypeAndTakeOwnership(lua_State* L, void* value, const char* type)
    {
        ScriptObjects::Push(L, value, type, true);
    }

    void ScriptGuard::Error(lua_State* L, const char* message, tolua_Error* error)
    {
        // The texts of tolua_error, positioned at the calling script line.
        // The type found is named before anything is pushed.
        int top = lua_gettop(L);
        bool described = message[0] == '#' && error && (message[1] == 'f' || message[1] == 'v');
        const char* provided = described ? tolua_typename(L, error->index) : nullptr;
        bool released = described && IsReleasedArgument(L, error);
        PushWhere(L);
        if (!described)
            lua_pushstring(L, message);
        else if (released && message[1] == 'f')
            lua_pushfstring(L, "%s\n     argument #%d is a released '%s'.\n", message + 2, error->index, provided);
        else if (released)
            lua_pushfstring(L, "%s\n     value is a released '%s'.\n", message + 2, provided);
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

    const char* ScriptGuard::ToString(lua_State* L, int index, const char* def)
    {
        if (lua_gettop(L) < std::abs(index)) return def;
        if (lua_type(L, index) != LUA_TNUMBER) return lua_tostring(L, index);
        // Enough for the texts of one wrapper's arguments.
        static char buffers[16][LUAI_MAXNUMBER2STR];
        static int next = 0;
        char* buffer = buffers[next];
        next = (next + 1) % 16;
        std::snprintf(buffer, LUAI_MAXNUMBER2STR, LUA_NUMBER_FMT, static_cast<double>(lua_tonumber(L, index)));
        return buffer;
    }

    int ScriptGuard::IsValueNil(lua_State* L, int index, tolua_Error* error)
    {
        // nil, or a value whose object has died.
        int kind = lua_type(L, index);
        if (kind == LUA_TTABLE && ResolveInstance(L, index)) kind = LUA_TUSERDATA;
        if (kind != LUA_TNIL && !(kind == LUA_TUSERDATA && IsClearedUserdata(L, index))) return 0;
        error->index = index;
        error->array = 0;
        error->type = "value";
        return 1;
    }

    int ScriptGuard::IsUserType(lua_State* L, int index, const char* type, int def, tolua_Error* error)
    {
        if (index < 0) index = lua_gettop(L) + index + 1;
        int kind = lua_type(L, index);
        // An optional argument left out.
        if (kind == LUA_TNONE && def) return 1;
        if (kind == LUA_TTABLE)
        {
            if (!ResolveInstance(L, index)) return Failed(error, index, type);
            kind = LUA_TUSERDATA;
        }
        if (kind != LUA_TNIL && !(kind == LUA_TUSERDATA && HasType(L, index, type))) return Failed(error, index, type);
        if (index < 2 || index > 31 || !(currentRefusals & (1u << index))) return 1;
        if (kind != LUA_TNIL && !IsClearedUserdata(L, index)) return 1;
        return Failed(error, index, type);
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
        // The value at index 1 is a typed value of the class, const or not.
        bool IsOfClass(lua_State* L, const char* type)
        {
            if (lua_type(L, 1) != LUA_TUSERDATA || lua_objlen(L, 1) < sizeof(void*)) return false;
            return HasType(L, 1, type) || HasType(L, 1, (std::string("const ") + type).c_str());
        }

        // The value at index is one the collector owns (tolua++'s table of
        // owned pointers).
        bool IsCollectableAt(lua_State* L, int index)
        {
            return lua_type(L, index) == LUA_TUSERDATA && lua_objlen(L, index) >= sizeof(void*) &&
                   ScriptObjects::IsOwned(L, *static_cast<void**>(lua_touserdata(L, index)));
        }
    }

    void ScriptGuard::CheckAccessorSelf(lua_State* L, const char* type, const char* name)
    {
        int kind = lua_type(L, 1);
        if (kind == LUA_TTABLE)
        {
            // A table stands for the value in its ".c_instance" field; one
            // without is no value at all.
            if (!ResolveInstance(L, 1))
            {
                lua_pushnil(L);
                lua_replace(L, 1);
            }
            kind = lua_type(L, 1);
        }
        // Anything but a typed value or a light userdata reads as null (the
        // accessor's own "invalid 'self'"); a light userdata would be read
        // as a pointer to a value, and a value of another class is not the
        // memory the accessor would read or write.
        if (kind == LUA_TUSERDATA ? !type || IsOfClass(L, type) : kind != LUA_TLIGHTUSERDATA) return;
        PushWhere(L);
        lua_pushfstring(L, "invalid 'self' in accessing variable '%s'", name ? name : "?");
        lua_concat(L, 2);
        lua_error(L);
    }

    void ScriptGuard::CheckCollectorArgument(lua_State* L, const char* type)
    {
        tolua_Error error;
        error.index = 1;
        error.array = 0;
        error.type = type ? type : "Object";
        bool passed = type ? IsOfClass(L, type) : ScriptObjects::IsObject(L, 1);
        if (passed && !tolua_isnoobj(L, 2, &error)) passed = false;
        if (!passed) Error(L, "#ferror in function '.collector'.", &error);
    }

    bool ScriptGuard::IsCollectable(lua_State* L) { return IsCollectableAt(L, 1); }

    int ScriptGuard::Collect(lua_State* L, lua_CFunction collector)
    {
        lua_settop(L, 1);
        // The type first: looking it up may run a finalizer of the script's.
        const bool object = ScriptObjects::IsObject(L, 1);
        void* pointer = *static_cast<void**>(lua_touserdata(L, 1));
        if (!pointer) return 0;
        ScriptObjects::Disown(L, pointer);
        if (object)
        {
            ReleaseCollected(static_cast<Object*>(pointer));
            return 0;
        }
        return collector ? collector(L) : 0;
    }

    void ScriptGuard::ReleaseCollected(Object* object)
    {
        if (object->GetRefCount() > 0)
            object->Release();
        else
            delete object;
    }

    bool ScriptGuard::IsAlias(lua_State* L, int index) { return ScriptObjects::IsMember(L, index); }

    const char* ScriptGuard::WithoutConst(const char* type)
    {
        return std::strncmp(type, "const ", 6) == 0 ? type + 6 : type;
    }

    const char* ScriptGuard::ReleaseRefusal(lua_State* L, int index, Object* object)
    {
        if (ScriptObjects::CountReferences(object) > 0 || dynamic_cast<Entity*>(object)) return nullptr;
        if (IsAlias(L, index)) return "Release refused: the value is a member of another object";
        if (OwnerSlots(L, index) || IsCollectableAt(L, index))
            return "Release refused: the value belongs to the script's collector";
        return "Release refused: the script holds no reference of its own to the object";
    }

    void ScriptGuard::CountHandover(lua_State* L, int index)
    {
        if (index < 1 || !ScriptObjects::IsObject(L, index)) return;
        ScriptObjects::AddReference(static_cast<Object*>(ScriptObjects::ToPointer(L, index)));
    }
}
