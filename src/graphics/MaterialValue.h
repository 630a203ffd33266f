#pragma once

#include "foundation/math/Mat4.h"

#include <string>

namespace Quorvane
{
    class Shader;

    // A named shader parameter of a material, sent to the shader when the
    // material is enabled. The value is kept in a matrix: a float in row i's
    // x, a vec2/vec3/vec4 in row i, a mat3 in the upper 3x3, a mat4 whole.
    class MaterialValue
    {
    public:
        static constexpr int None = 0;
        static constexpr int Float = 1;
        static constexpr int Vec2Value = 2;
        static constexpr int Vec3Value = 3;
        static constexpr int Vec4Value = 4;
        static constexpr int Mat3Value = 9;
        static constexpr int Mat4Value = 16;

        MaterialValue() = default;
        virtual ~MaterialValue() = default;

        // Sends the value to the shader by its type; types 0 and 9 send
        // nothing.
        virtual void Apply(Shader* shader);

        std::string name;
        Mat4 value;
        int type = None;
    };
}
