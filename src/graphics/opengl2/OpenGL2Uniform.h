#pragma once

#include "graphics/Uniform.h"

namespace Quorvane
{
    // One active uniform of a linked OpenGL2Shader program. Each setter checks
    // the GL type and array size first; a mismatch prints one line
    // ("Error: Uniform "<name>" is not a vec3 value.", "... does not have a
    // size of 1.") and answers false. SetFloat skips the GL call when the
    // value equals the one last sent (NaN is always sent).
    class OpenGL2Uniform : public Uniform
    {
    public:
        OpenGL2Uniform();
        ~OpenGL2Uniform() noexcept(false) override;

        bool SetInt(int value) override;
        bool SetFloatArray(const float* values, int count) override;
        bool SetFloat(float value) override;
        bool SetVec2Array(const float* values, int count) override;
        bool SetVec2(const Vec2& value) override;
        bool SetVec3Array(const float* values, int count) override;
        bool SetVec3(const Vec3& value) override;
        bool SetVec4Array(const float* values, int count) override;
        bool SetVec4(const Vec4& value) override;
        bool SetMat3(const Mat3& value) override;
        bool SetMat4(const Mat4& value) override;

        // Whether value is the float last sent (of a float uniform of size 1).
        bool IsCached(float value) const { return valuesent && cachedfloat == value; }

        // GL calls made by all uniforms (for tests and benchmarks of the value
        // cache).
        static long CountGLCalls();

    private:
        // Type and size checks of a setter; kind is the word of the messages.
        bool Accepts(unsigned int gltype, const char* kind);
        bool HasSize(int count);
    };
}
