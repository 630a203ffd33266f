#pragma once

#include "foundation/Object.h"
#include "foundation/math/Mat3.h"
#include "foundation/math/Mat4.h"
#include "foundation/math/Vec2.h"
#include "foundation/math/Vec3.h"
#include "foundation/math/Vec4.h"

#include <string>

namespace Quorvane
{
    // One named parameter of a linked shader program: its GPU type code,
    // array length and location, and the values last sent. The back end
    // checks that a value fits the type and size, reports a mismatch with one
    // printed line and passes fitting values to the GPU.
    //
    // Every setter acts on the program that is current on the GPU (the shader
    // makes its own program current first) and answers whether the value was
    // passed on (or, for SetFloat, was already there).
    class Uniform : public Object
    {
    public:
        Uniform();
        ~Uniform() noexcept(false) override;

        virtual bool SetInt(int value) = 0;
        // count elements; a count of 0 or less answers false.
        virtual bool SetFloatArray(const float* values, int count) = 0;
        virtual bool SetFloat(float value) = 0;
        // Packed arrays of count elements of 2, 3 or 4 floats.
        virtual bool SetVec2Array(const float* values, int count) = 0;
        virtual bool SetVec2(const Vec2& value) = 0;
        virtual bool SetVec3Array(const float* values, int count) = 0;
        virtual bool SetVec3(const Vec3& value) = 0;
        virtual bool SetVec4Array(const float* values, int count) = 0;
        virtual bool SetVec4(const Vec4& value) = 0;
        virtual bool SetMat3(const Mat3& value) = 0;
        virtual bool SetMat4(const Mat4& value) = 0;

        // GPU location; -1 until the back end finds it.
        int location = -1;
        // GPU type code (0 until linked) and array length (1 for a plain
        // uniform).
        int type = 0;
        int size = 0;
        std::string name;
        // Whether cachedfloat holds the value last sent.
        bool valuesent = false;
        float cachedfloat = 0.0f;
        Vec2 cachedvec2;
        Vec3 cachedvec3;
        Vec4 cachedvec4;
        Mat3 cachedmat3;
        Mat4 cachedmat4;
    };
}
