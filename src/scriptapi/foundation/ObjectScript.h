#pragma once

// Object:Release and Object:AddRef are written by hand (ObjectScript.cpp): a
// script gives back only references it holds of its own (those the makers
// and loaders hand it, and those it took with AddRef) and may release any
// entity to delete it; a Release of what the engine or the collector holds,
// or of a member of another object, raises an error instead of freeing it.

struct lua_State;

#define TOLUA_DISABLE_tolua_Quorvane_Object_Release00
#define TOLUA_DISABLE_tolua_Quorvane_Object_AddRef00

int tolua_Quorvane_Object_Release00(lua_State* tolua_S);
int tolua_Quorvane_Object_AddRef00(lua_State* tolua_S);
