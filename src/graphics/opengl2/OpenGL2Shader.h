#pragma once

#include "graphics/Shader.h"
#include "graphics/opengl2/OpenGL2GraphicsDriver.h"

#include <map>
#include <string>
#include <vector>

namespace Quorvane
{
    class OpenGL2Uniform;

    // A GLSL 1.20 program made from a shader file's "@OpenGL2.Vertex" and
    // "@OpenGL2.Fragment" sections.
    //
    // Vertex attributes have fixed locations, bound before linking: the names
    // "attribute0" to "attribute7" at their numbers, then vertex_position 0,
    // vertex_normal 1, vertex_texcoords0 2, vertex_texcoords1 3,
    // vertex_color 5, vertex_binormal 6 and vertex_tangent 7 (the kinds of a
    // surface's vertex arrays). After linking, samplers named "texture0" to
    // "texture31" are bound to the texture units of the same number.
    //
    // Stages are compiled and the program linked in the OpenGL context
    // current at the time (the driver's background context when none is).
    // Bound in another context, the shader links a program of its own for
    // that context from the same compiled stages, and carries the uniform
    // values over from the program it bound last whenever it binds another:
    // no program is used by two contexts, so the driver deletes each one in
    // its own context as soon as the shader lets go (see
    // OpenGL2GraphicsDriver::ProgramUse).
    class OpenGL2Shader : public Shader
    {
    public:
        OpenGL2Shader();
        // Disables the program when it is current, then deletes it.
        ~OpenGL2Shader() noexcept(false) override;

        // Prints "Loading shader "<path>"...", reads the sections, compiles
        // and links. False when the path is empty, the file cannot be read,
        // or compiling or linking failed (the shader then has no program).
        bool Reload(int flags = 0) override;
        // Deletes the GL objects, the sources and the uniform table.
        void Reset() override;
        // The same path, driver and sources, compiled and linked when both
        // stages compile.
        Asset* Copy() override;
        Uniform* GetUniform(const std::string& name) override;
        void Enable() override;
        void Disable() override;
        // Stages 0 and 1 only; any other stage with a source fails. Drops the
        // program and the uniform table, so Link must follow.
        bool Compile(int stage) override;
        bool Link() override;

        bool SetInt(const std::string& name, int value) override;
        bool SetFloat(const std::string& name, const float* values, int count) override;
        bool SetFloat(const std::string& name, float value) override;
        bool SetVec2(const std::string& name, const Vec2* values, int count) override;
        bool SetVec2(const std::string& name, const Vec2& value) override;
        void SetVec3(const std::string& name, const Vec3* values, int count) override;
        bool SetVec3(const std::string& name, const Vec3& value) override;
        void SetVec4(const std::string& name, const Vec4* values, int count) override;
        bool SetVec4(const std::string& name, const Vec4& value) override;
        bool SetMat3(const std::string& name, const Mat3& value) override;
        bool SetMat4(const std::string& name, const Mat4& value) override;
        int GetInt(const std::string& name) override;
        float GetFloat(const std::string& name) override;
        Vec2 GetVec2(const std::string& name) override;
        Vec3 GetVec3(const std::string& name) override;
        Vec4 GetVec4(const std::string& name) override;
        Mat3 GetMat3(const std::string& name) override;
        Mat4 GetMat4(const std::string& name) override;

        // GLSL text rewritten line by line for tracing compile errors back to
        // their source lines: comments from "//" on are cut, a line with
        // statements becomes one line per statement, each ending in
        // ";//line:<n>" (n the 1-based source line; blanks after the last
        // ";" make no statement), lines are trimmed,
        // directive lines ("#...") are dropped and "VertexPosition" becomes
        // "gl_Position". Lines are joined with "\n". Nothing in the engine
        // calls it.
        virtual std::string PrepareSource(const std::string& text);

        // The GL program name (that of the context it was linked in); 0
        // when there is none.
        unsigned int GetProgram() const { return program; }
        // The programs linked for other contexts.
        int CountContextPrograms() const { return static_cast<int>(others.size()); }
        // The driver is going: its record of the program is no more.
        void ForgetUse(OpenGL2GraphicsDriver::ProgramUse* gone);
        // An OpenGL context went: a program bound in the context that was
        // current on the thread is not known to be bound in the one current
        // now (a new context may have the old one's handle).
        static void ForgetBindings();
        int CountUniforms() const { return static_cast<int>(uniforms.size()); }

    private:
        void DeleteProgram();
        void ClearUniforms();
        // The uniform of exactly that name, else null.
        OpenGL2Uniform* FindExact(const std::string& name);
        // The exact name, else its "[0]" form.
        OpenGL2Uniform* FindArray(const std::string& name);
        // Makes the program current for a setter; false without a program.
        bool UseProgram();
        // glGetUniformfv of a size-1 uniform of the GL type into out.
        bool ReadFloats(const std::string& name, unsigned int gltype, float* out);

        // Makes and links a new program; false (printed) when that fails.
        bool LinkNew(OpenGL2GraphicsDriver* gl2);
        // The program for the OpenGL context current now: the first one
        // while that context (or none alive) has it, else one linked for
        // the context (made when make is set). 0 when there is none.
        unsigned int ProgramHere(bool make);
        // Binds the program for the context current now, with the uniform
        // values of the program bound before when it is another; 0 without
        // a program.
        unsigned int BindHere();

        std::map<std::string, OpenGL2Uniform*> uniforms;
        unsigned int shaders[StageCount] = {};
        unsigned int program = 0;
        // The driver's record of the program's users (see ProgramUse); null
        // without a program or once the driver went.
        OpenGL2GraphicsDriver::ProgramUse* use = nullptr;
        // Programs linked for other contexts.
        struct ContextProgram
        {
            unsigned int program = 0;
            OpenGL2GraphicsDriver::ProgramUse* use = nullptr;
        };
        std::vector<ContextProgram> others;
        // The program bound last, which holds the latest uniform values.
        unsigned int lastbound = 0;
        friend class OpenGL2GraphicsDriver;
    };
}
