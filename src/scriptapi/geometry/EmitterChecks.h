#pragma once

// Hand-written wrappers of Emitter functions, used by the generated unit in
// place of its own. They keep the generated tests, texts and pushes and add
// what the generator cannot check: the velocity and colour slot (0 or 1) and
// the particle count (not negative) are refused with a script error instead
// of reaching the emitter.

struct lua_State;

#define TOLUA_DISABLE_tolua_Quorvane_Emitter_SetVelocity00
#define TOLUA_DISABLE_tolua_Quorvane_Emitter_GetVelocity00
#define TOLUA_DISABLE_tolua_Quorvane_Emitter_SetParticleCount00
#define TOLUA_DISABLE_tolua_Quorvane_Emitter_SetParticleColor00
#define TOLUA_DISABLE_tolua_Quorvane_Emitter_GetParticleColor00
#define TOLUA_DISABLE_tolua_Quorvane_Emitter_Create00

int tolua_Quorvane_Emitter_SetVelocity00(lua_State* tolua_S);
int tolua_Quorvane_Emitter_GetVelocity00(lua_State* tolua_S);
int tolua_Quorvane_Emitter_SetParticleCount00(lua_State* tolua_S);
int tolua_Quorvane_Emitter_SetParticleColor00(lua_State* tolua_S);
int tolua_Quorvane_Emitter_GetParticleColor00(lua_State* tolua_S);
int tolua_Quorvane_Emitter_Create00(lua_State* tolua_S);
