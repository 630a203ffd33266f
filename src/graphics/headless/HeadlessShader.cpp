/*
 * Loads shader source text by section and answers the rest of the shader interface from that text
 * alone. Reload fills the sources, and Compile and Link then report only whether the needed ones
 * are non-empty. Uniform setters store nothing, so a getter returns its default even after a set.
 */
#include "graphics/headless/HeadlessShader.h"

#include "foundation/FileSystem.h"
#include "foundation/Stream.h"
#include "foundation/System.h"

namespace Quorvane
{
    bool HeadlessShader::Reload(int)
    {
        if (path.empty()) return false;
        // Clears the old sources first, so a file that cannot be read leaves the shader empty
        // instead of keeping its former text. The lines below still use path, so Reset has to
        // leave it intact.
        Reset();
        Print("Loading shader \"" + path + "\"...");
        Stream* stream = FileSystem::ReadFile(path);
        if (!stream) return false;
        ReadSections(stream, sources, path);
        // The stream belongs to this method once ReadFile returns it, and is deleted after the
        // sections are read.
        delete stream;
        return true;
    }

    void HeadlessShader::Reset()
    {
        for (std::string& source : sources) source.clear();
        Shader::Reset();
    }

    Asset* HeadlessShader::Copy()
    {
        auto* copy = new HeadlessShader();
        copy->path = path;
        copy->driver = driver;
        // Sources are copied as text, so the copy compiles and links alike without reading the
        // file again.
        for (int stage = 0; stage < StageCount; ++stage) copy->sources[stage] = sources[stage];
        return copy;
    }

    Uniform* HeadlessShader::GetUniform(const std::string&) { return nullptr; }
    void HeadlessShader::Enable() { SetBuiltInUniforms(); }
    void HeadlessShader::Disable() {}
    bool HeadlessShader::Compile(int stage) { return stage >= 0 && stage < StageCount && !sources[stage].empty(); }
    // Stricter than Compile, which looks at one stage: with only a vertex source, Compile(Vertex)
    // is true but Link is false.
    bool HeadlessShader::Link() { return !sources[Vertex].empty() && !sources[Fragment].empty(); }
    bool HeadlessShader::SetInt(const std::string&, int) { return false; }
    bool HeadlessShader::SetFloat(const std::string&, const float*, int) { return false; }
    bool HeadlessShader::SetFloat(const std::string&, float) { return false; }
    bool HeadlessShader::SetVec2(const std::string&, const Vec2*, int) { return false; }
    bool HeadlessShader::SetVec2(const std::string&, const Vec2&) { return false; }
    void HeadlessShader::SetVec3(const std::string&, const Vec3*, int) {}
    bool HeadlessShader::SetVec3(const std::string&, const Vec3&) { return false; }
    void HeadlessShader::SetVec4(const std::string&, const Vec4*, int) {}
    bool HeadlessShader::SetVec4(const std::string&, const Vec4&) { return false; }
    bool HeadlessShader::SetMat3(const std::string&, const Mat3&) { return false; }
    bool HeadlessShader::SetMat4(const std::string&, const Mat4&) { return false; }
    int HeadlessShader::GetInt(const std::string&) { return 0; }
    float HeadlessShader::GetFloat(const std::string&) { return 0.0f; }
    Vec2 HeadlessShader::GetVec2(const std::string&) { return Vec2(); }
    Vec3 HeadlessShader::GetVec3(const std::string&) { return Vec3(); }
    Vec4 HeadlessShader::GetVec4(const std::string&) { return Vec4(); }
    Mat3 HeadlessShader::GetMat3(const std::string&) { return Mat3(); }
    Mat4 HeadlessShader::GetMat4(const std::string&) { return Mat4(); }
}
