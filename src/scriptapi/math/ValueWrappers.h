#pragma once

// Wrappers of the value classes written by hand, in place of the generated
// ones (their TOLUA_DISABLE switches are set here, before the generated code):
// - Mat3 and Mat4 ".seti" copy the row into the matrix (the generator assigns
//   the row's pointer);
// - PickInfo's entity, surface and face hold no reference: reading one hands
//   the script nil once that object has died, never the dead pointer.

struct lua_State;

#define TOLUA_DISABLE_tolua_Quorvane_Mat3__seti00
#define TOLUA_DISABLE_tolua_Quorvane_Mat4__seti00
#define TOLUA_DISABLE_tolua_get_PickInfo_entity_ptr
#define TOLUA_DISABLE_tolua_get_PickInfo_surface_ptr
#define TOLUA_DISABLE_tolua_get_PickInfo_face_ptr

int tolua_Quorvane_Mat3__seti00(lua_State* tolua_S);
int tolua_Quorvane_Mat4__seti00(lua_State* tolua_S);
int tolua_get_PickInfo_entity_ptr(lua_State* tolua_S);
int tolua_get_PickInfo_surface_ptr(lua_State* tolua_S);
int tolua_get_PickInfo_face_ptr(lua_State* tolua_S);
