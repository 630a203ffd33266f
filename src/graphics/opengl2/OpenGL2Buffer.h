#pragma once

#include "graphics/Buffer.h"

namespace Quorvane
{
    class Context;
    class OpenGL2GraphicsDriver;

    // An off-screen render target of the OpenGL 2 renderer: a framebuffer
    // object drawing into the buffer's textures. Initialize makes RGBA colour
    // textures and an optional depth texture of one size; SetColorTexture
    // and SetDepthTexture attach other textures of the driver (a cube map by
    // one of its faces), so that what the buffer drew can be sampled by
    // materials, post effects and shadows. Framebuffer objects are not
    // shared between OpenGL contexts, so the buffer lives in the driver's
    // background context: enabling it makes that context current. Every
    // operation that has to switch contexts makes the driver's previous
    // target current again when it is done.
    //
    // Enabling a buffer sets the state every render target starts from with
    // the counter-clockwise front face and a projection mirrored against a
    // window context's: 2D y = 0 is the first row of the texture images.
    //
    // A multisample count of 2 or more (lowered to what the hardware offers)
    // makes multisample textures; reading their pixels resolves them first.
    class OpenGL2Buffer : public Buffer
    {
    public:
        // Made by OpenGL2GraphicsDriver::CreateBuffer for its driver.
        explicit OpenGL2Buffer(GraphicsDriver* owner);
        // Deletes the framebuffer object and releases the textures.
        ~OpenGL2Buffer() noexcept(false) override;

        // Kind 1 the depth texture (4-byte floats from 0 to 1), kind 2 colour
        // texture 0 and kinds 3 to 9 colour textures 1 to 7, level 0 of the
        // attached face, in the order of the texture's rows; the bank is
        // resized to the image (width x height x 4 bytes for the textures a
        // buffer makes). False for kinds the buffer lacks.
        // Colour with the driver's 2D colour into every colour texture,
        // depth to 1 (even while depth writes are off).
        void Clear(int flags) override;
        void Enable() override;
        // Does nothing: the buffer stays current until another target is
        // enabled.
        void Disable() override;
        // The size of the depth texture, else of colour texture 0.
        int GetWidth() override;
        int GetHeight() override;
        // Attachments must be textures of this driver. Colour textures are
        // drawn into up to the first empty slot.
        bool SetColorTexture(Texture* texture, int index = 0, int face = 0) override;
        bool SetDepthTexture(Texture* texture, int face = 0) override;

        // Makes the framebuffer object with colortextures RGBA textures and,
        // when asked, a depth texture (Texture::Depth), all clamped on every
        // axis; true when the framebuffer is complete ("Framebuffer
        // incomplete" is printed when it is not). False without a message
        // for sizes or sample counts the hardware cannot make.
        bool Initialize(int width, int height, int colortextures, bool depth, int samples);

        unsigned int GetFramebuffer() const { return framebuffer; }
        // The multisample count of the attachments (0 for none).
        int GetSamples();

    private:
        OpenGL2GraphicsDriver* GetOpenGL2Driver() const;
        // A texture of this driver with storage, clamped on every axis; null
        // when it cannot be made.
        Texture* MakeTexture(int width, int height, int format, int samples);
        // Attaches a texture (or nothing) to the bound framebuffer.
        void Attach(unsigned int attachment, Texture* texture, int face);
        // Draws into the leading colour textures and reads from the first.
        void UpdateDrawBuffers();
        // Swaps one attachment and keeps the old one unless the framebuffer
        // is complete with the new one.
        bool Replace(Texture*& slot, unsigned int attachment, Texture* texture, int face, int& slotface);
        // Makes the driver's background context, where the framebuffer
        // object lives, current for OpenGL with the state every target
        // starts from; false when it cannot be made current. The driver's
        // current context stays what it was: the background context draws
        // nothing of its own, and a script never gets it as its context.
        bool EnableBackground();
        // Makes the remembered target current again.
        void Restore(Buffer* previousbuffer, Context* previouscontext);

        unsigned int framebuffer = 0;
    };
}
