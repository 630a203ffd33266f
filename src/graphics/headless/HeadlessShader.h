#pragma once

#include "graphics/Shader.h"

namespace Quorvane
{
    // A shader without a GPU: reads the file's sections into the sources and
    // compiles nothing. It has no uniforms, so every named setter answers
    // false and every getter its default.
    class HeadlessShader : public Shader
    {
    public:
        // Prints "Loading shader "<path>"..." and reads the sections; false
        // when the path is empty or the file cannot be read.
        bool Reload(int flags = 0) override;
        void Reset() override;
        Asset* Copy() override;
        Uniform* GetUniform(const std::string& name) override;
        void Enable() override;
        void Disable() override;
        // True when the stage has a source (nothing is compiled).
        bool Compile(int stage) override;
        // True when both the vertex and the fragment stage have sources.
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
    };
}
