/*
 * Implements the off-screen target on top of a framebuffer object whose name is 0 until Initialize
 * succeeds in generating one; most GL work is skipped while it is 0. Operations that touch the
 * object follow one pattern: remember the driver's current buffer and context, call
 * EnableBackground, work on the bound object, then hand the remembered pair to Restore. Enable is
 * the exception, since becoming the current target is its purpose. Attachments are held by
 * reference in the slots inherited from Buffer, and the size, sample count and draw buffers are
 * derived from those slots, so a slot and its GL attachment must change together.
 */
#include "graphics/opengl2/OpenGL2Buffer.h"

#include "foundation/Bank.h"
#include "foundation/Debug.h"
#include "foundation/System.h"
#include "graphics/Context.h"
#include "graphics/opengl2/GL.h"
#include "graphics/opengl2/OpenGL2Context.h"
#include "graphics/opengl2/OpenGL2GraphicsDriver.h"
#include "graphics/opengl2/OpenGL2Texture.h"

#include <GL/glew.h>

#include <algorithm>

namespace Quorvane
{
    namespace
    {
        // The largest count of 2, 4, 8, 16 and 32 that is not above the
        // request and the limit; 0 when none is.
        int LowerSampleCount(int requested, int limit)
        {
            // Requesting 6 with a limit of 8 passes 2 and 4 and gives 4; requesting 16 with a
            // limit of 4 also gives 4; a request of 1 gives 0, which means no multisampling.
            int count = 0;
            for (int candidate = 2; candidate <= 32; candidate *= 2)
                if (candidate <= requested && candidate <= limit) count = candidate;
            return count;
        }
    }

    OpenGL2Buffer::OpenGL2Buffer(GraphicsDriver* owner)
    {
        driver = owner;
    }

    OpenGL2Buffer::~OpenGL2Buffer() noexcept(false)
    {
        OpenGL2GraphicsDriver* gl2 = GetOpenGL2Driver();
        // With no framebuffer, driver or background context there is nothing to delete through GL,
        // and only the bookkeeping below runs.
        if (framebuffer && gl2 && gl2->GetBackgroundContext())
        {
            GL::CheckError();
            Buffer* previousbuffer = driver->GetCurrentBuffer();
            Context* previouscontext = driver->GetCurrentContext();
            // A buffer that is being destroyed must not be enabled again, so Restore falls back to
            // the previous context.
            if (previousbuffer == this) previousbuffer = nullptr;
            // Without the window system the object has gone with it.
            if (EnableBackground())
            {
                glDeleteFramebuffers(1, &framebuffer);
                GL::CheckError();
                Restore(previousbuffer, previouscontext);
            }
        }
        framebuffer = 0;
        // The driver keeps a plain pointer to its current buffer, which would dangle after this
        // destructor.
        if (driver && driver->GetCurrentBuffer() == this) driver->SetCurrentBuffer(nullptr);
        // Buffer's destructor releases the textures.
    }

    OpenGL2GraphicsDriver* OpenGL2Buffer::GetOpenGL2Driver() const
    {
        // Gives null for a missing driver as well as for one of another kind, so callers test the
        // result before using it.
        return dynamic_cast<OpenGL2GraphicsDriver*>(driver);
    }

    int OpenGL2Buffer::GetWidth()
    {
        if (depthtexture) return depthtexture->GetWidth(0);
        return colortextures[0] ? colortextures[0]->GetWidth(0) : 0;
    }

    int OpenGL2Buffer::GetHeight()
    {
        if (depthtexture) return depthtexture->GetHeight(0);
        return colortextures[0] ? colortextures[0]->GetHeight(0) : 0;
    }

    int OpenGL2Buffer::GetSamples()
    {
        if (depthtexture) return depthtexture->GetSamples();
        return colortextures[0] ? colortextures[0]->GetSamples() : 0;
    }

    bool OpenGL2Buffer::EnableBackground()
    {
        OpenGL2GraphicsDriver* gl2 = GetOpenGL2Driver();
        OpenGL2Context* background = gl2 ? gl2->GetBackgroundContext() : nullptr;
        if (!background) return false;
        // EnableContext may change what the driver records as current. Both records are put back,
        // so only the GL context switches and callers can still compare against the earlier
        // target.
        Context* context = driver->GetCurrentContext();
        Buffer* buffer = driver->GetCurrentBuffer();
        gl2->EnableContext();
        driver->SetCurrentContext(context);
        driver->SetCurrentBuffer(buffer);
        // Asks the context itself, because EnableContext's outcome is not otherwise examined here.
        return background->IsCurrentOnThread();
    }

    void OpenGL2Buffer::Restore(Buffer* previousbuffer, Context* previouscontext)
    {
        // The buffer is tried first: a current context can be recorded even while drawing goes to
        // an off-screen buffer, and enabling the context would then pick the wrong target.
        if (previousbuffer)
            previousbuffer->Enable();
        else if (previouscontext)
            previouscontext->Enable();
        // Otherwise the background context stays current.
    }

    Texture* OpenGL2Buffer::MakeTexture(int texturewidth, int textureheight, int format, int texturesamples)
    {
        Texture* texture = driver->CreateTexture();
        if (!texture) return nullptr;
        if (!texture->Initialize(texturewidth, textureheight, format, 0, 1, texturesamples))
        {
            // Drops the only reference. On success that reference passes to the caller, which
            // stores it in an attachment slot.
            texture->Release();
            return nullptr;
        }
        texture->SetClampMode(true, true, true);
        return texture;
    }

    void OpenGL2Buffer::Attach(unsigned int attachment, Texture* texture, int face)
    {
        // A null texture, or one of another renderer, fails the cast and detaches whatever was
        // there by attaching name 0.
        auto* gl = dynamic_cast<OpenGL2Texture*>(texture);
        if (gl)
            glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, gl->GetFaceTarget(face), gl->GetName(), 0);
        else
            glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, 0, 0);
    }

    void OpenGL2Buffer::UpdateDrawBuffers()
    {
        const int count = CountColorTextures();
        if (count == 0)
        {
            // Nothing to draw or read colour from.
            glDrawBuffer(GL_NONE);
            // A depth-only framebuffer that still named a colour attachment to draw or read could
            // be reported as incomplete.
            glReadBuffer(GL_NONE);
            return;
        }
        GLenum drawbuffers[MaxColorTextures];
        // Three leading textures give attachments 0, 1 and 2. The selection is stored in the
        // framebuffer object, so it is set when attachments change and not on each Enable.
        for (int i = 0; i < count; ++i) drawbuffers[i] = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
        glDrawBuffers(count, drawbuffers);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
    }

    bool OpenGL2Buffer::Initialize(int newwidth, int newheight, int colorcount, bool depth, int newsamples)
    {
        OpenGL2GraphicsDriver* gl2 = GetOpenGL2Driver();
        // GLEW leaves a function pointer null when the driver lacks the function, so this also
        // tests for framebuffer support.
        if (!gl2 || !gl2->GetBackgroundContext() || !glGenFramebuffers) return false;
        // An existing framebuffer refuses the call, so a buffer is initialized once; that includes
        // a failed attempt that got as far as generating the object.
        if (framebuffer || newwidth <= 0 || newheight <= 0 || colorcount < 0 || colorcount > MaxColorTextures)
            return false;

        Buffer* previousbuffer = driver->GetCurrentBuffer();
        Context* previouscontext = driver->GetCurrentContext();
        if (!EnableBackground()) return false;
        int samples = 0;
        if (newsamples >= 2 && glTexImage2DMultisample && glBlitFramebuffer)
        {
            int limit = GL::GetInteger(GL_MAX_COLOR_TEXTURE_SAMPLES);
            // All attachments need the same sample count, so the smaller limit rules: asking for 8
            // with limits of 8 for colour and 4 for depth gives 4.
            if (depth) limit = std::min(limit, GL::GetInteger(GL_MAX_DEPTH_TEXTURE_SAMPLES));
            samples = LowerSampleCount(newsamples, limit);
        }

        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        GL::CheckError();
        bool made = true;
        // Stops at the first texture that cannot be made; those already in their slots stay there
        // until the buffer is destroyed.
        for (int i = 0; i < colorcount && made; ++i)
        {
            colortextures[i] = MakeTexture(newwidth, newheight, Texture::RGBA, samples);
            made = colortextures[i] != nullptr;
            if (made) Attach(GL_COLOR_ATTACHMENT0 + static_cast<unsigned int>(i), colortextures[i], 0);
            GL::CheckError();
        }
        if (made && depth)
        {
            depthtexture = MakeTexture(newwidth, newheight, Texture::Depth, samples);
            made = depthtexture != nullptr;
            if (made) Attach(GL_DEPTH_ATTACHMENT, depthtexture, 0);
            GL::CheckError();
        }
        // Must come before the status check, which can depend on the draw and read buffers.
        UpdateDrawBuffers();
        const bool complete = made && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        GL::CheckError();
        Restore(previousbuffer, previouscontext);
        // Textures the hardware cannot make fail without a message.
        if (made && !complete) Print("Framebuffer incomplete");
        return complete;
    }

    bool OpenGL2Buffer::Replace(Texture*& slot, unsigned int attachment, Texture* texture, int face, int& slotface)
    {
        if (texture && (!dynamic_cast<OpenGL2Texture*>(texture) || face < 0 || face >= texture->CountFaces()))
            return false;
        // An empty slot always records face 0, whatever the caller passed.
        if (!texture) face = 0;
        OpenGL2GraphicsDriver* gl2 = GetOpenGL2Driver();
        if (!framebuffer || !gl2 || !gl2->GetBackgroundContext()) return false;
        Buffer* previousbuffer = driver->GetCurrentBuffer();
        Context* previouscontext = driver->GetCurrentContext();
        if (!EnableBackground()) return false;
        GL::CheckError();
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);

        Texture* old = slot;
        const int oldface = slotface;
        // The new reference is taken before the old one is released, so setting the texture that
        // already fills the slot cannot destroy it.
        if (texture) texture->AddRef();
        // The slot is filled before UpdateDrawBuffers, which counts the colour textures to choose
        // the attachments.
        slot = texture;
        slotface = face;
        Attach(attachment, texture, face);
        UpdateDrawBuffers();
        const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        if (complete)
        {
            if (old) old->Release();
        }
        else
        {
            // The previous attachment goes back, with its reference.
            slot = old;
            slotface = oldface;
            Attach(attachment, old, oldface);
            UpdateDrawBuffers();
            // Gives back the reference taken above, leaving the caller's texture as it came.
            if (texture) texture->Release();
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        GL::CheckError();
        Restore(previousbuffer, previouscontext);
        return complete;
    }

    bool OpenGL2Buffer::SetColorTexture(Texture* texture, int index, int face)
    {
        if (index < 0 || index >= MaxColorTextures) return false;
        // Colour texture 0 may go only while a depth texture remains, because the buffer takes its
        // size from one of the two.
        if (index == 0 && !texture && !depthtexture) return false;
        if (!Replace(colortextures[index], GL_COLOR_ATTACHMENT0 + static_cast<unsigned int>(index), texture, face,
                     colorfaces[index]))
            return false;
        // Only an accepted texture has its filter changed; a refused one is left alone.
        if (texture) texture->SetFilter(Texture::Pixel);
        return true;
    }

    bool OpenGL2Buffer::SetDepthTexture(Texture* texture, int face)
    {
        // The counterpart of the rule for colour texture 0: one of the two must stay.
        if (!texture && !colortextures[0]) return false;
        return Replace(depthtexture, GL_DEPTH_ATTACHMENT, texture, face, depthface);
    }

    void OpenGL2Buffer::Enable()
    {
        OpenGL2GraphicsDriver* gl2 = GetOpenGL2Driver();
        if (!gl2 || !framebuffer || !EnableBackground()) return;
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // Rows are transferred without padding: a row of 3 pixels at 3 bytes takes 9 bytes, not
        // the 12 of GL's default alignment of 4.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // Read on each call, so the viewport and projection follow a texture attached since the
        // last one.
        const int width = GetWidth();
        const int height = GetHeight();
        glViewport(0, 0, width, height);
        driver->projectionmatrix.Ortho(0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, -1.0f, 1.0f);
        Buffer::Enable();
        glDepthRange(-1.0, 1.0);
        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
        glFrontFace(GL_CCW);
        GL::CheckError();
    }

    void OpenGL2Buffer::Disable() {}

    void OpenGL2Buffer::Clear(int flags)
    {
        GLbitfield mask = 0;
        if (flags & ClearColor) mask |= GL_COLOR_BUFFER_BIT;
        if (flags & ClearDepth) mask |= GL_DEPTH_BUFFER_BIT;
        OpenGL2GraphicsDriver* gl2 = GetOpenGL2Driver();
        if (!mask || !gl2 || !gl2->GetBackgroundContext() || !framebuffer) return;
        Buffer* previousbuffer = driver->GetCurrentBuffer();
        Context* previouscontext = driver->GetCurrentContext();
        // Being the recorded target is not enough, since another GL context may have become
        // current on this thread.
        const bool switched = previousbuffer != this || !gl2->GetBackgroundContext()->IsCurrentOnThread();
        if (switched) Enable();
        // Enable returns nothing and can fail quietly; without this test the clear could hit
        // another context's target.
        if (!gl2->GetBackgroundContext()->IsCurrentOnThread()) return;
        const Vec4 color = driver->GetColor();
        GL::Clear(mask, color.x, color.y, color.z, color.w);
        // When this buffer was already the recorded target, Enable has just put it back and
        // nothing needs restoring.
        if (switched && previousbuffer != this) Restore(previousbuffer, previouscontext);
    }
}
