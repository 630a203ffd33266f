#pragma once

#include "foundation/Asset.h"
#include "foundation/math/Mat3.h"
#include "foundation/math/Mat4.h"
#include "foundation/math/Vec2.h"
#include "foundation/math/Vec3.h"
#include "foundation/math/Vec4.h"
#include "graphics/Blend.h"
#include "graphics/Color.h"
#include "graphics/MaterialValue.h"

#include <map>
#include <string>

namespace Quorvane
{
    class Shader;
    class Texture;

    // How a surface is drawn: colours, blend, lighting, shadow, culling,
    // depth and sorting modes, up to three shaders (by render level), up to
    // 32 textures and named shader parameters. Read from ".mat" text files
    // (one "key = value" a line) or made in code; the back end applies the
    // state when a surface or batch enables the material.
    class Material : public Asset
    {
    public:
        static constexpr int ColorCount = 3;
        static constexpr int ShaderCount = 3;
        static constexpr int TextureCount = 32;

        Material();
        // Prints "Deleting material "<path>"" when the path is set and
        // releases every shader and texture.
        ~Material() noexcept(false) override;

        std::string GetClassName() override;
        // Reads the ".mat" file named by the path. False when the path is
        // empty or the file cannot be read.
        bool Reload(int flags = 0) override;
        // Diffuse white, no specular, solid blend, no shaders, textures or
        // values, shadows on, aux mode 0; the other settings are kept.
        void Reset() override;
        // A new material with this one's colours, shaders, blend, aux and
        // shadow modes and textures; the rest as a new material. Back ends
        // copy into their own kind.
        Asset* Copy() override;

        virtual void SetAuxMode(int mode);
        virtual int GetAuxMode();
        // Named values sent to the shader (see MaterialValue).
        virtual void SetFloat(const std::string& name, float value);
        virtual void SetVec2(const std::string& name, const Vec2& value);
        virtual void SetVec2(const std::string& name, float x, float y);
        virtual void SetVec3(const std::string& name, const Vec3& value);
        virtual void SetVec3(const std::string& name, float x, float y, float z);
        virtual void SetVec4(const std::string& name, const Vec4& value);
        virtual void SetVec4(const std::string& name, float x, float y, float z, float w);
        virtual void SetBlendMode(int mode);
        virtual int GetBlendMode();
        // Colour slot 0 diffuse, 1 specular, 2 a third colour; any other
        // index is the runtime error "Invalid material color index.".
        virtual void SetColor(float r, float g, float b, float a, int index = 0);
        // r, g, b of the diffuse colour; alpha kept.
        virtual void SetColor(float r, float g, float b);
        virtual void SetColor(const Vec4& color, int index = 0);
        virtual Vec4 GetColor(int index = 0);
        // Slot 0 to 2 holds one reference; any other index is the runtime
        // error "Invalid material shader index.".
        virtual void SetShader(Shader* shader, int index = 0);
        // Slot 0 to 31 holds one reference; any other index is the runtime
        // error "Texture index out of range.".
        virtual void SetTexture(Texture* texture, int index = 0);
        virtual Texture* GetTexture(int index = 0);
        // Applies the state before drawing: mode 1 asks for the polygon
        // outline, index picks one of the three shaders.
        virtual void Enable(int mode = 0, int index = 0);
        // Restores the state after drawing. The base applies nothing and
        // restores nothing.
        virtual void Disable();
        virtual bool HasValue(const std::string& name);
        virtual Shader* GetShader(int index = 0);
        virtual void SetBackFaceCullMode(bool mode);
        virtual bool GetBackFaceCullMode();
        virtual void SetSortMode(bool mode);
        virtual void SetLightingMode(int mode);
        virtual int GetLightingMode();
        virtual bool GetSortMode();
        virtual void SetDepthTestMode(bool mode);
        virtual bool GetDepthTestMode();
        virtual void SetDepthMaskMode(bool mode);
        virtual bool GetDepthMaskMode();
        virtual void SetShadowMode(bool mode);
        virtual bool GetShadowMode();
        // Values of the kind asked for, else 0 / identity.
        virtual float GetFloat(const std::string& name);
        virtual Vec2 GetVec2(const std::string& name);
        virtual Vec3 GetVec3(const std::string& name);
        virtual Vec4 GetVec4(const std::string& name);
        virtual Mat3 GetMat3(const std::string& name);
        virtual Mat4 GetMat4(const std::string& name);

        // A new material of the current driver; null without one.
        static Material* Create();
        // A ".mat" file through the current driver's asset cache ("Loading
        // material" line, "Error: Failed to load material" on failure). Any
        // other extension is first tried as a texture: the result is then a
        // new, uncached material without a path holding it in slot 0.
        static Material* Load(const std::string& path, int flags = 0);
        // The material that belongs to a texture file: the material-name
        // callback's answer, then <folder>/<name>.mat, <name>.mat, and the
        // first with a texture suffix ("_diffuse", "_normal", ...) removed.
        static Material* FindForTexture(const std::string& texturepath, int flags = 0);

        const std::map<std::string, MaterialValue>& GetValues() const { return values; }

        Vec4 colors[ColorCount];
        int blendmode = Blend::Solid;
        int auxmode = 2;
        bool shadowmode = true;
        bool cullbackfaces = true;
        bool depthtest = true;
        bool sortmode = false;
        bool depthmask = true;
        int lightingmode = 2;
        Mat4 texturematrices[TextureCount];
        bool stipple = false;
        // -1 leaves the renderer's choice; 0 skips, 1 points, 2 lines, 4 fill.
        int drawmode = -1;
        int texturemode = -1;
        bool alphamask = false;
        // The camera's debug render levels keep this material's shader.
        bool alwaysuseshader = false;
        // Left out when the map reader merges brushes.
        bool caulk = false;
        // Drawn with a polygon offset towards the viewer.
        bool decal = false;

    protected:
        // Gives the copy this material's driver, path, colours, shaders,
        // blend, aux and shadow modes and textures (each shared with one
        // more reference).
        void CopySettingsTo(Material* copy);
        void SetValue(const std::string& name, int type, const Mat4& value);
        // One "key = value" line of a material file.
        void ReadLine(const std::string& line, int flags);
        // The path a texture value of the file names ("" for none).
        std::string TexturePath(std::string value);

        Shader* shaders[ShaderCount] = {};
        Texture* textures[TextureCount] = {};
        std::map<std::string, MaterialValue> values;
    };
}
