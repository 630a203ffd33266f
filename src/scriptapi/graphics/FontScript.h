#pragma once

struct lua_State;

namespace Quorvane
{
    class Font;
    class Stream;

    class FontScript
    {
    public:
        // Font:Load from a stream; a nil stream raises the argument error
        // (the builder would read from it at once).
        static Font* Load(lua_State* L, Stream* stream, int size, int style, int charset, int flags);
    };
}
