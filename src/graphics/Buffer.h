#pragma once

#include "foundation/Object.h"

#include <string>

namespace Quorvane
{
    class Bank;
    class GraphicsDriver;
    class Texture;

    // A render target: what the renderer draws into. Either a window's
    // drawable (a Context) or an off-screen buffer whose colour and depth go
    // into textures. The graphics driver remembers the current buffer; all
    // drawing goes there.
    class Buffer : public Object
    {
    public:
        // Flags of Clear.
        static constexpr int ClearDepth = 1;
        static constexpr int ClearColor = 2;

        // Kinds of GetPixels: the depth (4 bytes a pixel), the colour (a
        // context's back buffer, an off-screen buffer's colour texture 0) and
        // an off-screen buffer's colour textures 1 to 7 as kinds 3 to 9.
        static constexpr int DepthPixels = 1;
        static constexpr int ColorPixels = 2;
        static constexpr int MaxColorTextures = 8;

        // Takes the current graphics driver; no textures; not flipped.
        Buffer();
        // Releases the textures it holds. A buffer that is still the
        // driver's current buffer stops being it.
        ~Buffer() noexcept(false) override;

        std::string GetClassName() override;

        // Reads the pixels of one kind into the bank, which the call resizes
        // to the image: width x height x 4 bytes for a context and for the
        // textures a buffer makes itself (an attached texture of another
        // format gives its own data size). Rows come in the order in which
        // 2D drawing numbers them (y = 0 first). False, with the bank
        // untouched, for a null bank or a kind this target does not have.
        // Off-screen buffers read the face of the texture attached for the
        // kind; contexts read their back buffer.
        virtual bool GetPixels(Bank* pixels, int kind);
        // The leading colour textures that are set (stops at the first empty
        // slot).
        virtual int CountColorTextures();
        // ClearDepth and/or ClearColor (both when not given). A buffer that
        // is not the current one is made current for the clear and the
        // previous one made current again afterwards.
        virtual void Clear(int flags = ClearDepth | ClearColor) = 0;
        // Makes this buffer the driver's current buffer (back ends also bind
        // it).
        virtual void Enable();
        // The driver's current buffer becomes the driver's current context.
        virtual void Disable();
        virtual int GetWidth() = 0;
        virtual int GetHeight() = 0;
        // Texture slot 0 to 7, null when empty or out of range.
        virtual Texture* GetColorTexture(int index);
        virtual Texture* GetDepthTexture();
        // Draws colour into the texture (null detaches the slot); a cube map
        // gives its face 0 to 5. The slot holds a reference, and the
        // texture's filter becomes Texture::Pixel. False, with the previous
        // texture kept, when the result cannot be drawn into, for an index
        // outside 0 to 7, and for detaching colour texture 0 of a buffer
        // without a depth texture.
        virtual bool SetColorTexture(Texture* texture, int index = 0, int face = 0) = 0;
        // The same for the depth texture; removing it from a buffer without
        // colour texture 0 is refused.
        virtual bool SetDepthTexture(Texture* texture, int face = 0) = 0;

        // A new off-screen buffer from the current graphics driver (made on
        // demand). Without a driver "No graphics driver!!!" is printed and
        // the result is null; null as well when the back end cannot make it.
        static Buffer* Create(int width, int height, int colortextures = 1, bool depth = true, int multisample = 0);
        // The current driver's current buffer (null without a driver).
        static Buffer* GetCurrent();
        // Makes the buffer the current driver's current buffer and, when not
        // null, enables it.
        static void SetCurrent(Buffer* buffer);

        GraphicsDriver* GetDriver() const { return driver; }

        // True for window contexts, false for off-screen buffers: the
        // renderer mirrors its projection and front face by it.
        bool flipped = false;

    protected:
        GraphicsDriver* driver = nullptr;
        Texture* colortextures[MaxColorTextures] = {};
        Texture* depthtexture = nullptr;
        // The cube-map face of each colour slot and of the depth slot.
        int colorfaces[MaxColorTextures] = {};
        int depthface = 0;
    };
}
