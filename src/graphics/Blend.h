#pragma once

namespace Quorvane
{
    // Blend modes of materials and 2D drawing.
    class Blend
    {
    public:
        static constexpr int Solid = 0;
        static constexpr int Alpha = 1;
        static constexpr int Shade = 2;
        static constexpr int Light = 3;
        static constexpr int Mod2X = 4;
    };
}
