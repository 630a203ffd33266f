/*
 * Builds a render target from textures made by the driver and clears it by writing whole images
 * into them. Initialize fills the slots; SetColorTexture and SetDepthTexture later swap single
 * attachments, passing through Accepts for the checks and Replace for the reference counts. The
 * size is read from the attachments on every call, and Enable derives the driver's projection from
 * it.
 */
#include "graphics/headless/HeadlessBuffer.h"

#include "foundation/Bank.h"
#include "foundation/System.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/headless/HeadlessTexture.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Quorvane
{
    namespace
    {
        unsigned char ToByte(float value)
        {
            // Adding 0.5 rounds to nearest: 0.5 becomes 127.5, then 128. Clamping first keeps the
            // result within 0 to 255.
            return static_cast<unsigned char>(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f);
        }

        bool IsColorFormat(int format)
        {
            return format == Texture::RGBA || format == Texture::RGB || format == Texture::BGR ||
                   format == Texture::BGRA;
        }
    }

    HeadlessBuffer::HeadlessBuffer(GraphicsDriver* owner)
    {
        driver = owner;
    }

    HeadlessBuffer::~HeadlessBuffer() noexcept(false) = default;

    // Returns a texture whose reference passes to the caller, or null on failure, after releasing
    // a texture that could not be initialized. Initialize stores the result straight in a slot,
    // without another AddRef.
    Texture* HeadlessBuffer::MakeTexture(int width, int height, int format)
    {
        Texture* texture = driver->CreateTexture();
        if (!texture) return nullptr;
        if (!texture->Initialize(width, height, format))
        {
            texture->Release();
            return nullptr;
        }
        texture->SetClampMode(true, true, true);
        return texture;
    }

    bool HeadlessBuffer::Initialize(int width, int height, int colorcount, bool depth)
    {
        if (!driver || width <= 0 || height <= 0 || colorcount < 0 || colorcount > MaxColorTextures) return false;
        // A buffer with depth alone is valid, so zero colour textures fail only when depth is
        // missing too.
        if (colorcount == 0 && !depth)
        {
            Print("Framebuffer incomplete");
            return false;
        }
        for (int i = 0; i < colorcount; ++i)
        {
            colortextures[i] = MakeTexture(width, height, Texture::RGBA);
            if (!colortextures[i]) return false;
        }
        if (depth)
        {
            depthtexture = MakeTexture(width, height, Texture::Depth);
            if (!depthtexture) return false;
        }
        return true;
    }

    int HeadlessBuffer::GetWidth()
    {
        // The depth texture decides the size when there is one, otherwise colour slot 0; the other
        // colour slots are not consulted. The setters refuse to empty one of these two while the
        // other is empty.
        if (depthtexture) return depthtexture->GetWidth(0);
        return colortextures[0] ? colortextures[0]->GetWidth(0) : 0;
    }

    int HeadlessBuffer::GetHeight()
    {
        if (depthtexture) return depthtexture->GetHeight(0);
        return colortextures[0] ? colortextures[0]->GetHeight(0) : 0;
    }

    void HeadlessBuffer::Enable()
    {
        if (!driver) return;
        // The projection takes the size at this moment, so attaching a texture of another size
        // needs a new Enable before the projection matches.
        driver->projectionmatrix.Ortho(0.0f, static_cast<float>(GetWidth()), static_cast<float>(GetHeight()), 0.0f,
                                       -1.0f, 1.0f);
        Buffer::Enable();
    }

    void HeadlessBuffer::Disable() {}

    void HeadlessBuffer::Clear(int flags)
    {
        if (!driver) return;
        if (flags & ClearColor)
        {
            const Vec4 color = driver->GetColor();
            const unsigned char r = ToByte(color.x), g = ToByte(color.y), b = ToByte(color.z), a = ToByte(color.w);
            for (int i = 0; i < MaxColorTextures; ++i)
            {
                Texture* texture = colortextures[i];
                if (!texture) continue;
                const int format = texture->GetFormat();
                // The texel holds the colour in the byte order of the texture's format. It must
                // not stay empty, because its size is the step of the fill loop; Accepts admits
                // just these four formats.
                std::vector<unsigned char> texel;
                if (format == Texture::RGBA) texel = {r, g, b, a};
                if (format == Texture::BGRA) texel = {b, g, r, a};
                if (format == Texture::RGB) texel = {r, g, b};
                if (format == Texture::BGR) texel = {b, g, r};
                std::vector<unsigned char> image(static_cast<size_t>(texture->GetMipmapSize(0)));
                // A 2 x 2 RGBA image has 16 bytes and takes four copies. The condition stops
                // before a texel that would run past the end.
                for (size_t at = 0; at + texel.size() <= image.size(); at += texel.size())
                    std::memcpy(image.data() + at, texel.data(), texel.size());
                texture->SetPixels(image.data(), 0, 0, colorfaces[i]);
            }
        }
        if ((flags & ClearDepth) && depthtexture)
        {
            // The mipmap size is in bytes, so dividing by 4 gives the number of floats.
            std::vector<float> image(static_cast<size_t>(depthtexture->GetMipmapSize(0)) / 4, 1.0f);
            depthtexture->SetPixels(image.data(), 0, 0, depthface);
        }
    }

    bool HeadlessBuffer::Accepts(Texture* texture, int face, bool depth)
    {
        // Null means detach; whether the slot may be emptied is for the setters to check.
        if (!texture) return true;
        if (!dynamic_cast<HeadlessTexture*>(texture) || texture->GetWidth() <= 0) return false;
        if (face < 0 || face >= texture->CountFaces()) return false;
        return depth ? texture->GetFormat() == Texture::Depth : IsColorFormat(texture->GetFormat());
    }

    void HeadlessBuffer::Replace(Texture*& slot, int& slotface, Texture* texture, int face)
    {
        // The new reference is taken before the old one is released, so attaching the texture
        // already in the slot cannot destroy it in between.
        if (texture) texture->AddRef();
        Texture* old = slot;
        slot = texture;
        slotface = texture ? face : 0;
        if (old) old->Release();
    }

    bool HeadlessBuffer::SetColorTexture(Texture* texture, int index, int face)
    {
        if (index < 0 || index >= MaxColorTextures) return false;
        // Slot 0 may be emptied only while a depth texture remains; higher slots can be emptied
        // freely. The checks come before Replace, so a refused call leaves the attachments as they
        // were.
        if (index == 0 && !texture && !depthtexture) return false;
        if (!Accepts(texture, face, false)) return false;
        Replace(colortextures[index], colorfaces[index], texture, face);
        if (texture) texture->SetFilter(Texture::Pixel);
        return true;
    }

    bool HeadlessBuffer::SetDepthTexture(Texture* texture, int face)
    {
        // The counterpart of the rule for colour slot 0: a texture in a higher slot does not count
        // as a remaining attachment here.
        if (!texture && !colortextures[0]) return false;
        if (!Accepts(texture, face, true)) return false;
        Replace(depthtexture, depthface, texture, face);
        return true;
    }
}
