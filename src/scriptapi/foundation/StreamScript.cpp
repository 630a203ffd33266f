#include "scriptapi/foundation/StreamScript.h"

#include "foundation/Stream.h"
#include "foundation/String.h"
#include "scriptapi/scripting/ArgumentError.h"

using namespace Quorvane;

// Stream:EOF(): true at the end of the stream.
int tolua_Quorvane_Stream_EOF00(lua_State* tolua_S)
{
    tolua_Error tolua_err;
    if (!tolua_isusertype(tolua_S, 1, "Stream", 0, &tolua_err) || !tolua_isnoobj(tolua_S, 2, &tolua_err))
        tolua_error(tolua_S, "#ferror in function 'EOF'.", &tolua_err);
    Stream* self = static_cast<Stream*>(tolua_tousertype(tolua_S, 1, 0));
    if (!self) tolua_error(tolua_S, "invalid 'self' in function 'EOF'", NULL);
    tolua_pushboolean(tolua_S, self->Eof());
    return 1;
}

// Stream:Read(buffer, count): refused whatever the buffer is, after the
// receiver's test. Scripts read with the typed reads, ReadString and
// ReadLine.
int tolua_Quorvane_Stream_Read00(lua_State* tolua_S)
{
    tolua_Error tolua_err;
    if (!tolua_isusertype(tolua_S, 1, "Stream", 0, &tolua_err))
        tolua_error(tolua_S, "#ferror in function 'Read'.", &tolua_err);
    ScriptArgumentError(tolua_S, "Read", 2, "buffer of known size");
}

// Stream:Write(text, count): the first count bytes of the string, which must
// hold that many. A negative count is the stream's own error.
int tolua_Quorvane_Stream_Write00(lua_State* tolua_S)
{
    tolua_Error tolua_err;
    bool passed = tolua_isusertype(tolua_S, 1, "Stream", 0, &tolua_err);
    if (passed && lua_type(tolua_S, 2) != LUA_TSTRING)
    {
        tolua_err.index = 2;
        tolua_err.array = 0;
        tolua_err.type = "string";
        passed = false;
    }
    passed = passed && tolua_isnumber(tolua_S, 3, 0, &tolua_err) && tolua_isnoobj(tolua_S, 4, &tolua_err);
    if (!passed) tolua_error(tolua_S, "#ferror in function 'Write'.", &tolua_err);

    Stream* self = static_cast<Stream*>(tolua_tousertype(tolua_S, 1, 0));
    size_t length = 0;
    const char* bytes = lua_tolstring(tolua_S, 2, &length);
    int count = tolua_tonumber(tolua_S, 3, 0);
    if (!self) tolua_error(tolua_S, "invalid 'self' in function 'Write'", NULL);
    if (count > 0 && static_cast<size_t>(count) > length)
        ScriptArgumentError(tolua_S, "Write", 3, "count of at most " + String::FormatNumber(static_cast<unsigned long>(length)));
    self->Write(bytes, count);
    return 0;
}
