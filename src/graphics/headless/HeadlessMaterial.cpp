/*
 * Enabling a material here comes down to choosing one shader, its own or the driver's default, and
 * enabling it.
 */
#include "graphics/headless/HeadlessMaterial.h"

#include "graphics/GraphicsDriver.h"
#include "graphics/Shader.h"

namespace Quorvane
{
    Asset* HeadlessMaterial::Copy()
    {
        auto* copy = new HeadlessMaterial();
        CopySettingsTo(copy);
        return copy;
    }

    void HeadlessMaterial::Enable(int, int index)
    {
        // An index outside 0 to ShaderCount - 1 counts as having no shader, so it falls back to
        // the default too.
        Shader* shader = (index >= 0 && index < ShaderCount) ? shaders[index] : nullptr;
        auto* graphics = dynamic_cast<GraphicsDriver*>(driver);
        if (!shader && graphics) shader = graphics->GetDefaultShader();
        if (shader) shader->Enable();
    }

    void HeadlessMaterial::Disable() {}
}
