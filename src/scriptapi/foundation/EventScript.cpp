/*
 * Asks Object::IsLive about the stored pointer before using it as an object; a dead source becomes
 * null, which tolua++ pushes as nil.
 */
#include "scriptapi/foundation/EventScript.h"

#include "foundation/Event.h"
#include "scriptapi/ScriptGuard.h"

using namespace Quorvane;

int tolua_get_Event_source_ptr(lua_State* tolua_S)
{
    Event* self = static_cast<Event*>(tolua_tousertype(tolua_S, 1, 0));
    if (!self) tolua_error(tolua_S, "invalid 'self' in accessing variable 'source'", NULL);
    Object* source = Object::IsLive(self->source) ? self->source : nullptr;
    tolua_pushusertype(tolua_S, static_cast<void*>(source), "Object");
    return 1;
}
