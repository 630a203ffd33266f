/*
 * Holds a surface's drawing state and fills it by calls, from a text file or by copying another
 * material. Reload resets the material and feeds the file line by line to ReadLine, which writes
 * most settings straight into the fields. A shader or texture slot owns one reference, so a write
 * to a slot releases what it held before. Named values share one map and carry a type, which the
 * typed getters require to match. FindForTexture derives a material path from a texture path and
 * passes the hit to Load, which works through the current driver.
 */
#include "graphics/Material.h"

#include "foundation/Debug.h"
#include "foundation/FileSystem.h"
#include "foundation/Hook.h"
#include "foundation/Stream.h"
#include "foundation/String.h"
#include "foundation/System.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Shader.h"
#include "graphics/Texture.h"

#include <string>

namespace Quorvane
{
    namespace
    {
        std::string RemoveQuotes(std::string text)
        {
            std::string out;
            out.reserve(text.size());
            for (char c : text)
            {
                if (c != '"') out += c;
            }
            return out;
        }

        // The texture slot a key names: "texture0" to "texture31", spelled
        // exactly so; -1 for any other key.
        int TextureSlot(const std::string& key)
        {
            for (int slot = 0; slot < Material::TextureCount; ++slot)
            {
                // Comparing with generated names instead of parsing the digits turns away
                // "texture05", "texture 5" and "texture32" without further checks.
                if (key == "texture" + std::to_string(slot)) return slot;
            }
            return -1;
        }
    }

    Material::Material()
    {
        colors[0] = Vec4(1.0f, 1.0f, 1.0f, 1.0f);
    }

    Material::~Material() noexcept(false)
    {
        if (!path.empty()) Print("Deleting material \"" + path + "\"");
        Material::Reset();
    }

    std::string Material::GetClassName() { return "Material"; }

    void Material::Reset()
    {
        colors[Color::Diffuse] = Vec4(1.0f, 1.0f, 1.0f, 1.0f);
        colors[Color::Specular] = Vec4(0.0f, 0.0f, 0.0f, 0.0f);
        blendmode = Blend::Solid;
        for (int index = 0; index < ShaderCount; ++index) SetShader(nullptr, index);
        for (int index = 0; index < TextureCount; ++index) SetTexture(nullptr, index);
        shadowmode = true;
        auxmode = 0;
        values.clear();
    }

    // Shaders and textures go through the copy's own setters, which add a reference for it and
    // drop whatever its slots held, so the target need not be a new material. Named values are not
    // carried over: HasValue on a fresh copy is false for each name.
    void Material::CopySettingsTo(Material* copy)
    {
        copy->driver = driver;
        copy->path = path;
        copy->colors[Color::Diffuse] = colors[Color::Diffuse];
        copy->colors[Color::Specular] = colors[Color::Specular];
        for (int index = 0; index < ShaderCount; ++index) copy->SetShader(shaders[index], index);
        copy->blendmode = blendmode;
        copy->auxmode = auxmode;
        copy->shadowmode = shadowmode;
        for (int index = 0; index < TextureCount; ++index) copy->SetTexture(textures[index], index);
    }

    void Material::SetAuxMode(int mode) { auxmode = mode; }

    int Material::GetAuxMode() { return auxmode; }

    // Creates the entry or overwrites it whole. A name has one value of one type at a time: after
    // SetFloat("x", 2) and SetVec2("x", 3, 4), GetVec2 gives (3, 4) and GetFloat gives 0.
    void Material::SetValue(const std::string& name, int type, const Mat4& value)
    {
        MaterialValue& entry = values[name];
        entry.name = name;
        entry.type = type;
        entry.value = value;
    }

    void Material::SetFloat(const std::string& name, float value)
    {
        Mat4 m;
        m.i = Vec4(value, 0.0f, 0.0f, 0.0f);
        SetValue(name, MaterialValue::Float, m);
    }

    void Material::SetVec2(const std::string& name, const Vec2& value) { SetVec2(name, value.x, value.y); }

    void Material::SetVec2(const std::string& name, float x, float y)
    {
        Mat4 m;
        m.i = Vec4(x, y, 0.0f, 0.0f);
        SetValue(name, MaterialValue::Vec2Value, m);
    }

    void Material::SetVec3(const std::string& name, const Vec3& value) { SetVec3(name, value.x, value.y, value.z); }

    void Material::SetVec3(const std::string& name, float x, float y, float z)
    {
        Mat4 m;
        m.i = Vec4(x, y, z, 0.0f);
        SetValue(name, MaterialValue::Vec3Value, m);
    }

    void Material::SetVec4(const std::string& name, const Vec4& value)
    {
        SetVec4(name, value.x, value.y, value.z, value.w);
    }

    void Material::SetVec4(const std::string& name, float x, float y, float z, float w)
    {
        Mat4 m;
        m.i = Vec4(x, y, z, w);
        SetValue(name, MaterialValue::Vec4Value, m);
    }

    void Material::SetBlendMode(int mode) { blendmode = mode; }

    int Material::GetBlendMode() { return blendmode; }

    void Material::SetColor(float r, float g, float b, float a, int index)
    {
        if (index < 0 || index >= ColorCount) Debug::Error("Invalid material color index.");
        colors[index] = Vec4(r, g, b, a);
    }

    // Reads the old alpha from the slot being overwritten: with (1, 1, 1, 0.5) stored, SetColor(1,
    // 0, 0) leaves (1, 0, 0, 0.5).
    void Material::SetColor(float r, float g, float b)
    {
        colors[Color::Diffuse] = Vec4(r, g, b, colors[Color::Diffuse].w);
    }

    void Material::SetColor(const Vec4& color, int index) { SetColor(color.x, color.y, color.z, color.w, index); }

    Vec4 Material::GetColor(int index)
    {
        if (index < 0 || index >= ColorCount) Debug::Error("Invalid material color index.");
        return colors[index];
    }

    void Material::SetShader(Shader* shader, int index)
    {
        if (index < 0 || index >= ShaderCount) Debug::Error("Invalid material shader index.");
        if (shader == shaders[index]) return;
        // The new reference is taken before the old one goes: the two may be
        // held by the same chain of owners.
        if (shader) shader->AddRef();
        Shader* old = shaders[index];
        shaders[index] = shader;
        // The slot is rewritten before this call, since Release may delete the old shader and code
        // run from there must not find a dead pointer in the slot.
        if (old) old->Release();
    }

    void Material::SetTexture(Texture* texture, int index)
    {
        if (index < 0 || index >= TextureCount) Debug::Error("Texture index out of range.");
        if (texture == textures[index]) return;
        if (texture) texture->AddRef();
        Texture* old = textures[index];
        textures[index] = texture;
        if (old) old->Release();
    }

    Texture* Material::GetTexture(int index)
    {
        if (index < 0 || index >= TextureCount) Debug::Error("Texture index out of range.");
        return textures[index];
    }

    Asset* Material::Copy()
    {
        auto* copy = new Material();
        CopySettingsTo(copy);
        return copy;
    }

    void Material::Enable(int, int) {}

    void Material::Disable() {}

    bool Material::HasValue(const std::string& name) { return values.count(name) != 0; }

    Shader* Material::GetShader(int index)
    {
        if (index < 0 || index >= ShaderCount) Debug::Error("Invalid material shader index.");
        return shaders[index];
    }

    void Material::SetBackFaceCullMode(bool mode) { cullbackfaces = mode; }
    bool Material::GetBackFaceCullMode() { return cullbackfaces; }
    void Material::SetSortMode(bool mode) { sortmode = mode; }
    bool Material::GetSortMode() { return sortmode; }
    void Material::SetLightingMode(int mode) { lightingmode = mode; }
    int Material::GetLightingMode() { return lightingmode; }
    void Material::SetDepthTestMode(bool mode) { depthtest = mode; }
    bool Material::GetDepthTestMode() { return depthtest; }
    void Material::SetDepthMaskMode(bool mode) { depthmask = mode; }
    bool Material::GetDepthMaskMode() { return depthmask; }
    void Material::SetShadowMode(bool mode) { shadowmode = mode; }
    bool Material::GetShadowMode() { return shadowmode; }

    // The type must match exactly, with no conversion between kinds. Since 0 is also the answer
    // for an unknown name, HasValue is needed to tell a stored 0 from a missing one.
    float Material::GetFloat(const std::string& name)
    {
        auto found = values.find(name);
        if (found == values.end() || found->second.type != MaterialValue::Float) return 0.0f;
        return found->second.value.i.x;
    }

    Vec2 Material::GetVec2(const std::string& name)
    {
        auto found = values.find(name);
        if (found == values.end() || found->second.type != MaterialValue::Vec2Value) return Vec2(0.0f, 0.0f);
        return Vec2(found->second.value.i.x, found->second.value.i.y);
    }

    Vec3 Material::GetVec3(const std::string& name)
    {
        auto found = values.find(name);
        if (found == values.end() || found->second.type != MaterialValue::Vec3Value) return Vec3(0.0f, 0.0f, 0.0f);
        const Vec4& row = found->second.value.i;
        return Vec3(row.x, row.y, row.z);
    }

    Vec4 Material::GetVec4(const std::string& name)
    {
        auto found = values.find(name);
        if (found == values.end() || found->second.type != MaterialValue::Vec4Value)
        {
            return Vec4(0.0f, 0.0f, 0.0f, 0.0f);
        }
        return found->second.value.i;
    }

    Mat3 Material::GetMat3(const std::string& name)
    {
        auto found = values.find(name);
        if (found == values.end() || found->second.type != MaterialValue::Mat3Value) return Mat3();
        return Mat3(found->second.value);
    }

    Mat4 Material::GetMat4(const std::string& name)
    {
        auto found = values.find(name);
        if (found == values.end() || found->second.type != MaterialValue::Mat4Value) return Mat4();
        return found->second.value;
    }

    Material* Material::Create()
    {
        GraphicsDriver* graphics = GraphicsDriver::GetCurrent();
        if (!graphics) return nullptr;
        return graphics->CreateMaterial();
    }

    Material* Material::Load(const std::string& path, int flags)
    {
        GraphicsDriver* graphics = GraphicsDriver::GetCurrent();
        if (!graphics) return nullptr;
        // The extension test ignores case, so "Wall.MAT" goes straight to the asset loader. With
        // another extension the texture is tried first, and if that fails the path still falls
        // through to the loader below.
        if (String::Lower(FileSystem::ExtractExt(path)) != "mat")
        {
            if (Texture* texture = Texture::Load(path, 0))
            {
                Material* material = graphics->CreateMaterial();
                if (material) material->SetTexture(texture, 0);
                // SetTexture took its own reference, so the one from Texture::Load is given back
                // here. When no material could be made, this drops the texture again.
                texture->Release();
                return material;
            }
        }
        // The "Loading material" line is printed whatever the flags say.
        return graphics->LoadAsset<Material>(path, flags & ~LoadQuiet, "material",
                                             [graphics] { return graphics->CreateMaterial(); });
    }

    bool Material::Reload(int flags)
    {
        // Settings go back to defaults before the path is even checked, so a failed reload leaves
        // a bare material. Fields that Reset keeps, such as drawmode or cullbackfaces, hold their
        // old value unless the file names them.
        Reset();
        if (path.empty()) return false;
        // The time is taken before the file is opened: if the file changes in between, the stored
        // time is the older one and not newer than the content read. It is stored after the open
        // succeeds.
        const int time = FileSystem::GetFileTime(path);
        Stream* stream = FileSystem::ReadFile(path);
        if (!stream) return false;
        filetime = time;
        while (!stream->Eof()) ReadLine(stream->ReadLine(), flags);
        delete stream;
        return true;
    }

    // Turns a file's texture entry into a path. With the material at maps/wall.mat,
    // "abstract::brick.dds" loses its quotes, becomes ./brick.dds, then ./brick.tex, and comes out
    // as maps/brick.tex. Without the prefix, brick.dds is placed under FileSystem::GetDir() as
    // brick.tex.
    std::string Material::TexturePath(std::string value)
    {
        value = String::Replace(RemoveQuotes(value), "\\", "/");
        if (value.size() <= 1) return "";
        // The comparison clips its range to the string, so values shorter than the prefix are just
        // unequal. The rewrite to "./" lets the test further down place the file beside the
        // material.
        if (value.compare(0, 10, "abstract::") == 0) value = "./" + value.substr(10);
        if (String::Lower(FileSystem::ExtractExt(value)) == "dds") value = FileSystem::StripExt(value) + ".tex";
        if (value.compare(0, 2, "./") == 0) return FileSystem::ExtractDir(path) + "/" + value.substr(2);
        return FileSystem::GetDir() + "/" + value;
    }

    void Material::ReadLine(const std::string& rawline, int flags)
    {
        // Lines that say nothing the reader knows (no "=", unknown keys, too
        // many components) are skipped without a word; numbers that do not
        // read convert as the text conversions do (to 0).
        const std::string line = String::Trim(rawline);
        if (line.empty()) return;
        const std::vector<std::string> parts = String::Split(line, "=");
        if (parts.size() < 2) return;
        // Splitting at each "=" means that text after a second one is dropped: "a=b=c" gives the
        // value "b".
        const std::string value = String::Trim(parts[1]);
        const std::string& rawkey = parts[0];
        auto warn = [&](const std::string& what) {
            Print("Warning: " + what + " in material file \"" + path + "\".");
        };
        // A material file is outside data: the files it names must lie in
        // the working folder or in its own folder.
        auto allowed = [&](const std::string& file) {
            return FileSystem::IsInGameOrFolder(file, FileSystem::ExtractDir(path));
        };

        if (rawkey.compare(0, 5, "user:") == 0)
        {
            // Cut from the key before it is lowered, so user names keep their case, while the keys
            // handled further down match in any case. The prefix itself has to be in lower case.
            const std::string name = rawkey.substr(5);
            std::vector<float> v;
            for (const std::string& number : String::Split(value, ",")) v.push_back(String::Float(number));
            // The count of numbers picks the type: "user:tint=1,0.5,0" becomes a Vec3 named
            // "tint", and five numbers store nothing.
            switch (v.size())
            {
            case 1: SetFloat(name, v[0]); break;
            case 2: SetVec2(name, v[0], v[1]); break;
            case 3: SetVec3(name, v[0], v[1], v[2]); break;
            case 4: SetVec4(name, v[0], v[1], v[2], v[3]); break;
            default: break;
            }
            return;
        }

        const std::string key = String::Lower(String::Trim(rawkey));
        const int unit = TextureSlot(key);
        if (unit >= 0)
        {
            const std::string file = TexturePath(value);
            // An empty, refused or failed path leaves this null, and the slot is then emptied too,
            // so an earlier texture does not survive the line.
            Texture* texture = nullptr;
            if (!file.empty())
            {
                if (!allowed(file))
                    warn("Refused path \"" + file + "\" outside the game folder");
                else if (!(texture = Texture::Load(file, 0)))
                    warn("Texture \"" + file + "\" could not be loaded");
            }
            // The slot takes over the load's reference; a repeated key
            // releases the texture it replaces.
            Texture* old = textures[unit];
            // SetTexture would add a second reference that nobody gives back, hence the direct
            // write. If the same texture was loaded again, the load's reference replaces the one
            // released below and the count stays right.
            textures[unit] = texture;
            if (old) old->Release();
            return;
        }
        if (key == "shader")
        {
            // Unlike a texture value, the name is used as written: no slashes are turned, no
            // extension is swapped and no folder is put in front. Only shader slot 0 can be set
            // from a file.
            const std::string file = RemoveQuotes(value);
            Shader* shader = nullptr;
            if (!allowed(file))
                warn("Refused path \"" + file + "\" outside the game folder");
            else if (!(shader = Shader::Load(file, flags)))
                warn("Shader \"" + file + "\" could not be loaded");
            Shader* old = shaders[0];
            shaders[0] = shader;
            if (old) old->Release();
            return;
        }
        if (key == "diffuse" || key == "specular")
        {
            colors[key == "diffuse" ? Color::Diffuse : Color::Specular] = Vec4(value);
            return;
        }

        struct IntKey
        {
            const char* name;
            int* target;
        };
        struct FlagKey
        {
            const char* name;
            bool* target;
        };
        // The tables hold addresses of this object's fields, so they are built anew for each line
        // and cannot be static. Values land in the fields without passing the virtual setters, so
        // a derived class that overrides a setter is not told.
        const IntKey intkeys[] = {{"drawmode", &drawmode}, {"blendmode", &blendmode}, {"lightingmode", &lightingmode}};
        const FlagKey flagkeys[] = {{"alwaysuseshader", &alwaysuseshader}, {"alphamask", &alphamask},
                                    {"depthmask", &depthmask},             {"castshadows", &shadowmode},
                                    {"zsort", &sortmode},                  {"decal", &decal},
                                    {"depthtest", &depthtest},             {"cullbackfaces", &cullbackfaces},
                                    {"caulk", &caulk}};
        for (const IntKey& entry : intkeys)
        {
            if (key == entry.name)
            {
                *entry.target = String::Int(value);
                return;
            }
        }
        for (const FlagKey& entry : flagkeys)
        {
            if (key == entry.name)
            {
                *entry.target = String::Int(value) != 0;
                return;
            }
        }
        if (key == "texturemode") texturemode = String::Int(value) != 0 ? 1 : 0;
    }

    Material* Material::FindForTexture(const std::string& texturepath, int flags)
    {
        std::string name = FileSystem::StripAll(texturepath);
        const std::string folder = FileSystem::ExtractDir(texturepath);
        using NameCallback = const char* (*)(const char*);
        if (HookFunction callback = System::GetCallback(System::MaterialNameCallback))
        {
            // The callback gets the full texture path. Null leaves the search on the texture's own
            // name; a non-empty answer ends it, even if Load then returns null.
            const char* answer = FromHookFunction<NameCallback>(callback)(texturepath.c_str());
            if (answer)
            {
                name = answer;
                if (!name.empty()) return Load(name, flags);
            }
        }
        if (!folder.empty() && FileSystem::GetFileType(folder + "/" + name + ".mat") == FileSystem::File)
        {
            return Load(folder + "/" + name + ".mat", 0);
        }
        if (FileSystem::GetFileType(name + ".mat") == FileSystem::File) return Load(name + ".mat", 0);
        // The longer form stands before the shorter one, so "brick_diffuse" becomes "brick" and
        // not "brick_". One suffix at most is removed: "wall_norm_bump" becomes "wall_norm".
        static const char* const suffixes[] = {"_diffuse", "diffuse", "_diff", "diff",  "-d",   "_dot3",
                                               "dot3",     "_normal", "_norm", "norm", "_bump", "bump"};
        for (const char* suffix : suffixes)
        {
            const std::string s = suffix;
            // The length is tested first because the sizes are unsigned: a name shorter than the
            // suffix would make the subtraction wrap.
            if (name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0)
            {
                name = name.substr(0, name.size() - s.size());
                break;
            }
        }
        if (FileSystem::GetFileType(folder + "/" + name + ".mat") == FileSystem::File)
        {
            return Load(folder + "/" + name + ".mat", 0);
        }
        return nullptr;
    }
}
