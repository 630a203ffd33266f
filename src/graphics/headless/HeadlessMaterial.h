#pragma once

#include "graphics/Material.h"

namespace Quorvane
{
    // A material without a GPU: Enable makes its shader current (as the
    // OpenGL 2 material does) and changes no other state.
    class HeadlessMaterial : public Material
    {
    public:
        Asset* Copy() override;
        void Enable(int mode = 0, int index = 0) override;
        void Disable() override;
    };
}
