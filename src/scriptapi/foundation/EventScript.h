#pragma once

// The getter of Event.source is written by hand (EventScript.cpp): an event
// holds its source without a reference, so the source may have died since;
// it then reads as nil instead of handing the script a freed object.

struct lua_State;

#define TOLUA_DISABLE_tolua_get_Event_source_ptr

int tolua_get_Event_source_ptr(lua_State* tolua_S);
