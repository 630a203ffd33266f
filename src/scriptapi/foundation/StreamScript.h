#pragma once

// Stream:Read and Stream:Write are written by hand (StreamScript.cpp): a
// script has no memory of its own to hand out, so a read into memory is
// refused, and a write takes its bytes from a string, never more than the
// string holds. So is Stream:EOF, whose engine function is named Eof (EOF is
// a macro of the C library): its error texts name it as scripts know it.

struct lua_State;

#define TOLUA_DISABLE_tolua_Quorvane_Stream_EOF00
#define TOLUA_DISABLE_tolua_Quorvane_Stream_Read00
#define TOLUA_DISABLE_tolua_Quorvane_Stream_Write00

int tolua_Quorvane_Stream_EOF00(lua_State* tolua_S);
int tolua_Quorvane_Stream_Read00(lua_State* tolua_S);
int tolua_Quorvane_Stream_Write00(lua_State* tolua_S);
