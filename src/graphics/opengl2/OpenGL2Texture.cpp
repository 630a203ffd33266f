/*
 * Keeps one OpenGL texture object in step with the size, format and sampling state held by the
 * base class. Initialize makes the object and allocates its storage by calling SetPixels with null
 * pixels; later SetPixels calls replace texels in that storage, and GetPixels reads them back.
 * Both work by binding through unit 0 and then putting the previously recorded texture back. Bind
 * also applies filter and clamping, so a transfer refreshes those too. Multisampled textures take
 * separate paths, because they can only be read after being resolved.
 */
#include "graphics/opengl2/OpenGL2Texture.h"

#include "foundation/Debug.h"
#include "foundation/String.h"
#include "foundation/System.h"
#include "graphics/opengl2/GL.h"
#include "graphics/opengl2/OpenGL2Context.h"
#include "graphics/opengl2/OpenGL2GraphicsDriver.h"

#include <GL/glew.h>

namespace Quorvane
{
    namespace
    {
        // How a format is uploaded and read back.
        struct PixelFormat
        {
            GLint internal = 0;
            // Layout and component type of the caller's texels. Both stay 0 for compressed
            // formats, whose blocks are passed on as they are.
            GLenum format = 0;
            GLenum type = 0;
            bool compressed = false;
            // The sized format of a multisample texture.
            GLenum multisample = 0;
        };

        // Answers false and leaves out untouched for a format it does not know. Only RGBA and
        // Depth are given a multisample format.
        bool LookUp(int format, PixelFormat& out)
        {
            switch (format)
            {
            case Texture::RGBA: out = {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, false, GL_RGBA8}; return true;
            case Texture::RGB: out = {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, false, 0}; return true;
            // The channel order matters only for the transfer: the storage is the same as for RGB,
            // and OpenGL swaps red and blue on the way.
            case Texture::BGR: out = {GL_RGB, GL_BGR, GL_UNSIGNED_BYTE, false, 0}; return true;
            case Texture::BGRA: out = {GL_RGBA, GL_BGRA, GL_UNSIGNED_BYTE, false, 0}; return true;
            case Texture::Intensity: out = {GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE, false, 0}; return true;
            case Texture::Alpha: out = {GL_ALPHA, GL_ALPHA, GL_UNSIGNED_BYTE, false, 0}; return true;
            case Texture::Depth:
                out = {GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT, GL_FLOAT, false, GL_DEPTH_COMPONENT24};
                return true;
            case Texture::DXT1: out = {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 0, 0, true, 0}; return true;
            case Texture::DXT1A: out = {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, true, 0}; return true;
            case Texture::DXT3: out = {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, true, 0}; return true;
            // Both names map to the same block format; nothing here tells them apart.
            case Texture::DXT5:
            case Texture::DXT5Alternate: out = {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, true, 0}; return true;
            default: return false;
            }
        }

        // Tightly packed rows: the row length follows each call's width, so
        // no setting is left behind for other pixel transfers.
        void PackTightly()
        {
            glPixelStorei(GL_PACK_ROW_LENGTH, 0);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            // The default alignment of 4 would pad rows: an RGB row 3 texels wide is 9 bytes, but
            // OpenGL would step 12 and skew the image.
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        }
    }

    OpenGL2Texture::OpenGL2Texture() = default;

    OpenGL2Texture::~OpenGL2Texture() noexcept(false)
    {
        // The base class is still intact here, so DeleteName can reach the driver for a background
        // context.
        DeleteName();
    }

    OpenGL2GraphicsDriver* OpenGL2Texture::GetOpenGL2Driver() const
    {
        // Null when there is no driver or it is of another kind; callers have to test for it.
        return dynamic_cast<OpenGL2GraphicsDriver*>(driver);
    }

    bool OpenGL2Texture::RequireContext()
    {
        // A context that is already current is kept, so the caller's rendering is not disturbed.
        // The background context is made current only on a thread that has none, and it is not
        // released again here.
        if (GL::HasCurrentContext()) return true;
        OpenGL2GraphicsDriver* gl2 = GetOpenGL2Driver();
        OpenGL2Context* background = gl2 ? gl2->GetBackgroundContext() : nullptr;
        return background && background->MakeCurrentOnThread();
    }

    void OpenGL2Texture::DeleteName()
    {
        if (!name) return;
        // Without any context the objects have gone with the window system.
        if (RequireContext()) glDeleteTextures(1, &name);
        // Cleared even if nothing could be deleted, so a second call returns early and GetName no
        // longer reports a dead object.
        name = 0;
    }

    void OpenGL2Texture::Reset()
    {
        // Initialize also comes through here when it fails, so a refused texture keeps no OpenGL
        // object.
        DeleteName();
        Texture::Reset();
    }

    unsigned int OpenGL2Texture::GetGLTarget()
    {
        // Samples are tested before the target, so a multisampled texture gets the multisample
        // target whatever its own target is.
        if (samples > 0) return GL_TEXTURE_2D_MULTISAMPLE;
        if (target == Texture2D) return GL_TEXTURE_2D;
        if (target == Cubemap) return GL_TEXTURE_CUBE_MAP;
        Print("Error: Texture target " + String::FormatInt(target) + " not recognized.");
        return 0;
    }

    unsigned int OpenGL2Texture::GetFaceTarget(int face)
    {
        // The six face targets are consecutive values in the order +X, -X, +Y, -Y, +Z, -Z, so face
        // 2 gives the +Y target.
        if (target == Cubemap && samples == 0) return GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<unsigned int>(face);
        return GetGLTarget();
    }

    bool OpenGL2Texture::Initialize(int newwidth, int newheight, int newformat, int flags, int frames, int newsamples)
    {
        // The checks that follow read the members and query OpenGL limits, so they need both
        // BeginInitialize and a context to have succeeded first.
        if (!BeginInitialize(newwidth, newheight, newformat, flags, frames, newsamples) || !RequireContext())
        {
            Reset();
            return false;
        }
        // Sizes the hardware cannot make are refused here, before OpenGL
        // would raise an error for them.
        const bool cubemap = target == Cubemap;
        const int limit = GL::GetInteger(cubemap ? GL_MAX_CUBE_MAP_TEXTURE_SIZE : GL_MAX_TEXTURE_SIZE);
        bool possible = width <= limit && height <= limit;
        if (samples > 0)
        {
            // GLEW leaves this function pointer null when the context does not offer multisample
            // textures. Testing it first also keeps the sample limits from being queried there.
            possible = possible && glTexImage2DMultisample &&
                       samples <= GL::GetInteger(format == Depth ? GL_MAX_DEPTH_TEXTURE_SAMPLES
                                                                 : GL_MAX_COLOR_TEXTURE_SAMPLES);
        }
        if (!possible)
        {
            Reset();
            return false;
        }
        // A name still held from an earlier Initialize has to go before glGenTextures overwrites
        // it, or that object would leak.
        DeleteName();
        GL::CheckError();
        glGenTextures(1, &name);
        GL::CheckError();
        // Null pixels make SetPixels allocate instead of fill. Every level is needed, because a
        // texture with missing levels is incomplete under a mipmapped filter and does not sample
        // properly. With six faces of 4 levels this makes 24 calls.
        for (int face = 0; face < CountFaces(); ++face)
            for (int level = 0; level < CountMipmaps(); ++level) SetPixels(nullptr, level, 0, face);
        CountMemory(GetStorageSize());
        return true;
    }

    void OpenGL2Texture::SetPixels(const void* pixels, int mipmap, int frame, int face)
    {
        (void)frame;
        FlushForAccess();
        // Without storage, a valid image or a context, the call is silently ignored.
        if (!name || !IsImage(mipmap, face) || !RequireContext()) return;
        // A multisample image is drawn into, never uploaded.
        if (samples > 0 && pixels) return;
        // An error reported here was left by earlier OpenGL calls, so it is not blamed on the
        // upload below.
        GL::CheckError();
        PixelFormat mapping;
        if (!LookUp(format, mapping))
            Debug::Error("Called SetPixels() with incompatible texture format " + String::FormatInt(format) + ".");

        // Has to be fetched before Bind puts this texture on unit 0.
        Texture* previous = GetBoundTexture(0);
        Bind(0);
        GL::CheckError();
        PackTightly();
        GL::CheckError();
        const GLenum imagetarget = GetFaceTarget(face);
        const int w = GetMipmapWidth(mipmap);
        const int h = GetMipmapHeight(mipmap);
        // Null pixels allocate a level, other pixels fill it. Multisample storage has a single
        // level, so no mipmap is passed, and GL_TRUE asks for the same sample positions in every
        // texel. A compressed level is specified anew with each upload; when it is only allocated,
        // the RGBA and byte arguments describe no data but must still be a valid pair.
        if (samples > 0)
            glTexImage2DMultisample(imagetarget, samples, mapping.multisample, w, h, GL_TRUE);
        else if (!mapping.compressed && pixels)
            // The level was allocated by Initialize: only its texels change.
            glTexSubImage2D(imagetarget, mipmap, 0, 0, w, h, mapping.format, mapping.type, pixels);
        else if (!mapping.compressed)
            glTexImage2D(imagetarget, mipmap, mapping.internal, w, h, 0, mapping.format, mapping.type, nullptr);
        else if (pixels)
            glCompressedTexImage2D(imagetarget, mipmap, static_cast<GLenum>(mapping.internal), w, h, 0,
                                   GetMipmapSize(mipmap), pixels);
        else
            glTexImage2D(imagetarget, mipmap, mapping.internal, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        GL::CheckError();
        if (previous && previous != this) previous->Bind(0);
    }

    void OpenGL2Texture::GetPixels(void* buffer, int mipmap, int frame, int face)
    {
        (void)frame;
        FlushForAccess();
        // The buffer must hold the whole tightly packed level: an RGB level of 3 by 2 texels
        // writes 3 * 2 * 3 = 18 bytes.
        if (!buffer || !name || !IsImage(mipmap, face) || !RequireContext()) return;
        PixelFormat mapping;
        if (!LookUp(format, mapping)) Debug::Error("Unknown pixel format.");
        // Leaves before unit 0 is rebound, since ReadMultisample saves and restores the bindings
        // it uses.
        if (samples > 0)
        {
            ReadMultisample(buffer);
            return;
        }
        Texture* previous = GetBoundTexture(0);
        Bind(0);
        PackTightly();
        const GLenum imagetarget = GetFaceTarget(face);
        if (mapping.compressed)
            glGetCompressedTexImage(imagetarget, mipmap, buffer);
        else
            glGetTexImage(imagetarget, mipmap, mapping.format, mapping.type, buffer);
        GL::CheckError();
        if (previous && previous != this) previous->Bind(0);
    }

    // glGetTexImage cannot read a multisample image, so the samples are blitted from one temporary
    // framebuffer to another that holds a plain texture, and that texture is read. The caller has
    // already checked the name and context.
    void OpenGL2Texture::ReadMultisample(void* buffer)
    {
        const bool depthimage = format == Depth;
        const GLenum attachment = depthimage ? GL_DEPTH_ATTACHMENT : GL_COLOR_ATTACHMENT0;
        GLint readframebuffer = 0;
        GLint drawframebuffer = 0;
        GLint bound = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readframebuffer);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawframebuffer);
        // The texture binding query answers for the active unit, so unit 0 is selected before it.
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);

        // A plain image of the same size receives the resolved samples.
        GLuint resolved = 0;
        glGenTextures(1, &resolved);
        glBindTexture(GL_TEXTURE_2D, resolved);
        // These sized formats match the multisample formats in LookUp; a depth blit requires
        // source and destination to have the same depth format.
        glTexImage2D(GL_TEXTURE_2D, 0, depthimage ? GL_DEPTH_COMPONENT24 : GL_RGBA8, width, height, 0,
                     depthimage ? GL_DEPTH_COMPONENT : GL_RGBA, depthimage ? GL_FLOAT : GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));

        GLuint framebuffers[2] = {0, 0};
        glGenFramebuffers(2, framebuffers);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[0]);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, attachment, GL_TEXTURE_2D_MULTISAMPLE, name, 0);
        // A depth-only framebuffer has no color image, and naming one as its read or draw buffer
        // could make it incomplete.
        glReadBuffer(depthimage ? GL_NONE : GL_COLOR_ATTACHMENT0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1]);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, attachment, GL_TEXTURE_2D, resolved, 0);
        glDrawBuffer(depthimage ? GL_NONE : GL_COLOR_ATTACHMENT0);
        // Blits are clipped by the scissor rectangle.
        const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
        glDisable(GL_SCISSOR_TEST);
        // With a multisampled source both rectangles must have the same size, and depth may only
        // be blitted with GL_NEAREST.
        glBlitFramebuffer(0, 0, width, height, 0, 0, width, height,
                          depthimage ? GL_DEPTH_BUFFER_BIT : GL_COLOR_BUFFER_BIT, GL_NEAREST);
        if (scissor) glEnable(GL_SCISSOR_TEST);
        // The caller's framebuffers return before the temporary ones are deleted, because deleting
        // a bound framebuffer resets that binding to 0.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readframebuffer));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawframebuffer));
        glDeleteFramebuffers(2, framebuffers);

        glBindTexture(GL_TEXTURE_2D, resolved);
        PackTightly();
        glGetTexImage(GL_TEXTURE_2D, 0, depthimage ? GL_DEPTH_COMPONENT : GL_RGBA,
                      depthimage ? GL_FLOAT : GL_UNSIGNED_BYTE, buffer);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
        glDeleteTextures(1, &resolved);
        GL::CheckError();
    }

    void OpenGL2Texture::Bind(int unit)
    {
        if (unit < 0 || unit >= MaxUnits) return;
        FlushPixels();
        GL::CheckError();
        // A texture without storage leaves the unit as it was, and no binding is recorded.
        if (!name || !RequireContext()) return;
        const GLenum gltarget = GetGLTarget();
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(gltarget, name);
        RecordBinding(unit);
        GL::CheckError();
        // Multisample textures have no filter or wrap state, and setting it would raise an OpenGL
        // error.
        if (samples == 0)
        {
            if (filter == Smooth)
            {
                glTexParameteri(gltarget, GL_TEXTURE_MIN_FILTER, mipmapped ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
                glTexParameteri(gltarget, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            }
            else if (filter == Pixel)
            {
                glTexParameteri(gltarget, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
                glTexParameteri(gltarget, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            }
            GL::CheckError();
            // Wrap modes belong to the texture object and are sent at each bind, so changed clamp
            // flags take effect the next time the texture is bound.
            glTexParameteri(gltarget, GL_TEXTURE_WRAP_S, clamp[0] ? GL_CLAMP_TO_EDGE : GL_REPEAT);
            GL::CheckError();
            glTexParameteri(gltarget, GL_TEXTURE_WRAP_T, clamp[1] ? GL_CLAMP_TO_EDGE : GL_REPEAT);
            GL::CheckError();
        }
        // Unit 0 is left active whichever unit was asked for.
        glActiveTexture(GL_TEXTURE0);
        GL::CheckError();
    }

    void OpenGL2Texture::SetFilter(int newfilter)
    {
        // Stored first, because Bind reads the filter from the member.
        Texture::SetFilter(newfilter);
        // Bound again on its unit: the filter goes to this texture, whatever
        // else the unit may hold in the current context.
        if (textureunit >= 0 && name) Bind(textureunit);
    }
}
