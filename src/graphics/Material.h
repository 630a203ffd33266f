#pragma once

#include "foundation/Asset.h"

#include <string>

namespace Quorvane
{
    // The render state a surface is drawn with. So far this holds what
    // surfaces need of it: enabling before a draw and disabling after, which
    // the back end's material fills (the base changes no state).
    class Material : public Asset
    {
    public:
        Material();
        ~Material() noexcept(false) override;

        std::string GetClassName() override;
        // Material files are not read yet: always false.
        bool Reload(int flags = 0) override;
        void Reset() override;
        // A new material with this one's settings.
        Asset* Copy() override;

        // Applies the material's render state; mode 1 asks for the polygon
        // outline, index picks one of the material's shaders (0 the main one).
        virtual void Enable(int mode, int index);
        // Undoes what Enable applied.
        virtual void Disable();
    };
}
