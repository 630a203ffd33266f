#pragma once

#include "foundation/math/Vec4.h"

namespace Quorvane
{
    class Bank;

    // One rendered glyph of a font: its metrics in pixels, its place in the
    // font's atlas and its pixels. The pixels are width x height coverage
    // bytes, rows from the top (three bytes a pixel for LCD fonts).
    class Character
    {
    public:
        Character() = default;
        // Frees the pixels.
        virtual ~Character();
        Character(const Character&) = delete;
        Character& operator=(const Character&) = delete;

        // A new record with the same numbers and a copy of the pixels.
        virtual Character* Copy();

        int code = 0;
        int bearingx = 0;
        int bearingy = 0;
        int width = 0;
        int height = 0;
        int advance = 0;
        int atlasx = 0;
        int atlasy = 0;
        // u0, v0, u1, v1 of the glyph in the atlas, 0 to 1.
        Vec4 rect = Vec4(0.0f, 0.0f, 0.0f, 0.0f);
        // Owned; null for a glyph without pixels.
        Bank* pixels = nullptr;
    };
}
