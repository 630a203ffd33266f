#pragma once

// The array forms of Shader's uniform setters as scripts call them. A script
// passes one number where the engine reads an array of count elements of 1
// to 4 floats: only SetFloat with a count of 1 reads no more than that
// number. Every other call raises a Lua error and sets nothing.

#include "graphics/Shader.h"

#include <stdexcept>
#include <string>

namespace Quorvane
{
    inline bool SetFloat(Shader* self, const std::string& name, float* value, int count)
    {
        if (count != 1) throw std::invalid_argument("SetFloat with a count takes one value: the count must be 1.");
        return self->SetFloat(name, value, count);
    }

    inline bool SetVec2(Shader*, const std::string&, float*, int)
    {
        throw std::invalid_argument("SetVec2 takes a Vec2: a script cannot pass an array.");
    }

    inline bool SetVec3(Shader*, const std::string&, float*, int)
    {
        throw std::invalid_argument("SetVec3 takes a Vec3: a script cannot pass an array.");
    }

    inline bool SetVec4(Shader*, const std::string&, float*, int)
    {
        throw std::invalid_argument("SetVec4 takes a Vec4: a script cannot pass an array.");
    }
}
