/*
 * Presents a window's back buffer as a buffer the driver can draw to, clear, read back and swap.
 * Enable is the central step: it makes the window's OpenGL context current on the calling thread,
 * records this object as the driver's current context and buffer, and sets the 2D state. Clear and
 * GetPixels borrow the context through Enable when needed and then give the previous buffer back.
 * OpenGL's current context belongs to a thread while the driver keeps its own record, so both are
 * checked before pixels are touched.
 */
#include "graphics/opengl2/OpenGL2Context.h"

#include "foundation/Bank.h"
#include "graphics/Window.h"
#include "graphics/opengl2/GL.h"
#include "graphics/opengl2/OpenGL2GraphicsDriver.h"

#include <GL/glew.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstring>
#include <vector>

namespace Quorvane
{
    OpenGL2Context::OpenGL2Context(GraphicsDriver* owner, Window* window, int version)
        : Context(window), version(version)
    {
        driver = owner;
    }

    OpenGL2Context::~OpenGL2Context() noexcept(false)
    {
        OpenGL2GraphicsDriver* gl2 = GetOpenGL2Driver();
        // Both answers are taken before anything changes, because the steps below alter the
        // driver's record and the thread's context.
        const bool glcurrent = IsCurrentOnThread();
        const bool drivercurrent =
            driver && (driver->GetCurrentContext() == this || driver->GetCurrentBuffer() == this);
        if (glcurrent)
        {
            // GLEW exposes this function as a pointer that is null where framebuffer objects are
            // unsupported, hence the test before the call.
            if (glBindFramebuffer) glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glReadBuffer(GL_BACK);
        }
        // The driver holds plain pointers to this object, which would dangle after destruction.
        // Clearing them first also means the buffer looked up below is not this one.
        if (drivercurrent)
        {
            if (driver->GetCurrentContext() == this) driver->SetCurrentContext(nullptr);
            if (driver->GetCurrentBuffer() == this) driver->SetCurrentBuffer(nullptr);
        }
        if (glcurrent)
        {
            // Moves the thread to the driver's background context so that later OpenGL calls still
            // have one to work on. If there is none, or it is this one, the thread is left without
            // a context.
            OpenGL2Context* background = gl2 ? gl2->GetBackgroundContext() : nullptr;
            if (background && background != this && background->MakeCurrentOnThread())
            {
                if (glBindFramebuffer) glBindFramebuffer(GL_FRAMEBUFFER, 0);
                // The current off-screen buffer is bound in the context
                // that is current now.
                Buffer* buffer = driver ? driver->GetCurrentBuffer() : nullptr;
                if (buffer && buffer != background) buffer->Enable();
            }
            else
            {
                glfwMakeContextCurrent(nullptr);
            }
        }
    }

    OpenGL2GraphicsDriver* OpenGL2Context::GetOpenGL2Driver() const
    {
        // Null when there is no driver or it is of another kind.
        return dynamic_cast<OpenGL2GraphicsDriver*>(driver);
    }

    GLFWwindow* OpenGL2Context::GetHandle() const
    {
        return window ? window->GetHandle() : nullptr;
    }

    bool OpenGL2Context::IsCurrentOnThread() const
    {
        GLFWwindow* handle = GetHandle();
        return handle && glfwGetCurrentContext() == handle;
    }

    bool OpenGL2Context::MakeCurrentOnThread() const
    {
        GLFWwindow* handle = GetHandle();
        if (!handle) return false;
        if (glfwGetCurrentContext() != handle) glfwMakeContextCurrent(handle);
        // glfwMakeContextCurrent returns no result, so success is found by asking which context is
        // current afterwards.
        return glfwGetCurrentContext() == handle;
    }

    int OpenGL2Context::GetWidth()
    {
        return window ? window->GetClientWidth() : 0;
    }

    int OpenGL2Context::GetHeight()
    {
        return window ? window->GetClientHeight() : 0;
    }

    Texture* OpenGL2Context::GetColorTexture(int index)
    {
        (void)index;
        // The window's own back buffer is not backed by a texture.
        return nullptr;
    }

    void OpenGL2Context::Enable()
    {
        GL::CheckError();
        const int w = GetWidth();
        const int h = GetHeight();
        // Leaves before the driver's record is changed, so a failed switch does not register this
        // object as current.
        if (!MakeCurrentOnThread()) return;
        if (glBindFramebuffer) glBindFramebuffer(GL_FRAMEBUFFER, 0);
        GL::CheckError();
        glReadBuffer(GL_BACK);
        glViewport(0, 0, w, h);
        if (driver)
        {
            driver->SetCurrentContext(this);
            driver->SetCurrentBuffer(this);
        }
        GL::CheckError();
        // OpenGL clamps both values to the range 0 to 1, so this selects the full depth range.
        glDepthRange(-1.0, 1.0);
        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
        glFrontFace(GL_CW);
        GL::CheckError();
        // One unit per pixel: an 800 x 600 window maps x from 0 to 800 and y from 0 to 600.
        if (driver)
            driver->projectionmatrix.Ortho(0.0f, static_cast<float>(w), 0.0f, static_cast<float>(h), -1.0f, 1.0f);
    }

    void OpenGL2Context::Clear(int flags)
    {
        GLbitfield mask = 0;
        if (flags & ClearColor) mask |= GL_COLOR_BUFFER_BIT;
        if (flags & ClearDepth) mask |= GL_DEPTH_BUFFER_BIT;
        // With neither flag set, no context switch takes place.
        if (!mask) return;
        // Read before Enable, which replaces the driver's current buffer with this one.
        Buffer* previous = driver ? driver->GetCurrentBuffer() : nullptr;
        if (previous != this || !IsCurrentOnThread()) Enable();
        if (!IsCurrentOnThread()) return;
        GL::Clear(mask, color.x, color.y, color.z, color.w);
        // If no buffer was current before, this one stays current.
        if (previous && previous != this) previous->Enable();
    }

    // Reads the back buffer selected by Enable, so call it before Sync: after a swap the contents
    // of the back buffer are undefined.
    bool OpenGL2Context::GetPixels(Bank* pixels, int kind)
    {
        if (!pixels || (kind != DepthPixels && kind != ColorPixels)) return false;
        Buffer* previous = driver ? driver->GetCurrentBuffer() : nullptr;
        if (previous != this || !IsCurrentOnThread()) Enable();
        if (!IsCurrentOnThread()) return false;
        const int w = GetWidth();
        const int h = GetHeight();
        // Four bytes a pixel suit both kinds, RGBA bytes and one float of depth. An 800 x 600
        // window has rows of 3200 bytes and 1,920,000 bytes in all.
        const size_t row = static_cast<size_t>(w) * 4;
        std::vector<unsigned char> image(row * static_cast<size_t>(h));
        // A window without area skips the read, empties the bank and still counts as success.
        if (!image.empty())
        {
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            if (kind == ColorPixels)
                glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
            else
                glReadPixels(0, 0, w, h, GL_DEPTH_COMPONENT, GL_FLOAT, image.data());
        }
        GL::CheckError();
        pixels->Resize(static_cast<int>(image.size()));
        // OpenGL's bottom row becomes the first.
        for (int y = 0; y < h; ++y)
            std::memcpy(pixels->GetData() + static_cast<size_t>(y) * row,
                        image.data() + static_cast<size_t>(h - 1 - y) * row, row);
        if (previous && previous != this) previous->Enable();
        return true;
    }

    void OpenGL2Context::Sync(bool vsync)
    {
        GLFWwindow* handle = GetHandle();
        if (!handle) return;
        GLFWwindow* previous = glfwGetCurrentContext();
        // Switches through GLFW and not through Enable, which leaves the driver's current buffer,
        // viewport and projection untouched.
        if (previous != handle) glfwMakeContextCurrent(handle);
        const int interval = vsync ? 1 : 0;
        // The swap interval applies to the context that is current, so it is set after the switch,
        // and only when it differs from the last one set.
        if (interval != swapinterval)
        {
            glfwSwapInterval(interval);
            swapinterval = interval;
        }
        glfwSwapBuffers(handle);
        if (previous && previous != handle) glfwMakeContextCurrent(previous);
    }

    void OpenGL2Context::SetMultisample(int enabled)
    {
        // Multisampling is state of the context, so this one must be current. Unlike Clear, this
        // method leaves it as the driver's current buffer.
        Enable();
        if (!IsCurrentOnThread()) return;
        // Only the value 1 switches multisampling on; a sample count such as 4 switches it off.
        if (enabled == 1)
            glEnable(GL_MULTISAMPLE);
        else
            glDisable(GL_MULTISAMPLE);
        GL::CheckError();
    }
}
