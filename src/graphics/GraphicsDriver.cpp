/*
 * Holds the state and defaults that every graphics back end shares. One process-wide slot hands
 * out the current driver, and a new driver enters it from its constructor. Shaders and the default
 * material are loaded on first request, kept in members and given back by FreeResources, which the
 * destructor runs before the driver leaves the slot. The 2D setters each store their part and
 * rebuild one draw matrix. Factory methods return null here unless a plain engine object will do,
 * so callers must check the result.
 */
#include "graphics/GraphicsDriver.h"

#include "foundation/DriverSlot.h"
#include "foundation/math/Quat.h"
#include "geometry/Model.h"
#include "graphics/Buffer.h"
#include "graphics/Font.h"
#include "graphics/Texture.h"
#include "scene/PointLight.h"

#include "graphics/Material.h"
#include "graphics/Shader.h"

namespace Quorvane
{
    namespace
    {
        // Plain function handed to the slot, so that the slot can initialise a driver through the
        // virtual Initialize.
        bool Start(GraphicsDriver* driver)
        {
            return driver->Initialize();
        }

        DriverSlot<GraphicsDriver>& Slot()
        {
            // Built on the first call, so a creator registered from another file's static
            // initialiser finds the slot ready.
            static DriverSlot<GraphicsDriver> slot(&Start);
            return slot;
        }
    }

    GraphicsDriver::GraphicsDriver()
    {
        // The derived back end is not constructed yet at this point, so its overrides must not be
        // called through the slot until construction ends.
        Slot().Set(this);
    }

    GraphicsDriver::~GraphicsDriver() noexcept(false)
    {
        // The derived part is already destroyed here, so only this class's version can run; a back
        // end must clear its own caches in its own destructor. The slot is left afterwards,
        // because a GetCurrent call during these releases could otherwise create a second driver.
        GraphicsDriver::FreeResources();
        Slot().Forget(this);
    }

    void GraphicsDriver::FreeResources()
    {
        // Each pointer is cleared before its release, so code reached from the release sees null
        // instead of a dying object, and a second call finds nothing left to do.
        if (currentfont)
        {
            Font* font = currentfont;
            currentfont = nullptr;
            font->Release();
        }
        if (defaultmaterial)
        {
            Material* material = defaultmaterial;
            defaultmaterial = nullptr;
            material->Release();
        }
        if (defaultshader)
        {
            Shader* shader = defaultshader;
            defaultshader = nullptr;
            shader->Release();
        }
        // Taken by reference so that the null is written into the table itself, not into a copy.
        for (Shader*& entry : builtinshaders)
        {
            if (!entry) continue;
            Shader* shader = entry;
            entry = nullptr;
            shader->Release();
        }
    }

    void GraphicsDriver::EnableBuffer(Buffer* buffer)
    {
        if (buffer) buffer->Enable();
    }

    Shader* GraphicsDriver::CreateShader() { return nullptr; }

    Material* GraphicsDriver::CreateMaterial() { return nullptr; }

    Shader* GraphicsDriver::GetDefaultShader()
    {
        if (!defaultshader) defaultshader = Shader::Load("Shaders/Dynamic/default.shader", 0);
        return defaultshader;
    }

    Material* GraphicsDriver::GetDefaultMaterial()
    {
        if (!defaultmaterial)
        {
            // A null from the base CreateMaterial is not remembered as a failure: the next call
            // asks again.
            defaultmaterial = CreateMaterial();
            if (defaultmaterial)
            {
                defaultmaterial->SetColor(0.5f, 0.5f, 0.5f, 1.0f, 0);
                defaultmaterial->SetShader(GetDefaultShader(), 0);
            }
        }
        return defaultmaterial;
    }

    Shader* GraphicsDriver::LoadBuiltInShader(int index)
    {
        // The check must precede the table access; index 32 is already outside.
        if (index < 0 || index >= BuiltInShaderCount) return nullptr;
        if (!builtinshaders[index])
        {
            const std::string path = GetBuiltInShaderPath(index);
            // Indices without a file, such as 0 or 14, give an empty path and stay null. Index 4
            // loads the DrawText file once, and later calls return the stored pointer.
            if (!path.empty()) builtinshaders[index] = Shader::Load(path, 0);
        }
        return builtinshaders[index];
    }

    int GraphicsDriver::CountTextures()
    {
        return texturecount;
    }

    int GraphicsDriver::GetReservedInteger()
    {
        return reservedinteger;
    }

    void GraphicsDriver::SetColor(float r, float g, float b)
    {
        // With colour (0, 0, 0, 0.5), SetColor(1, 0, 0) gives (1, 0, 0, 0.5).
        color = Vec4(r, g, b, color.w);
    }

    void GraphicsDriver::SetColor(float r, float g, float b, float a)
    {
        color = Vec4(r, g, b, a);
    }

    Vec4 GraphicsDriver::GetColor()
    {
        return color;
    }

    int64_t GraphicsDriver::GetTextureMemory()
    {
        return texturememory;
    }

    Texture* GraphicsDriver::CreateTexture(int width, int height, int format, int flags, int frames)
    {
        Texture* texture = CreateTexture();
        if (!texture) return nullptr;
        if (!texture->Initialize(width, height, format, flags, frames, 0))
        {
            // Without storage the texture is of no use to the caller, so the reference from
            // CreateTexture is dropped here.
            texture->Release();
            return nullptr;
        }
        return texture;
    }

    Surface* GraphicsDriver::CreateSurface() { return nullptr; }

    VertexArray* GraphicsDriver::CreateVertexArray(int, int, int) { return nullptr; }

    IndiceArray* GraphicsDriver::CreateIndiceArray(int, int) { return nullptr; }

    Model* GraphicsDriver::CreateModel() { return new Model(); }

    PointLight* GraphicsDriver::CreatePointLight() { return new PointLight(); }

    void GraphicsDriver::SetTranslation(float x, float y)
    {
        // Only x and y change; z keeps its initial 0, and SetScale likewise leaves z at 1.
        translation.x = x;
        translation.y = y;
        UpdateDrawMatrix();
    }

    void GraphicsDriver::SetRotation(float angle)
    {
        rotation.z = angle;
        UpdateDrawMatrix();
    }

    void GraphicsDriver::SetScale(float x, float y)
    {
        scale.x = x;
        scale.y = y;
        UpdateDrawMatrix();
    }

    void GraphicsDriver::UpdateDrawMatrix()
    {
        // Rebuilt from all three stored parts instead of multiplied onto the old matrix, so the
        // setters may be called in any order and repeated calls do not accumulate: SetRotation(30)
        // twice still means 30 degrees.
        drawmatrix.SetTransform(translation, Quat(rotation), scale);
    }

    bool GraphicsDriver::SupportsOcclusionQueries() const
    {
        return false;
    }

    GraphicsDriver* GraphicsDriver::GetCurrent()
    {
        return Slot().Get();
    }

    void GraphicsDriver::SetCurrent(GraphicsDriver* driver)
    {
        Slot().Set(driver);
    }

    void GraphicsDriver::SetCreator(Creator creator)
    {
        Slot().SetCreator(creator);
    }

    GraphicsDriver::Creator GraphicsDriver::GetCreator()
    {
        return Slot().GetCreator();
    }

    std::string GraphicsDriver::GetBuiltInShaderPath(int index)
    {
        switch (index)
        {
        case DrawTextShader: return "./Shaders/Drawing/DrawText.shader";
        case DrawLCDTextShader: return "./Shaders/Drawing/DrawLCDText.shader";
        case DrawPrimitiveShader: return "./Shaders/Drawing/DrawPrimitive.shader";
        case OcclusionQueryShader: return "./Shaders/OcclusionQuery.shader";
        case DrawImageShader: return "./Shaders/Drawing/DrawImage.shader";
        case DrawImageCubemapShader: return "./Shaders/Drawing/DrawImageCubemap.shader";
        case WireframeShader: return "Shaders/wireframe.shader";
        case SolidShader: return "Shaders/solid.shader";
        case TexturedShader: return "Shaders/textured.shader";
        case GridShader: return "Shaders/grid.shader";
        default: return "";
        }
    }

    Shader* GraphicsDriver::GetBuiltInShader(int index) const
    {
        if (index < 0 || index >= BuiltInShaderCount) return nullptr;
        // Never loads anything, unlike LoadBuiltInShader, so null can also mean that the shader
        // has not been requested yet.
        return builtinshaders[index];
    }

    void GraphicsDriver::SetBuiltInShader(int index, Shader* shader)
    {
        if (index < 0 || index >= BuiltInShaderCount) return;
        // No reference is added: the caller's own passes to the table, and FreeResources releases
        // it.
        builtinshaders[index] = shader;
    }

    Camera* GraphicsDriver::CreateCamera(Entity*) { return nullptr; }

    OcclusionQuery* GraphicsDriver::CreateOcclusionQuery() { return nullptr; }
}
