/*
 * Hands a material's stored parameter to a shader: the type field decides how much of the matrix
 * is read and which of the shader's setters receives it.
 */
#include "graphics/MaterialValue.h"

#include "graphics/Shader.h"

namespace Quorvane
{
    void MaterialValue::Apply(Shader* shader)
    {
        if (!shader) return;
        switch (type)
        {
        case Float: shader->SetFloat(name, value.i.x); break;
        case Vec2Value: shader->SetVec2(name, Vec2(value.i.x, value.i.y)); break;
        case Vec3Value: shader->SetVec3(name, Vec3(value.i.x, value.i.y, value.i.z)); break;
        case Vec4Value: shader->SetVec4(name, value.i); break;
        case Mat4Value: shader->SetMat4(name, value); break;
        default: break;
        }
    }
}
