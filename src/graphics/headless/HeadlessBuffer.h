#pragma once

#include "graphics/Buffer.h"

namespace Quorvane
{
    // An off-screen buffer of the headless driver: its colour and depth
    // textures are in-memory textures, so code that renders into buffers and
    // samples what they hold (post effects, shadows) runs without a display.
    // Clearing fills the textures; nothing else draws into them.
    //
    // Attachments follow the OpenGL 2 buffer's rules: colour textures of
    // RGBA, RGB, BGR or BGRA, a depth texture of Texture::Depth, a cube map
    // by one face, the last attachment never removed.
    class HeadlessBuffer : public Buffer
    {
    public:
        explicit HeadlessBuffer(GraphicsDriver* owner);
        ~HeadlessBuffer() noexcept(false) override;

        // Kind 1 the depth texture, 2 to 9 colour textures 0 to 7: level 0 of
        // the attached face. False for kinds the buffer lacks.
        // Colour with the driver's 2D colour into every colour texture, depth
        // to 1.
        void Clear(int flags) override;
        // Becomes the current buffer with the projection of an off-screen
        // buffer (2D y = 0 is the first texture row).
        void Enable() override;
        // Does nothing, as an OpenGL 2 buffer.
        void Disable() override;
        int GetWidth() override;
        int GetHeight() override;
        bool SetColorTexture(Texture* texture, int index = 0, int face = 0) override;
        bool SetDepthTexture(Texture* texture, int face = 0) override;

        // Makes the textures; "Framebuffer incomplete" is printed and the
        // result false for a buffer without any. False without a message for
        // sizes or counts that cannot be made.
        bool Initialize(int width, int height, int colortextures, bool depth);

    private:
        Texture* MakeTexture(int width, int height, int format);
        // Whether the texture can be drawn into at the slot.
        bool Accepts(Texture* texture, int face, bool depth);
        void Replace(Texture*& slot, int& slotface, Texture* texture, int face);
    };
}
