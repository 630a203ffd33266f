#pragma once

// The slot functions of Material as scripts call them: the index is checked
// before the material sees it. A material has two colours a script may use
// (Color::Diffuse and Color::Specular) and Material::ShaderCount shader
// slots; any other index raises a Lua error and leaves the material as it
// was.

#include "graphics/Color.h"
#include "graphics/Material.h"

#include <stdexcept>

namespace Quorvane
{
    namespace MaterialScript
    {
        inline void CheckColorIndex(int index)
        {
            if (index != Color::Diffuse && index != Color::Specular)
                throw std::out_of_range("Invalid material color index.");
        }

        inline void CheckShaderIndex(int index)
        {
            if (index < 0 || index >= Material::ShaderCount) throw std::out_of_range("Invalid material shader index.");
        }
    }

    inline void SetColor(Material* self, const Vec4& color, int index)
    {
        MaterialScript::CheckColorIndex(index);
        self->SetColor(color, index);
    }

    inline void SetColor(Material* self, float r, float g, float b, float a, int index)
    {
        MaterialScript::CheckColorIndex(index);
        self->SetColor(r, g, b, a, index);
    }

    inline Vec4 GetColor(Material* self, int index)
    {
        MaterialScript::CheckColorIndex(index);
        return self->GetColor(index);
    }

    inline void SetShader(Material* self, Shader* shader, int index)
    {
        MaterialScript::CheckShaderIndex(index);
        self->SetShader(shader, index);
    }

    inline Shader* GetShader(Material* self, int index)
    {
        MaterialScript::CheckShaderIndex(index);
        return self->GetShader(index);
    }
}
