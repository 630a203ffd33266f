/*
 * Sends values to one shader uniform once its recorded type and array size are found to match.
 * OpenGL applies them to the program in use, so the shader that owns the location must be active
 * when a setter runs. A setter that answers false has sent nothing. Calls that reach OpenGL add to
 * one counter shared by all uniforms.
 */
#include "graphics/opengl2/OpenGL2Uniform.h"

#include "foundation/System.h"
#include "graphics/opengl2/GL.h"

#include <GL/glew.h>

namespace Quorvane
{
    namespace
    {
        // Handing out a reference lets the setters increment the same static that CountGLCalls
        // reads.
        long& GLCalls()
        {
            static long calls = 0;
            return calls;
        }
    }

    OpenGL2Uniform::OpenGL2Uniform() = default;

    OpenGL2Uniform::~OpenGL2Uniform() noexcept(false) = default;

    long OpenGL2Uniform::CountGLCalls() { return GLCalls(); }

    bool OpenGL2Uniform::Accepts(unsigned int gltype, const char* kind)
    {
        // The match is exact: a vec4 uniform refuses a vec3, and nothing is converted.
        if (static_cast<unsigned int>(type) == gltype) return true;
        Print("Error: Uniform \"" + name + "\" is not a " + kind + " value.");
        return false;
    }

    bool OpenGL2Uniform::HasSize(int count)
    {
        // The whole array must be set at once: a uniform of size 4 refuses a count of 3.
        // Single-value setters ask for size 1 and so refuse longer arrays.
        if (size == count) return true;
        Print("Error: Uniform \"" + name + "\" does not have a size of " + std::to_string(count) + ".");
        return false;
    }

    bool OpenGL2Uniform::SetInt(int value)
    {
        const auto gltype = static_cast<unsigned int>(type);
        // Three types qualify here, so Accepts is not used. A sampler takes the number of a
        // texture unit as its integer: the value 2 makes it read the texture bound to unit 2.
        if (gltype != GL_INT && gltype != GL_SAMPLER_2D && gltype != GL_SAMPLER_CUBE)
        {
            Print("Error: Uniform \"" + name + "\" is not an integer value.");
            return false;
        }
        if (!HasSize(1)) return false;
        GL::CheckError();
        glUniform1i(location, value);
        ++GLCalls();
        GL::CheckError();
        return true;
    }

    bool OpenGL2Uniform::SetFloatArray(const float* values, int count)
    {
        // Null or empty input answers false without a message, unlike a type or size mismatch.
        if (count <= 0 || !values) return false;
        if (!Accepts(GL_FLOAT, "float") || !HasSize(count)) return false;
        GL::CheckError();
        glUniform1fv(location, count, values);
        ++GLCalls();
        GL::CheckError();
        return true;
    }

    bool OpenGL2Uniform::SetFloat(float value)
    {
        if (!Accepts(GL_FLOAT, "float") || !HasSize(1)) return false;
        // Tested after the type and size checks, so a mismatch is still reported. A repeated value
        // counts as success but makes no OpenGL call and leaves the counter alone.
        if (IsCached(value)) return true;
        GL::CheckError();
        cachedfloat = value;
        valuesent = true;
        glUniform1f(location, value);
        ++GLCalls();
        GL::CheckError();
        return true;
    }

    // The count is in vectors, not floats: a count of 3 reads 6 floats from values.
    bool OpenGL2Uniform::SetVec2Array(const float* values, int count)
    {
        if (count <= 0 || !values) return false;
        if (!Accepts(GL_FLOAT_VEC2, "vec2") || !HasSize(count)) return false;
        GL::CheckError();
        glUniform2fv(location, count, values);
        ++GLCalls();
        GL::CheckError();
        return true;
    }

    bool OpenGL2Uniform::SetVec2(const Vec2& value)
    {
        if (!Accepts(GL_FLOAT_VEC2, "vec2") || !HasSize(1)) return false;
        GL::CheckError();
        glUniform2f(location, value.x, value.y);
        ++GLCalls();
        GL::CheckError();
        return true;
    }

    // A count of 3 reads 9 floats, packed without padding between the vectors.
    bool OpenGL2Uniform::SetVec3Array(const float* values, int count)
    {
        if (count <= 0 || !values) return false;
        if (!Accepts(GL_FLOAT_VEC3, "vec3") || !HasSize(count)) return false;
        GL::CheckError();
        glUniform3fv(location, count, values);
        ++GLCalls();
        GL::CheckError();
        return true;
    }

    bool OpenGL2Uniform::SetVec3(const Vec3& value)
    {
        if (!Accepts(GL_FLOAT_VEC3, "vec3") || !HasSize(1)) return false;
        GL::CheckError();
        glUniform3f(location, value.x, value.y, value.z);
        ++GLCalls();
        GL::CheckError();
        return true;
    }

    // Four floats are read for each element, so a count of 3 needs 12.
    bool OpenGL2Uniform::SetVec4Array(const float* values, int count)
    {
        if (count <= 0 || !values) return false;
        if (!Accepts(GL_FLOAT_VEC4, "vec4") || !HasSize(count)) return false;
        GL::CheckError();
        glUniform4fv(location, count, values);
        ++GLCalls();
        GL::CheckError();
        return true;
    }

    bool OpenGL2Uniform::SetVec4(const Vec4& value)
    {
        if (!Accepts(GL_FLOAT_VEC4, "vec4") || !HasSize(1)) return false;
        GL::CheckError();
        glUniform4f(location, value.x, value.y, value.z, value.w);
        ++GLCalls();
        GL::CheckError();
        return true;
    }

    bool OpenGL2Uniform::SetMat3(const Mat3& value)
    {
        if (!Accepts(GL_FLOAT_MAT3, "mat3") || !HasSize(1)) return false;
        // Row after row: GL reads the engine's rows as its columns.
        const float values[9] = {value.i.x, value.i.y, value.i.z, value.j.x, value.j.y,
                                 value.j.z, value.k.x, value.k.y, value.k.z};
        GL::CheckError();
        // GL_FALSE means no transposing: the first three floats, taken from i, become OpenGL's
        // first column. The 1 is the number of matrices.
        glUniformMatrix3fv(location, 1, GL_FALSE, values);
        ++GLCalls();
        GL::CheckError();
        return true;
    }

    bool OpenGL2Uniform::SetMat4(const Mat4& value)
    {
        if (!Accepts(GL_FLOAT_MAT4, "mat4") || !HasSize(1)) return false;
        // The same order as in SetMat3, with t last: it fills elements 12 to 15, which OpenGL
        // reads as the fourth column.
        const float values[16] = {value.i.x, value.i.y, value.i.z, value.i.w, value.j.x, value.j.y,
                                  value.j.z, value.j.w, value.k.x, value.k.y, value.k.z, value.k.w,
                                  value.t.x, value.t.y, value.t.z, value.t.w};
        GL::CheckError();
        glUniformMatrix4fv(location, 1, GL_FALSE, values);
        ++GLCalls();
        GL::CheckError();
        return true;
    }
}
