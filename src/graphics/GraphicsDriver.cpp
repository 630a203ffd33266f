#include "graphics/GraphicsDriver.h"

#include "foundation/DriverSlot.h"
#include "foundation/math/Quat.h"
#include "geometry/Model.h"

// Fonts and shaders are released here through their own classes.
#if __has_include("graphics/Font.h")
#include "graphics/Font.h"
#define QUORVANE_DRIVER_HAS_FONT 1
#endif
#if __has_include("graphics/Shader.h")
#include "graphics/Shader.h"
#define QUORVANE_DRIVER_HAS_SHADER 1
#endif

namespace Quorvane
{
    namespace
    {
        bool Start(GraphicsDriver* driver)
        {
            return driver->Initialize();
        }

        DriverSlot<GraphicsDriver>& Slot()
        {
            static DriverSlot<GraphicsDriver> slot(&Start);
            return slot;
        }
    }

    GraphicsDriver::GraphicsDriver()
    {
        Slot().Set(this);
    }

    GraphicsDriver::~GraphicsDriver() noexcept(false)
    {
        GraphicsDriver::FreeResources();
        Slot().Forget(this);
    }

    void GraphicsDriver::FreeResources()
    {
#ifdef QUORVANE_DRIVER_HAS_FONT
        if (currentfont)
        {
            Font* font = currentfont;
            currentfont = nullptr;
            font->Release();
        }
#endif
#ifdef QUORVANE_DRIVER_HAS_SHADER
        for (Shader*& entry : builtinshaders)
        {
            if (!entry) continue;
            Shader* shader = entry;
            entry = nullptr;
            delete shader;
        }
#endif
    }

    int GraphicsDriver::CountTextures()
    {
        return texturecount;
    }

    void GraphicsDriver::SetColor(float r, float g, float b)
    {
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

    int GraphicsDriver::GetTextureMemory()
    {
        return texturememory;
    }

    Surface* GraphicsDriver::CreateSurface() { return nullptr; }

    VertexArray* GraphicsDriver::CreateVertexArray(int, int, int) { return nullptr; }

    IndiceArray* GraphicsDriver::CreateIndiceArray(int, int) { return nullptr; }

    Model* GraphicsDriver::CreateModel() { return new Model(); }

    void GraphicsDriver::SetTranslation(float x, float y)
    {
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
        return builtinshaders[index];
    }

    void GraphicsDriver::SetBuiltInShader(int index, Shader* shader)
    {
        if (index < 0 || index >= BuiltInShaderCount) return;
        builtinshaders[index] = shader;
    }
}
