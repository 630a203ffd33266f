#pragma once

// Texture:GetPixels and Texture:SetPixels, written by hand in place of the
// generated wrappers (TextureScript.cpp). They keep the generated argument
// tests and texts; GetPixels answers the image as a new string instead of
// writing into the script's string, and SetPixels refuses a string shorter
// than the image.

struct lua_State;

#define TOLUA_DISABLE_tolua_Quorvane_Texture_GetPixels00
#define TOLUA_DISABLE_tolua_Quorvane_Texture_SetPixels00

int tolua_Quorvane_Texture_GetPixels00(lua_State* tolua_S);
int tolua_Quorvane_Texture_SetPixels00(lua_State* tolua_S);
