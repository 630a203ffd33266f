#pragma once

#include "foundation/Asset.h"

#include <string>

namespace Quorvane
{
    // An image on the graphics hardware, bound to texture units for drawing.
    // So far this holds what surfaces need of it (lightmaps bound to their
    // units); the back end fills the binding.
    class Texture : public Asset
    {
    public:
        // The texture unit of a surface's first lightmap; the second goes to
        // the unit after it.
        static constexpr int Lightmap = 3;

        Texture();
        ~Texture() noexcept(false) override;

        std::string GetClassName() override;

        // Binds the texture to a texture unit.
        virtual void Bind(int unit) = 0;
    };
}
