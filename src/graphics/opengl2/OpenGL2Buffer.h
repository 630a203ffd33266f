#pragma once

#include "graphics/Buffer.h"

namespace Quorvane
{
    class Context;
    class OpenGL2GraphicsDriver;

    // An off-screen render target of the OpenGL 2 renderer: a framebuffer
    // object with RGBA colour textures (8 bits a channel) and an optional
    // 24-bit depth texture, all of one size. Framebuffer objects are not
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
        // Deletes the framebuffer object and the textures.
        ~OpenGL2Buffer() noexcept(false) override;

        // Kind 1 the depth texture (4-byte floats from 0 to 1), kind 2 colour
        // texture 0 and kinds 3 to 9 colour textures 1 to 7 (RGBA bytes), in
        // the order of the texture's rows. False for kinds the buffer lacks.
        bool GetPixels(Bank* pixels, int kind) override;
        // Colour with the driver's 2D colour into every colour texture,
        // depth to 1 (even while depth writes are off).
        void Clear(int flags) override;
        void Enable() override;
        // Does nothing: the buffer stays current until another target is
        // enabled.
        void Disable() override;
        int GetWidth() override;
        int GetHeight() override;
        // The colour textures the buffer was made with.
        int CountColorTextures() override;

        // Makes the framebuffer object and its textures; true when the
        // framebuffer is complete ("Framebuffer incomplete" is printed when
        // it is not). False without a message for sizes the hardware cannot
        // make.
        bool Initialize(int width, int height, int colortextures, bool depth, int samples);

        unsigned int GetFramebuffer() const { return framebuffer; }
        // OpenGL texture names of the attachments (0 when absent).
        unsigned int GetColorTextureName(int index) const;
        unsigned int GetDepthTextureName() const { return depthname; }
        // The multisample count of the textures (0 for none).
        int GetSamples() const { return samples; }

    private:
        OpenGL2GraphicsDriver* GetOpenGL2Driver() const;
        // A texture of the buffer's size and sample count.
        unsigned int MakeTexture(bool depth, int texturesamples);
        // Copies a texture's level 0 into memory (current context).
        void ReadTexture(unsigned int name, bool depth, unsigned char* destination);
        // Resolves a multisample attachment into a plain texture and reads
        // that (background context).
        void ReadResolved(int kind, unsigned char* destination);
        // Enables the driver's background context, where the framebuffer
        // object lives; false when it cannot be made current.
        bool EnableBackground();
        // Makes the remembered target current again.
        void Restore(Buffer* previousbuffer, Context* previouscontext);

        unsigned int framebuffer = 0;
        unsigned int colornames[MaxColorTextures] = {};
        unsigned int depthname = 0;
        int colorcount = 0;
        int width = 0;
        int height = 0;
        int samples = 0;
    };
}
