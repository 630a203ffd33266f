/*
 * Passes a script's Font:Load on to Font::Load once the stream, argument 2 after the class table,
 * is non-null.
 */
#include "scriptapi/graphics/FontScript.h"

#include "graphics/Font.h"
#include "scriptapi/scripting/ArgumentError.h"

namespace Quorvane
{
    Font* FontScript::Load(lua_State* L, Stream* stream, int size, int style, int charset, int flags)
    {
        if (!stream) ScriptArgumentError(L, "Load", 2, "Stream");
        return Font::Load(stream, size, style, charset, flags);
    }
}
