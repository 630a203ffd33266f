#pragma once

#include "graphics/Texture.h"

namespace Quorvane
{
    class OpenGL2GraphicsDriver;

    // A texture of the OpenGL 2 renderer: one OpenGL texture object, shared
    // by every context of the driver.
    //
    // Initialize allocates every level of every face at once and counts it
    // in the driver's texture memory. SetPixels and GetPixels move one level
    // of one face through texture unit 0 and leave the texture that was
    // bound to unit 0 bound there again. Binding applies the sampling state:
    // Smooth is trilinear with mipmaps (else linear), Pixel is nearest; the
    // clamp flags of x and y choose clamp-to-edge or repeat.
    //
    // Formats: RGBA, RGB, BGR, BGRA, Alpha and Intensity as bytes, Depth as
    // 4-byte floats, the S3TC formats as their compressed blocks (all of
    // them are read back as they were uploaded). A multisample count makes
    // a multisample texture (RGBA or Depth, level 0 only, for buffers):
    // reading it resolves it first; it cannot be written.
    //
    // Every operation runs in the current OpenGL context, or in the driver's
    // background context while none is current.
    class OpenGL2Texture : public Texture
    {
    public:
        OpenGL2Texture();
        // Deletes the texture object.
        ~OpenGL2Texture() noexcept(false) override;

        // Deletes the texture object and its memory figure (Texture::Reset).
        void Reset() override;
        void GetPixels(void* buffer, int mipmap = 0, int frame = 0, int face = 0) override;
        void SetPixels(const void* pixels, int mipmap = 0, int frame = 0, int face = 0) override;
        // Also false for sizes above what the hardware allows (the cube-map
        // limit for cube maps) and sample counts above its multisample
        // limits.
        bool Initialize(int width, int height, int format, int flags = 0, int frames = 1, int samples = 0) override;
        // Stores the filter; a texture bound to a unit is bound there again
        // so that the filter applies at once.
        void SetFilter(int filter) override;
        void Bind(int unit) override;

        // GL_TEXTURE_2D, GL_TEXTURE_CUBE_MAP, or GL_TEXTURE_2D_MULTISAMPLE
        // for a multisampled texture. An unknown target prints "Error:
        // Texture target <n> not recognized." and gives 0.
        virtual unsigned int GetGLTarget();
        // The target of one face's images: the face's cube-map target, else
        // GetGLTarget.
        unsigned int GetFaceTarget(int face);
        // The OpenGL texture object (0 without storage).
        unsigned int GetName() const { return name; }

    private:
        OpenGL2GraphicsDriver* GetOpenGL2Driver() const;
        // A context to work in: the current one, else the driver's
        // background context. False when there is none.
        bool RequireContext();
        void DeleteName();
        // Resolves the multisample image into a plain one and reads that.
        void ReadMultisample(void* buffer);

        unsigned int name = 0;
    };
}
