/*
 * Changes an object's count on a script's behalf while keeping the tally in ScriptObjects in step
 * with it. Both functions get their receiver from Self, which raises a Lua error and so never
 * hands back null.
 */
#include "scriptapi/foundation/ObjectScript.h"

#include "foundation/Object.h"
#include "scriptapi/scripting/ArgumentError.h"
#include "scripting/ScriptObjects.h"

using namespace Quorvane;

namespace
{
    // The receiver of Object:Name, after the generated wrapper's tests.
    Object* Self(lua_State* tolua_S, const char* name)
    {
        tolua_Error tolua_err;
        if (!tolua_isusertype(tolua_S, 1, "Object", 0, &tolua_err) || !tolua_isnoobj(tolua_S, 2, &tolua_err))
            tolua_error(tolua_S, (std::string("#ferror in function '") + name + "'.").c_str(), &tolua_err);
        Object* self = static_cast<Object*>(tolua_tousertype(tolua_S, 1, 0));
        if (!self) tolua_error(tolua_S, (std::string("invalid 'self' in function '") + name + "'").c_str(), NULL);
        return self;
    }
}

int tolua_Quorvane_Object_Release00(lua_State* tolua_S)
{
    Object* self = Self(tolua_S, "Release");
    // The refusal is raised before the tally or the count changes, so a refused call leaves both
    // as they were.
    if (const char* refusal = ScriptGuard::ReleaseRefusal(tolua_S, 1, self)) ScriptError(tolua_S, refusal);
    // Must precede Release, which may free the object.
    ScriptObjects::DropReference(self);
    tolua_pushnumber(tolua_S, static_cast<lua_Number>(self->Release()));
    return 1;
}

int tolua_Quorvane_Object_AddRef00(lua_State* tolua_S)
{
    Object* self = Self(tolua_S, "AddRef");
    int count = self->AddRef();
    ScriptObjects::AddReference(self);
    tolua_pushnumber(tolua_S, static_cast<lua_Number>(count));
    return 1;
}
