#pragma once

// Hand-written setters of two Entity variables, used by the generated unit in
// place of its own: a parent assigned from a script is parented as SetParent
// does (child lists, matrices and boxes stay consistent), and an entity's
// world can only be assigned the world the entity is in.

struct lua_State;

#define TOLUA_DISABLE_tolua_set_Entity_parent_ptr
#define TOLUA_DISABLE_tolua_set_Entity_world_ptr

int tolua_set_Entity_parent_ptr(lua_State* tolua_S);
int tolua_set_Entity_world_ptr(lua_State* tolua_S);
