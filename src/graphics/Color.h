#pragma once

namespace Quorvane
{
    // Colour and intensity slots of entities, materials and batches. Slot 2
    // exists as well and has no name.
    class Color
    {
    public:
        static constexpr int Diffuse = 0;
        static constexpr int Specular = 1;
    };
}
