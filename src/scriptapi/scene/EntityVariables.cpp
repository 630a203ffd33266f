#include "scriptapi/ScriptGuard.h"
#include "scriptapi/scene/EntityVariables.h"

#include "scene/Entity.h"
#include "scene/World.h"

using namespace Quorvane;

// entity.parent = p: parents the entity to p (nil makes it a root) keeping
// its world placement, exactly as SetParent(p, true).
int tolua_set_Entity_parent_ptr(lua_State* tolua_S)
{
    // The test first: a table standing for a value is resolved there, which
    // may run the collector and a finalizer of the script's that releases
    // the entity.
    tolua_Error tolua_err;
    const bool typed = tolua_isusertype(tolua_S, 2, "Entity", 0, &tolua_err);
    Entity* self = static_cast<Entity*>(tolua_tousertype(tolua_S, 1, 0));
    if (!self) tolua_error(tolua_S, "invalid 'self' in accessing variable 'parent'", NULL);
    if (!typed) tolua_error(tolua_S, "#vinvalid type in variable assignment.", &tolua_err);
    self->SetParent(static_cast<Entity*>(tolua_tousertype(tolua_S, 2, 0)), true);
    return 0;
}

// entity.world = w: an entity stays in the lists of the world it was made in,
// so only that world (nil for an entity made without one) is accepted.
int tolua_set_Entity_world_ptr(lua_State* tolua_S)
{
    // The test first, as for the parent.
    tolua_Error tolua_err;
    const bool typed = tolua_isusertype(tolua_S, 2, "World", 0, &tolua_err);
    Entity* self = static_cast<Entity*>(tolua_tousertype(tolua_S, 1, 0));
    if (!self) tolua_error(tolua_S, "invalid 'self' in accessing variable 'world'", NULL);
    if (!typed) tolua_error(tolua_S, "#vinvalid type in variable assignment.", &tolua_err);
    if (static_cast<World*>(tolua_tousertype(tolua_S, 2, 0)) != self->world)
    {
        tolua_err.index = 2;
        tolua_err.array = 0;
        tolua_err.type = self->world ? "the entity's own World" : "nil";
        tolua_error(tolua_S, "#vinvalid type in variable assignment.", &tolua_err);
    }
    return 0;
}
