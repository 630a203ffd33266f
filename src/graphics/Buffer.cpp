/*
 * Implements what render targets share: holding texture references, tracking the driver's current
 * buffer and reading pixels back from attached textures. An instance keeps the driver that was
 * current when it was made, while the static functions ask for the current driver on each call.
 * Either may be null, so it is tested before use.
 */
#include "graphics/Buffer.h"

#include "foundation/Bank.h"
#include "foundation/System.h"
#include "graphics/Context.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Texture.h"

namespace Quorvane
{
    Buffer::Buffer() : driver(GraphicsDriver::GetCurrent()) {}

    Buffer::~Buffer() noexcept(false)
    {
        // The slots hold counted references of textures.
        for (Texture*& slot : colortextures)
        {
            // Slots can have gaps, so an empty one is skipped and the loop goes on. The slot is
            // cleared before the release, so the buffer holds no pointer to a texture it has given
            // up.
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
        // Otherwise the driver would keep a pointer to a destroyed buffer.
        if (driver && driver->GetCurrentBuffer() == this) driver->SetCurrentBuffer(nullptr);
    }

    std::string Buffer::GetClassName()
    {
        return "Buffer";
    }

    int Buffer::CountColorTextures()
    {
        // With slots 0, 1 and 3 set the result is 2, so it is no upper bound for the slots in use.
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
        // A null buffer only clears the driver's current one. For others the virtual Enable runs
        // as well, which lets a back end bind its target.
        GraphicsDriver* driver = GraphicsDriver::GetCurrent();
        if (driver) driver->SetCurrentBuffer(buffer);
        if (buffer) buffer->Enable();
    }

    bool Buffer::GetPixels(Bank* pixels, int kind)
    {
        Texture* texture = nullptr;
        int face = 0;
        if (kind == DepthPixels)
        {
            texture = depthtexture;
            face = depthface;
        }
        else if (kind >= ColorPixels && kind < ColorPixels + MaxColorTextures)
        {
            // Kind 2 is slot 0 and kind 9 is slot 7.
            texture = colortextures[kind - ColorPixels];
            face = colorfaces[kind - ColorPixels];
        }
        // All checks come before the resize, so a failed call leaves the bank as it was.
        if (!pixels || !texture || !texture->GetMipmapSize(0)) return false;
        // The texture writes through a raw pointer, so the bank needs its full size before GetData
        // is called.
        pixels->Resize(texture->GetMipmapSize(0));
        texture->GetPixels(pixels->GetData(), 0, 0, face);
        return true;
    }
}
