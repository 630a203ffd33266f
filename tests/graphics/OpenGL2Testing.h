#pragma once

// Shared by the OpenGL 2 renderer's tests: they draw with the real renderer
// on an X display (Xvfb in CI) and read the pixels back.

#include "foundation/Bank.h"
#include "graphics/Context.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Window.h"
#include "graphics/opengl2/OpenGL2GraphicsDriver.h"

#include <GL/glew.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

// From the window system's native interface and Xlib, declared here: Xlib's
// header defines macros (None, Bool, Status) that clash with the tests'.
extern "C"
{
    struct _XDisplay;
    _XDisplay* glfwGetX11Display(void);
    int XSync(_XDisplay* display, int discard);
}

namespace Quorvane::Testing
{
    // Waits until the X server has handled every request this program sent.
    // The messages it answered them with (a window's new size, its position)
    // are then in the program's queue, and the next pass of the window
    // messages delivers them: a test never waits on the clock for the server,
    // however loaded the machine or the shared display is.
    inline void SyncWithServer()
    {
        if (_XDisplay* display = glfwGetX11Display()) XSync(display, 0);
    }

    // llvmpipe starts a thread per core for every context; a few are plenty
    // for these small images and keep parallel test programs from crowding
    // each other out. Set before the first context is made.
    inline const bool OpenGLThreadsLimited = [] {
        setenv("LP_NUM_THREADS", "2", 0);
        return true;
    }();

    struct RGBA
    {
        int r, g, b, a;
        bool operator==(const RGBA& other) const
        {
            return r == other.r && g == other.g && b == other.b && a == other.a;
        }
        bool operator!=(const RGBA& other) const { return !(*this == other); }
    };

    inline std::ostream& operator<<(std::ostream& out, const RGBA& pixel)
    {
        return out << "(" << pixel.r << ", " << pixel.g << ", " << pixel.b << ", " << pixel.a << ")";
    }

    // The pixel at (x, y) of an image read with GetPixels, row y counted
    // from the first row of the bank.
    inline RGBA PixelAt(Bank* pixels, int width, int x, int y)
    {
        const unsigned char* p = pixels->GetData() + (static_cast<size_t>(y) * width + x) * 4;
        return RGBA{p[0], p[1], p[2], p[3]};
    }

    inline float DepthAt(Bank* pixels, int width, int x, int y)
    {
        float value = 0.0f;
        std::memcpy(&value, pixels->GetData() + (static_cast<size_t>(y) * width + x) * 4, 4);
        return value;
    }

    // The running OpenGL 2 driver, made on first use. Fails the test when
    // there is no display: these tests never skip.
    inline OpenGL2GraphicsDriver* RequireOpenGL2()
    {
        const char* display = std::getenv("DISPLAY");
        EXPECT_TRUE(display && *display) << "these tests need an X display (run them under xvfb-run)";
        auto* driver = dynamic_cast<OpenGL2GraphicsDriver*>(GraphicsDriver::GetCurrent());
        EXPECT_NE(driver, nullptr) << "the OpenGL 2 driver did not start";
        return driver;
    }

    // A hidden window of the given client size with a context.
    struct TestWindow
    {
        Window* window = nullptr;
        Context* context = nullptr;

        TestWindow(int width, int height, int samples = 0, const std::string& title = "Quorvane test")
        {
            window = Window::Create(title, 0, 0, width, height, Window::Hidden);
            if (window) context = Context::Create(window, samples);
        }
        ~TestWindow()
        {
            if (window) window->Release();
        }
        TestWindow(const TestWindow&) = delete;
        TestWindow& operator=(const TestWindow&) = delete;
    };

    // A GL program of the test's own, built with bare GL calls, each named
    // attribute bound to its location; a stage that does not compile or a
    // program that does not link fails the test.
    inline GLuint LinkTestProgram(const char* vertex, const char* fragment,
                                  std::initializer_list<std::pair<GLuint, const char*>> attributes)
    {
        const GLuint program = glCreateProgram();
        const char* sources[2] = {vertex, fragment};
        const GLenum kinds[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
        for (int stage = 0; stage < 2; ++stage)
        {
            const GLuint shader = glCreateShader(kinds[stage]);
            glShaderSource(shader, 1, &sources[stage], nullptr);
            glCompileShader(shader);
            GLint compiled = 0;
            glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
            EXPECT_TRUE(compiled) << sources[stage];
            glAttachShader(program, shader);
            glDeleteShader(shader);
        }
        for (const auto& attribute : attributes) glBindAttribLocation(program, attribute.first, attribute.second);
        glLinkProgram(program);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        EXPECT_TRUE(linked);
        return program;
    }
}
