#include "graphics/Context.h"

#include "foundation/Debug.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Window.h"

#include <stdexcept>

namespace Quorvane
{
    Context::Context(Window* window) : window(window)
    {
        flipped = true;
    }

    Context::~Context() noexcept(false)
    {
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
        blendmode = mode;
        if (driver) driver->SetBlendMode(mode);
    }

    int Context::GetBlendMode()
    {
        return blendmode;
    }

    Context* Context::Create(Window* window, int multisample)
    {
        Quorvane::Debug::Assert(window != nullptr);
        if (window->GetContext()) Quorvane::Debug::Error("Window already has a context.");
        GraphicsDriver* driver = GraphicsDriver::GetCurrent();
        if (!driver || !driver->IsSupported()) return nullptr;
        Context* context = driver->CreateContext(window, multisample);
        if (context) context->Enable();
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
