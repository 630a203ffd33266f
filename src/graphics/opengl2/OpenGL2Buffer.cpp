#include "graphics/opengl2/OpenGL2Buffer.h"

#include "foundation/Bank.h"
#include "foundation/Debug.h"
#include "foundation/System.h"
#include "graphics/Context.h"
#include "graphics/opengl2/GL.h"
#include "graphics/opengl2/OpenGL2Context.h"
#include "graphics/opengl2/OpenGL2GraphicsDriver.h"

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
        const bool hasobjects = framebuffer || depthname || colorcount > 0;
        if (!hasobjects || !gl2 || !gl2->GetBackgroundContext())
        {
            if (driver && driver->GetCurrentBuffer() == this) driver->SetCurrentBuffer(nullptr);
            return;
        }
        GL::CheckError();
        Buffer* previousbuffer = driver->GetCurrentBuffer();
        Context* previouscontext = driver->GetCurrentContext();
        if (previousbuffer == this) previousbuffer = nullptr;
        if (!EnableBackground())
        {
            // The window system has gone, and the objects with it.
            if (driver->GetCurrentBuffer() == this) driver->SetCurrentBuffer(nullptr);
            return;
        }
        GL::CheckError();
        if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
        framebuffer = 0;
        for (unsigned int& name : colornames)
        {
            if (name) glDeleteTextures(1, &name);
            name = 0;
        }
        if (depthname) glDeleteTextures(1, &depthname);
        depthname = 0;
        colorcount = 0;
        GL::CheckError();
        Restore(previousbuffer, previouscontext);
        if (driver->GetCurrentBuffer() == this) driver->SetCurrentBuffer(nullptr);
    }

    OpenGL2GraphicsDriver* OpenGL2Buffer::GetOpenGL2Driver() const
    {
        return dynamic_cast<OpenGL2GraphicsDriver*>(driver);
    }

    unsigned int OpenGL2Buffer::GetColorTextureName(int index) const
    {
        if (index < 0 || index >= MaxColorTextures) return 0;
        return colornames[index];
    }

    int OpenGL2Buffer::CountColorTextures()
    {
        return colorcount;
    }

    int OpenGL2Buffer::GetWidth()
    {
        return width;
    }

    int OpenGL2Buffer::GetHeight()
    {
        return height;
    }

    bool OpenGL2Buffer::EnableBackground()
    {
        OpenGL2GraphicsDriver* gl2 = GetOpenGL2Driver();
        OpenGL2Context* background = gl2 ? gl2->GetBackgroundContext() : nullptr;
        if (!background) return false;
        gl2->EnableContext();
        return background->IsCurrentOnThread();
    }

    void OpenGL2Buffer::Restore(Buffer* previousbuffer, Context* previouscontext)
    {
        if (previousbuffer)
            previousbuffer->Enable();
        else if (previouscontext)
            previouscontext->Enable();
        // Otherwise the background context stays current.
    }

    unsigned int OpenGL2Buffer::MakeTexture(bool depth, int texturesamples)
    {
        const GLenum target = texturesamples ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
        GLint bound = 0;
        glGetIntegerv(texturesamples ? GL_TEXTURE_BINDING_2D_MULTISAMPLE : GL_TEXTURE_BINDING_2D, &bound);
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(target, name);
        const GLint format = depth ? GL_DEPTH_COMPONENT24 : GL_RGBA8;
        if (texturesamples)
        {
            glTexImage2DMultisample(target, texturesamples, static_cast<GLenum>(format), width, height, GL_TRUE);
        }
        else
        {
            glTexImage2D(target, 0, format, width, height, 0, depth ? GL_DEPTH_COMPONENT : GL_RGBA,
                         depth ? GL_UNSIGNED_INT : GL_UNSIGNED_BYTE, nullptr);
            glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glTexParameteri(target, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
            glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        }
        glBindTexture(target, static_cast<GLuint>(bound));
        GL::CheckError();
        return name;
    }

    bool OpenGL2Buffer::Initialize(int newwidth, int newheight, int colortextures, bool depth, int newsamples)
    {
        OpenGL2GraphicsDriver* gl2 = GetOpenGL2Driver();
        if (!gl2 || !gl2->GetBackgroundContext() || !glGenFramebuffers) return false;
        if (framebuffer || newwidth <= 0 || newheight <= 0 || colortextures < 0 || colortextures > MaxColorTextures)
            return false;

        Buffer* previousbuffer = driver->GetCurrentBuffer();
        Context* previouscontext = driver->GetCurrentContext();
        if (!EnableBackground()) return false;
        const int maxsize = GL::GetInteger(GL_MAX_TEXTURE_SIZE);
        if (newwidth > maxsize || newheight > maxsize)
        {
            Restore(previousbuffer, previouscontext);
            return false;
        }
        width = newwidth;
        height = newheight;
        samples = 0;
        if (newsamples >= 2 && glTexImage2DMultisample && glBlitFramebuffer)
        {
            int limit = GL::GetInteger(GL_MAX_COLOR_TEXTURE_SAMPLES);
            if (depth) limit = std::min(limit, GL::GetInteger(GL_MAX_DEPTH_TEXTURE_SAMPLES));
            samples = LowerSampleCount(newsamples, limit);
        }
        const GLenum target = samples ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;

        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        GL::CheckError();
        GLenum drawbuffers[MaxColorTextures];
        for (int i = 0; i < colortextures; ++i)
        {
            colornames[i] = MakeTexture(false, samples);
            colorcount = i + 1;
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, target, colornames[i], 0);
            GL::CheckError();
            drawbuffers[i] = GL_COLOR_ATTACHMENT0 + i;
        }
        if (depth)
        {
            depthname = MakeTexture(true, samples);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, target, depthname, 0);
            GL::CheckError();
        }
        // Every colour texture is drawn into (and cleared); a buffer without
        // colour has nothing to draw or read colour from.
        if (colortextures == 0)
        {
            glDrawBuffer(GL_NONE);
            glReadBuffer(GL_NONE);
        }
        else
        {
            glDrawBuffers(colortextures, drawbuffers);
            glReadBuffer(GL_COLOR_ATTACHMENT0);
        }
        const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        GL::CheckError();
        Restore(previousbuffer, previouscontext);
        if (!complete) Print("Framebuffer incomplete");
        return complete;
    }

    void OpenGL2Buffer::Enable()
    {
        OpenGL2GraphicsDriver* gl2 = GetOpenGL2Driver();
        if (!gl2 || !framebuffer || !EnableBackground()) return;
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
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
        const bool switched = previousbuffer != this || !gl2->GetBackgroundContext()->IsCurrentOnThread();
        if (switched) Enable();
        if (!gl2->GetBackgroundContext()->IsCurrentOnThread()) return;
        const Vec4 color = driver->GetColor();
        GL::Clear(mask, color.x, color.y, color.z, color.w);
        if (switched && previousbuffer != this) Restore(previousbuffer, previouscontext);
    }

    void OpenGL2Buffer::ReadTexture(unsigned int name, bool depth, unsigned char* destination)
    {
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glBindTexture(GL_TEXTURE_2D, name);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (depth)
            glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, destination);
        else
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, destination);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
        GL::CheckError();
    }

    void OpenGL2Buffer::ReadResolved(int kind, unsigned char* destination)
    {
        const bool depth = kind == DepthPixels;
        Buffer* previousbuffer = driver->GetCurrentBuffer();
        Context* previouscontext = driver->GetCurrentContext();
        if (!EnableBackground()) return;
        const GLuint resolved = MakeTexture(depth, 0);
        GLuint target = 0;
        glGenFramebuffers(1, &target);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, depth ? GL_DEPTH_ATTACHMENT : GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               resolved, 0);
        if (depth)
        {
            glDrawBuffer(GL_NONE);
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        if (!depth) glReadBuffer(GL_COLOR_ATTACHMENT0 + (kind - ColorPixels));
        // Blits are clipped by the scissor rectangle.
        const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
        glDisable(GL_SCISSOR_TEST);
        glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, depth ? GL_DEPTH_BUFFER_BIT : GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
        if (scissor) glEnable(GL_SCISSOR_TEST);
        if (!depth && colorcount > 0) glReadBuffer(GL_COLOR_ATTACHMENT0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &target);
        GL::CheckError();
        ReadTexture(resolved, depth, destination);
        glDeleteTextures(1, &resolved);
        GL::CheckError();
        Restore(previousbuffer, previouscontext);
    }

    bool OpenGL2Buffer::GetPixels(Bank* pixels, int kind)
    {
        if (!pixels) return false;
        unsigned int name = 0;
        if (kind == DepthPixels)
            name = depthname;
        else if (kind >= ColorPixels && kind < ColorPixels + MaxColorTextures)
            name = colornames[kind - ColorPixels];
        OpenGL2GraphicsDriver* gl2 = GetOpenGL2Driver();
        if (!name || !gl2 || !gl2->GetBackgroundContext()) return false;
        if (!GL::HasCurrentContext() && !gl2->GetBackgroundContext()->MakeCurrentOnThread()) return false;
        pixels->Resize(width * height * 4);
        if (samples)
            ReadResolved(kind, pixels->GetData());
        else
            ReadTexture(name, kind == DepthPixels, pixels->GetData());
        return true;
    }
}
