// The text of a script value, as the debugger shows it.

#include "scripting/Interpreter.h"

#include "foundation/Object.h"
#include "foundation/String.h"
#include "scripting/ScriptObjects.h"

#include "lua.hpp"

namespace Quorvane
{
    // Works by the value's Lua type; just tables recurse, with depth one lower per level, so a
    // table that contains itself still ends. The stack is left as it was found.
    std::string Interpreter::ValueToText(int index, int depth, bool quote)
    {
        if (!L) Reset();
        int top = lua_gettop(L);
        bool pseudo = index == LUA_GLOBALSINDEX || index == LUA_REGISTRYINDEX;
        if (!pseudo && (index == 0 || (index > 0 ? index > top : index < -top))) return "(?)";
        // The pushes below would shift a relative index: with three values on the stack, -1 is
        // fixed as 3 here.
        int i = index < 0 && !pseudo ? top + index + 1 : index;

        switch (lua_type(L, i))
        {
        case LUA_TNUMBER:
            return String::FormatNumber(static_cast<double>(lua_tonumber(L, i)));

        case LUA_TSTRING:
        {
            // lua_isnumber converts a copy: the value on the stack (perhaps a
            // key under iteration) stays a string.
            if (lua_isnumber(L, i)) return String::FormatNumber(static_cast<double>(lua_tonumber(L, i)));
            size_t length = 0;
            const char* text = lua_tolstring(L, i, &length);
            std::string value(text, length);
            if (!quote) return value;
            return "\"" + String::Replace(value, "\n", " ") + "\"";
        }

        case LUA_TTABLE:
        {
            // A table at depth 0 shows as "{}" even when it has entries: {a={b=true}} gives {a={}}
            // at depth 1 and {a={b=true}} at depth 2.
            if (depth <= 0 || !lua_checkstack(L, 4)) return "{}";
            lua_pushvalue(L, i);
            int table = lua_gettop(L);
            std::string text = "{";
            bool first = true;
            lua_pushnil(L);
            while (lua_next(L, table))
            {
                if (!first) text += ",";
                first = false;
                // Keys get depth 0, so a table used as a key is not expanded and an object key
                // shows its address.
                text += ValueToText(-2, 0, false);
                text += "=";
                text += ValueToText(-1, depth - 1, true);
                // Drops the value but leaves the key, which lua_next needs to find the next entry.
                lua_pop(L, 1);
            }
            lua_settop(L, top);
            return text + "}";
        }

        case LUA_TNIL:
            return "nil";

        case LUA_TFUNCTION:
            return lua_iscfunction(L, i) ? "[CFunction]" : "[Function]";

        case LUA_TTHREAD:
            return "[Thread]";

        case LUA_TUSERDATA:
        {
            if (!ScriptObjects::IsObject(L, i)) return "<userdata>";
            Object* object = static_cast<Object*>(ScriptObjects::ToPointer(L, i));
            // The value outlived its object: ScriptObjects::Forget set its pointer to null.
            if (!object) return "0x00000000";
            if (depth <= 0) return Object::GetAddress(object);
            return object->Debug();
        }

        case LUA_TLIGHTUSERDATA:
            return "[LightUserData]";

        case LUA_TBOOLEAN:
            return lua_toboolean(L, i) ? "true" : "false";

        default:
            return "(?)";
        }
    }
}
