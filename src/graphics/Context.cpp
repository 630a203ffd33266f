/*
 * Connects one window to the graphics driver for 2D drawing. Colour and blend mode are remembered
 * in the context itself, while shapes, images, transforms and shaders go straight to the driver
 * and are dropped when there is none. The current font lives in the driver, so contexts on the
 * same driver share it. Create builds a context through the current driver, enables it and hands
 * it to the window; the destructor undoes these links.
 */
#include "graphics/Context.h"

#include "foundation/Debug.h"
#include "foundation/String.h"
#include "foundation/System.h"
#include "foundation/Time.h"
#include "graphics/Blend.h"
#include "graphics/Font.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Shader.h"
#include "graphics/Texture.h"
#include "graphics/Window.h"
#include "scene/World.h"
#include "scripting/Interpreter.h"

#include "lua.hpp"

#include <cmath>
#include <stdexcept>
#include <vector>

namespace Quorvane
{
    Context::Context(Window* window) : window(window)
    {
        flipped = true;
    }

    Context::~Context() noexcept(false)
    {
        // The comparisons with this matter: a window or driver that has moved on to another
        // context or buffer keeps it, and only links to this dying object are cleared.
        if (window && window->GetContext() == this) window->SetContext(nullptr);
        window = nullptr;
        if (driver)
        {
            if (driver->GetCurrentContext() == this) driver->SetCurrentContext(nullptr);
            if (driver->GetCurrentBuffer() == this) driver->SetCurrentBuffer(nullptr);
        }
    }

    std::string Context::GetClassName()
    {
        return "Context";
    }

    std::string Context::Debug()
    {
        return "{window=" + Object::GetAddress(this) + "}";
    }

    Window* Context::GetWindow()
    {
        return window;
    }

    bool Context::SetColorTexture(Texture*, int, int)
    {
        throw std::logic_error("Can't call SetColor() for a graphics context");
    }

    bool Context::SetDepthTexture(Texture*, int)
    {
        throw std::logic_error("Can't call SetDepth() for a graphics context");
    }

    void Context::SetColor(float r, float g, float b, float a)
    {
        color = Vec4(r, g, b, a);
    }

    void Context::SetColor(float r, float g, float b)
    {
        // With (1, 1, 1, 0.5) stored, SetColor(1, 0, 0) leaves (1, 0, 0, 0.5).
        color = Vec4(r, g, b, color.w);
    }

    void Context::SetColor(const Vec4& newcolor)
    {
        color = Vec4(newcolor.x, newcolor.y, newcolor.z, newcolor.w);
    }

    Vec4 Context::GetColor()
    {
        return color;
    }

    void Context::SetBlendMode(int mode)
    {
        // Stored even without a driver, so GetBlendMode reports the last mode asked for.
        blendmode = mode;
        if (driver) driver->SetBlendMode(mode);
    }

    int Context::GetBlendMode()
    {
        return blendmode;
    }

    void Context::DrawRect(float x, float y, float width, float height, int style)
    {
        if (driver) driver->DrawRect(x, y, width, height, style);
    }

    void Context::DrawLine(float x1, float y1, float x2, float y2, bool plotEnd)
    {
        if (driver) driver->DrawLine(x1, y1, x2, y2, plotEnd);
    }

    void Context::Plot(float x, float y)
    {
        if (driver) driver->Plot(x, y);
    }

    void Context::DrawImage(Texture* texture, float x, float y)
    {
        Quorvane::Debug::Assert(texture != nullptr);
        DrawImage(texture, x, y, static_cast<float>(texture->GetWidth(0)), static_cast<float>(texture->GetHeight(0)));
    }

    void Context::DrawImage(Texture* texture, float x, float y, float width, float height)
    {
        Quorvane::Debug::Assert(texture != nullptr);
        if (driver) driver->DrawImage(texture, x, y, width, height);
    }

    void Context::SetTranslation(float x, float y)
    {
        if (driver) driver->SetTranslation(x, y);
    }

    void Context::SetRotation(float angle)
    {
        if (driver) driver->SetRotation(angle);
    }

    void Context::SetScale(float x, float y)
    {
        if (driver) driver->SetScale(x, y);
    }

    void Context::SetShader(Shader* shader)
    {
        if (driver) driver->SetShader(shader);
    }

    Shader* Context::GetShader()
    {
        // The shader comes from Shader's static state; the driver only decides whether to ask.
        return driver ? Shader::GetCurrent() : nullptr;
    }

    void Context::SetFont(Font* font)
    {
        Quorvane::Debug::Assert(font != nullptr);
        // Setting the font already in use must stop here: the code below would release the
        // driver's reference first, and if that were the last one, the font would be gone before
        // AddRef.
        if (!driver || driver->GetCurrentFont() == font) return;
        if (Font* previous = driver->GetCurrentFont())
        {
            // Emptying the slot before Release keeps the driver from pointing at a destroyed font.
            driver->SetCurrentFont(nullptr);
            previous->Release();
        }
        if (font->driver == driver)
        {
            font->AddRef();
            driver->SetCurrentFont(font);
        }
    }

    Font* Context::GetFont()
    {
        if (!driver) return nullptr;
        // The driver's slot takes over the reference that Load returns, so there is no AddRef
        // here, and SetFont releases it later. The caller gets a borrowed pointer. A failed load
        // leaves the slot null, so the next call tries again.
        if (!driver->GetCurrentFont())
            driver->SetCurrentFont(Font::Load("Fonts/Arial.ttf", 12, Font::Smooth, Font::English, 0));
        return driver->GetCurrentFont();
    }

    void Context::DrawText(const std::string& text, float x, float y, float spacing)
    {
        if (Font* font = GetFont()) font->DrawText(text, x, y, spacing);
    }

    void Context::DrawStats(float x, float y, bool extra)
    {
        // Alpha blending stays on after the call, and it is set even when no world or font is
        // found and nothing is drawn.
        SetBlendMode(Blend::Alpha);
        // Whole rows, cut toward zero (what is not a finite number stays as it is).
        float liney = std::trunc(y);
        Font* font = GetFont();
        World* world = World::GetCurrent();
        if (!world || !font) return;
        // With a font height of 12 the rows are 14 pixels apart: y = 10.7 gives rows at 10, 24, 38
        // and so on.
        const auto lineheight = static_cast<float>(font->GetHeight() + 2);
        std::vector<std::string> lines;
        lines.push_back("FPS: " + String::FormatNumber(Time::UPS(60)));
        lines.push_back(String::FormatInt(world->polygons) + " polygons");
        if (extra)
        {
            // The interpreter's heap: whole kilobytes and the bytes beyond.
            long scriptmemory = 0;
            if (lua_State* state = Interpreter::L)
                scriptmemory = static_cast<long>(lua_gc(state, LUA_GCCOUNT, 0)) * 1024 + lua_gc(state, LUA_GCCOUNTB, 0);
            lines.push_back(String::FormatInt(world->batches) + " batches");
            lines.push_back(String::FormatInt(world->drawcalls) + " draw calls");
            lines.push_back("Render time: " + String::FormatInt(world->rendertime));
            lines.push_back("Update time: " + String::FormatInt(world->updatetime));
            // The script heap is subtracted because it has its own line below.
            lines.push_back("Memory usage: " + String::FormatNumber(static_cast<long>(System::GetMemoryUsage()) - scriptmemory));
            lines.push_back("Script memory usage: " + String::FormatNumber(scriptmemory));
        }
        for (const std::string& line : lines)
        {
            DrawText(line, x, liney, 1.0f);
            liney += lineheight;
        }
    }

    Context* Context::Create(Window* window, int multisample)
    {
        Quorvane::Debug::Assert(window != nullptr);
        if (window->GetContext()) Quorvane::Debug::Error("Window already has a context.");
        GraphicsDriver* driver = GraphicsDriver::GetCurrent();
        if (!driver || !driver->IsSupported()) return nullptr;
        Context* context = driver->CreateContext(window, multisample);
        if (context) context->Enable();
        // A failed CreateContext reaches this line too and stores null, whereas a missing or
        // unsupported driver has already returned without touching the window.
        window->SetContext(context);
        return context;
    }

    Context* Context::GetCurrent()
    {
        GraphicsDriver* driver = GraphicsDriver::GetCurrent();
        return driver ? driver->GetCurrentContext() : nullptr;
    }

    void Context::SetCurrent(Context* context)
    {
        if (context) context->Enable();
    }
}
