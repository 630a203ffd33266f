#include "graphics/Buffer.h"

#include "foundation/System.h"
#include "graphics/Context.h"
#include "graphics/GraphicsDriver.h"

// The slots hold counted references of textures.
#if __has_include("graphics/Texture.h")
#include "graphics/Texture.h"
#define QUORVANE_BUFFER_HOLDS_TEXTURES 1
#endif

namespace Quorvane
{
    Buffer::Buffer() : driver(GraphicsDriver::GetCurrent()) {}

    Buffer::~Buffer() noexcept(false)
    {
#ifdef QUORVANE_BUFFER_HOLDS_TEXTURES
        for (Texture*& slot : colortextures)
        {
            if (!slot) continue;
            Texture* texture = slot;
            slot = nullptr;
            texture->Release();
        }
        if (depthtexture)
        {
            Texture* texture = depthtexture;
            depthtexture = nullptr;
            texture->Release();
        }
#endif
        if (driver && driver->GetCurrentBuffer() == this) driver->SetCurrentBuffer(nullptr);
    }

    std::string Buffer::GetClassName()
    {
        return "Buffer";
    }

    int Buffer::CountColorTextures()
    {
        int count = 0;
        while (count < MaxColorTextures && colortextures[count]) ++count;
        return count;
    }

    void Buffer::Enable()
    {
        if (driver) driver->SetCurrentBuffer(this);
    }

    void Buffer::Disable()
    {
        if (driver) driver->SetCurrentBuffer(driver->GetCurrentContext());
    }

    Texture* Buffer::GetColorTexture(int index)
    {
        if (index < 0 || index >= MaxColorTextures) return nullptr;
        return colortextures[index];
    }

    Texture* Buffer::GetDepthTexture()
    {
        return depthtexture;
    }

    Buffer* Buffer::Create(int width, int height, int colortextures, bool depth, int multisample)
    {
        GraphicsDriver* driver = GraphicsDriver::GetCurrent();
        if (!driver)
        {
            Print("No graphics driver!!!");
            return nullptr;
        }
        return driver->CreateBuffer(width, height, colortextures, depth, multisample);
    }

    Buffer* Buffer::GetCurrent()
    {
        GraphicsDriver* driver = GraphicsDriver::GetCurrent();
        return driver ? driver->GetCurrentBuffer() : nullptr;
    }

    void Buffer::SetCurrent(Buffer* buffer)
    {
        GraphicsDriver* driver = GraphicsDriver::GetCurrent();
        if (driver) driver->SetCurrentBuffer(buffer);
        if (buffer) buffer->Enable();
    }
}
