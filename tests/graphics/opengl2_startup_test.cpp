// Start-up of the OpenGL 2 driver when it cannot finish: too old a version,
// no background context, an OpenGL error on the way, no display. Whatever it
// made is released and GraphicsDriver::GetCurrent gives null.

#include "OpenGL2Testing.h"

#include "foundation/Object.h"
#include "platform/WindowSystem.h"
#include "support/CaptureOutput.h"

#include <GL/glew.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // A machine whose OpenGL reports 2.0.
    class OldDriver : public OpenGL2GraphicsDriver
    {
    public:
        int GetGLVersion() override { return 200; }
    };

    // A machine where no context can be made for a window.
    class NoContextDriver : public OpenGL2GraphicsDriver
    {
    public:
        Context* CreateContext(Window*, int) override { return nullptr; }
    };

    // An OpenGL error turns up while the extensions are looked at.
    class FaultyDriver : public OpenGL2GraphicsDriver
    {
    public:
        bool HasExtension(const std::string& name) override
        {
            glViewport(0, 0, -1, -1);
            return OpenGL2GraphicsDriver::HasExtension(name);
        }
    };

    template <typename T>
    GraphicsDriver* Make()
    {
        return new T();
    }

    class OpenGL2StartupTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            const char* display = std::getenv("DISPLAY");
            ASSERT_TRUE(display && *display) << "these tests need an X display (run them under xvfb-run)";
            factory = GraphicsDriver::GetCreator();
        }
        void TearDown() override
        {
            // A driver that did start is not kept for the next test.
            GraphicsDriver::SetCreator(nullptr);
            delete GraphicsDriver::GetCurrent();
            GraphicsDriver::SetCreator(factory);
        }

        // Starts a driver made by make; the driver must not survive.
        std::vector<std::string> FailToStart(GraphicsDriver::Creator make)
        {
            CapturePrint capture;
            GraphicsDriver::SetCreator(make);
            const int live = Object::CountLiveObjects();
            EXPECT_EQ(GraphicsDriver::GetCurrent(), nullptr);
            EXPECT_EQ(Object::CountLiveObjects(), live) << "every window and context made was released";
            EXPECT_EQ(glfwGetCurrentContext(), nullptr) << "no context is left current";
            return capture.Lines();
        }

        GraphicsDriver::Creator factory = nullptr;
    };
}

TEST_F(OpenGL2StartupTest, TooOldAVersionIsRefused)
{
    const std::vector<std::string> lines = FailToStart(&Make<OldDriver>);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Initializing OpenGL2 graphics driver...");
    EXPECT_EQ(lines[1], "Initializing OpenGL...");
    EXPECT_EQ(lines[2], "OpenGL version 200");
    EXPECT_EQ(lines[3].rfind("GLSL version ", 0), 0u);
    EXPECT_EQ(lines[4], "Warning: OpenGL 210 or GLSL 120 are not supported.");

    // The real machine starts afterwards.
    GraphicsDriver::SetCreator(factory);
    EXPECT_NE(RequireOpenGL2(), nullptr);
}

TEST_F(OpenGL2StartupTest, NoBackgroundContextIsAFailedStart)
{
    const std::vector<std::string> lines = FailToStart(&Make<NoContextDriver>);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Error: Failed to create background context.");
}

TEST_F(OpenGL2StartupTest, AnOpenGLErrorDuringStartUpIsAFailedStart)
{
    const std::vector<std::string> lines = FailToStart(&Make<FaultyDriver>);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Error: OpenGL error GL_INVALID_VALUE");
}

TEST_F(OpenGL2StartupTest, NoDisplayIsAFailedStart)
{
    const std::string display = std::getenv("DISPLAY");
    WindowSystem::Shutdown();
    unsetenv("DISPLAY");
    const std::vector<std::string> lines = FailToStart(factory);
    setenv("DISPLAY", display.c_str(), 1);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Initializing OpenGL2 graphics driver...");
    for (const std::string& line : lines) EXPECT_NE(line, "Initializing OpenGL...");
}
