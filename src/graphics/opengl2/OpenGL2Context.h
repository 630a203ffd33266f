#pragma once

#include "graphics/Context.h"

struct GLFWwindow;

namespace Quorvane
{
    class OpenGL2GraphicsDriver;

    // A window context of the OpenGL 2 renderer: the OpenGL context the
    // window system made with the window. It shares textures and buffer
    // objects with every other context of the process; framebuffer objects
    // live in the driver's background context.
    //
    // Enabling a context makes it current and sets the state every render
    // target starts from: depth test and depth writes off, depth range 0 to
    // 1, clockwise front face, and an orthographic projection of the window's
    // client size with the origin at the top-left corner.
    class OpenGL2Context : public Context
    {
    public:
        // Made by OpenGL2GraphicsDriver::CreateContext for its driver, on the
        // OpenGL context of the window's platform window.
        OpenGL2Context(GraphicsDriver* owner, Window* window, int version);
        // When the context is current for OpenGL, the driver's background
        // context becomes current for OpenGL in its place (objects shared
        // with it can still be deleted). When it is the driver's current
        // context or buffer, the driver has none any more: nothing draws into
        // a window that is gone, nor into the background context. An
        // off-screen buffer that is current stays current, bound again in
        // the background context. The OpenGL context itself goes with its
        // platform window.
        ~OpenGL2Context() noexcept(false) override;

        // Kind 2: the colour of the back buffer as RGBA bytes; kind 1: the
        // depth as 4-byte floats from 0 to 1. Top row first. The context is
        // made current for the read when it is not.
        bool GetPixels(Bank* pixels, int kind) override;
        // Colour with the context's own colour, depth to 1 (even while
        // depth writes are off).
        void Clear(int flags) override;
        void Enable() override;
        // The window's client size.
        int GetWidth() override;
        int GetHeight() override;
        // A window context has no colour textures: always null.
        Texture* GetColorTexture(int index) override;
        // Sets the swap interval (1 with vsync, else 0) and presents the back
        // buffer.
        void Sync(bool vsync) override;
        void SetMultisample(int enabled) override;

        // The platform window whose OpenGL context this is; null once the
        // window system has closed it.
        GLFWwindow* GetHandle() const;
        // The OpenGL version the renderer drives it as (210).
        int GetVersion() const { return version; }
        // Whether its OpenGL context is the one current on this thread.
        bool IsCurrentOnThread() const;
        // Makes its OpenGL context current on this thread, nothing else.
        // False when it has none any more.
        bool MakeCurrentOnThread() const;

    private:
        OpenGL2GraphicsDriver* GetOpenGL2Driver() const;

        int version = 0;
        // The swap interval last set (-1 before the first Sync).
        int swapinterval = -1;
    };
}
