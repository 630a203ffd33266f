#include "scriptapi/ScriptGuard.h"

#include "scripting/ScriptObjects.h"

#include <cstring>
#include <exception>
#include <string>

namespace Quorvane
{
    namespace
    {
        void CopyText(char* buffer, std::size_t size, const char* text)
        {
            std::strncpy(buffer, text ? text : "", size - 1);
            buffer[size - 1] = '\0';
        }

        // True when the type registered under name is "Object" or derives
        // from it.
        bool DerivesFromObject(lua_State* L, const char* name)
        {
            if (std::strcmp(name, "Object") == 0) return true;
            int top = lua_gettop(L);
            bool derived = false;
            lua_getfield(L, LUA_REGISTRYINDEX, "tolua_super");
            luaL_getmetatable(L, name);
            if (lua_istable(L, -2) && lua_istable(L, -1))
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
                    lua_pushcfunction(L, &ScriptGuard::Guarded<&ScriptObjects::ReleaseCollector>);
                    lua_rawset(L, -3);
                }
            }
            lua_pop(L, 1);
        }
    }

    int ScriptGuard::Call(lua_State* L, lua_CFunction function)
    {
        // Nothing with a destructor may be alive when lua_error jumps out.
        char message[512];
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

    void ScriptGuard::Class(lua_State* L, const char* lname, const char* name, const char* base, lua_CFunction collector)
    {
        (tolua_cclass)(L, lname, name, base, collector);
        if (collector || !lua_checkstack(L, 6) || !DerivesFromObject(L, name)) return;
        // tolua++ would free() such a value with the C allocator when a
        // script takes ownership of it; release the reference instead.
        SetDefaultCollector(L, name);
        SetDefaultCollector(L, std::string("const ") + name);
    }

    void ScriptGuard::PushUserType(lua_State* L, void* value, const char* type)
    {
        ScriptObjects::Push(L, value, type, false);
    }

    void ScriptGuard::PushUserTypeAndTakeOwnership(lua_State* L, void* value, const char* type)
    {
        ScriptObjects::Push(L, value, type, true);
    }
}
