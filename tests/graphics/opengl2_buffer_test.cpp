// Off-screen buffers of the OpenGL 2 renderer: framebuffer objects with
// colour and depth textures, read back as pixels, and how they share being
// current with window contexts.

#include "OpenGL2Testing.h"

#include "graphics/opengl2/OpenGL2Buffer.h"
#include "graphics/opengl2/OpenGL2Context.h"
#include "support/CaptureOutput.h"

#include <GL/glew.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    const RGBA Red{255, 0, 0, 255};
    const RGBA Blue{0, 0, 255, 255};
    // Clearing to 1.0, 0.8, 0.0 gives exactly these bytes, since 0.8 * 255 is 204, so the
    // comparison needs no tolerance.
    const RGBA Amber{255, 204, 0, 255};
    const RGBA Black{0, 0, 0, 255};

    // The driver, a current window context cleared to red, and a way to
    // check that it is still the current target.
    class OpenGL2BufferTest : public ::testing::Test
    {
    protected:
        // A failed ASSERT here is fatal, so GoogleTest skips the test body and tests may use
        // driver, window and context unchecked.
        void SetUp() override
        {
            driver = RequireOpenGL2();
            ASSERT_NE(driver, nullptr);
            window = std::make_unique<TestWindow>(40, 30);
            ASSERT_NE(window->context, nullptr);
            context = window->context;
            context->SetColor(1.0f, 0.0f, 0.0f, 1.0f);
            context->Clear(Buffer::ClearColor | Buffer::ClearDepth);
        }

        // The current target is recorded in several places: the engine's Buffer and Context,
        // GLFW's current window and OpenGL's framebuffer binding. All must agree, because an
        // operation could restore one and forget another. Binding 0 is the window's own
        // framebuffer.
        void ExpectContextCurrent()
        {
            EXPECT_EQ(Buffer::GetCurrent(), context);
            EXPECT_EQ(Context::GetCurrent(), context);
            EXPECT_EQ(glfwGetCurrentContext(), static_cast<OpenGL2Context*>(context)->GetHandle());
            // Starts at -1 so that a query that writes nothing cannot pass for binding 0.
            GLint framebuffer = -1;
            glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
            EXPECT_EQ(framebuffer, 0);
        }

        OpenGL2GraphicsDriver* driver = nullptr;
        std::unique_ptr<TestWindow> window;
        Context* context = nullptr;
    };
}

TEST_F(OpenGL2BufferTest, ClearedBufferReadsItsOwnColourAndLeavesTheContextCurrent)
{
    Buffer* buffer = Buffer::Create(32, 16);
    ASSERT_NE(buffer, nullptr);
    ExpectContextCurrent();
    EXPECT_EQ(buffer->GetClassName(), "Buffer");
    EXPECT_FALSE(buffer->flipped);
    EXPECT_EQ(buffer->GetWidth(), 32);
    EXPECT_EQ(buffer->GetHeight(), 16);
    EXPECT_EQ(buffer->CountColorTextures(), 1);

    driver->SetColor(0.0f, 0.0f, 1.0f, 1.0f);
    buffer->Clear(Buffer::ClearColor | Buffer::ClearDepth);
    ExpectContextCurrent();

    Bank* pixels = Bank::Create(0);
    ASSERT_TRUE(buffer->GetPixels(pixels, Buffer::ColorPixels));
    // Four bytes a pixel: 32 * 16 * 4 is 2048. Depth, read below into the same bank, has the same
    // size because each value is a four-byte float.
    ASSERT_EQ(pixels->GetSize(), 32 * 16 * 4);
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 15}, {31, 15}, {16, 8}})
        EXPECT_EQ(PixelAt(pixels, 32, x, y), Blue) << x << ", " << y;
    ASSERT_TRUE(buffer->GetPixels(pixels, Buffer::DepthPixels));
    ASSERT_EQ(pixels->GetSize(), 32 * 16 * 4);
    EXPECT_EQ(DepthAt(pixels, 32, 5, 5), 1.0f);

    // The window was cleared to red in SetUp, and the blue clear of the buffer must not have
    // reached it. Rows are 40 pixels long here, not 32.
    ASSERT_TRUE(context->GetPixels(pixels, Buffer::ColorPixels));
    EXPECT_EQ(PixelAt(pixels, 40, 20, 15), Red) << "the window keeps its own colour";

    // A current buffer is cleared in place.
    buffer->Enable();
    EXPECT_EQ(Buffer::GetCurrent(), buffer);
    EXPECT_EQ(Context::GetCurrent(), context) << "an off-screen buffer leaves the current context as it was";
    EXPECT_EQ(glfwGetCurrentContext(), driver->GetBackgroundContext()->GetHandle())
        << "buffers live in the background context";
    driver->SetColor(1.0f, 0.8f, 0.0f, 1.0f);
    buffer->Clear(Buffer::ClearColor);
    EXPECT_EQ(Buffer::GetCurrent(), buffer);
    ASSERT_TRUE(buffer->GetPixels(pixels, Buffer::ColorPixels));
    EXPECT_EQ(PixelAt(pixels, 32, 3, 3), Amber);

    // Clearing the context now leaves the buffer current.
    context->Clear(Buffer::ClearColor);
    // The clear has to switch to the window and back again. Both the engine's record and OpenGL's
    // binding are checked, since a stale binding would send later drawing to the window.
    EXPECT_EQ(Buffer::GetCurrent(), buffer);
    GLint framebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    EXPECT_EQ(static_cast<unsigned int>(framebuffer), static_cast<OpenGL2Buffer*>(buffer)->GetFramebuffer());

    // Released while it is still current, so the engine has to drop its pointer to the buffer and
    // fall back to the window context.
    buffer->Release();
    EXPECT_EQ(Buffer::GetCurrent(), context) << "a deleted current buffer is not current";
    pixels->Release();
}

TEST_F(OpenGL2BufferTest, ABufferIsMirroredAgainstAWindow)
{
    // The same size as the window, so one rectangle and one set of row numbers serve both targets.
    Buffer* buffer = Buffer::Create(40, 30);
    ASSERT_NE(buffer, nullptr);
    driver->SetColor(0.0f, 0.0f, 0.0f, 1.0f);
    buffer->Clear(Buffer::ClearColor);
    context->SetColor(0.0f, 0.0f, 0.0f, 1.0f);
    context->Clear(Buffer::ClearColor);

    // The same 2D rectangle, the top four rows, in both targets.
    for (Buffer* target : {static_cast<Buffer*>(context), buffer})
    {
        // Enable comes before SetScissor because the scissor is converted for the current target.
        // The top four rows of 30 are OpenGL rows 26 to 29 in the window, but rows 0 to 3 in the
        // buffer.
        target->Enable();
        driver->SetScissor(0, 0, 40, 4);
        glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // A scissor of no size switches the scissor test off. Left on, it would limit later clears
        // to the four rows.
        driver->SetScissor(0, 0, 0, 0);
    }

    // Both read it back in their first rows ...
    Bank* pixels = Bank::Create(0);
    for (Buffer* target : {static_cast<Buffer*>(context), buffer})
    {
        ASSERT_TRUE(target->GetPixels(pixels, Buffer::ColorPixels));
        EXPECT_EQ(PixelAt(pixels, 40, 10, 0), Red);
        EXPECT_EQ(PixelAt(pixels, 40, 10, 3), Red);
        EXPECT_EQ(PixelAt(pixels, 40, 10, 4), Black);
    }
    // ... but in OpenGL's own rows, from the bottom, the buffer has it at the
    // bottom and the window at the top.
    unsigned char bottom[4];
    // glReadPixels bypasses the engine's row order and reads from the bound framebuffer, so each
    // target must be enabled first. The red byte alone tells red (255) from black (0).
    buffer->Enable();
    glReadPixels(10, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, bottom);
    EXPECT_EQ(bottom[0], 255);
    GLint front = 0;
    glGetIntegerv(GL_FRONT_FACE, &front);
    // Mirroring the picture vertically reverses the winding of every triangle, so the front face
    // has to be the opposite one in the two targets or culling would drop the wrong sides.
    EXPECT_EQ(front, GL_CCW);
    EXPECT_FLOAT_EQ(driver->projectionmatrix.t.y, -1.0f) << "2D y = 0 is at the bottom of OpenGL's rows";
    context->Enable();
    glReadPixels(10, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, bottom);
    EXPECT_EQ(bottom[0], 0);
    glGetIntegerv(GL_FRONT_FACE, &front);
    EXPECT_EQ(front, GL_CW);
    EXPECT_FLOAT_EQ(driver->projectionmatrix.t.y, 1.0f);

    buffer->Release();
    pixels->Release();
}

TEST_F(OpenGL2BufferTest, EveryColourTextureIsClearedAndReadByItsKind)
{
    Buffer* buffer = Buffer::Create(8, 8, 3, true);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->CountColorTextures(), 3);
    driver->SetColor(0.0f, 0.0f, 1.0f, 1.0f);
    buffer->Clear(Buffer::ClearColor);
    Bank* pixels = Bank::Create(0);
    // Three colour textures answer to kinds 2, 3 and 4. Kind 5 is the first one past them and is
    // refused below.
    for (int kind : {2, 3, 4})
    {
        ASSERT_TRUE(buffer->GetPixels(pixels, kind)) << kind;
        EXPECT_EQ(PixelAt(pixels, 8, 4, 4), Blue) << kind;
    }
    // No successful read could leave 7 bytes, as an 8 by 8 read gives 256, so an unchanged size
    // shows that the refused reads did not touch the bank.
    pixels->Resize(7);
    for (int kind : {5, 9, 10, 0, -1}) EXPECT_FALSE(buffer->GetPixels(pixels, kind)) << kind;
    EXPECT_EQ(pixels->GetSize(), 7) << "a kind the buffer lacks leaves the bank alone";
    buffer->Release();

    // Depth only: sized by its depth texture; no colour to read.
    Buffer* depth = Buffer::Create(12, 6, 0, true);
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->GetWidth(), 12);
    EXPECT_EQ(depth->GetHeight(), 6);
    depth->Clear(Buffer::ClearDepth);
    EXPECT_FALSE(depth->GetPixels(pixels, Buffer::ColorPixels));
    ASSERT_TRUE(depth->GetPixels(pixels, Buffer::DepthPixels));
    EXPECT_EQ(pixels->GetSize(), 12 * 6 * 4);
    // The last pixel of the 12 by 6 buffer; swapped dimensions or a short read would show here
    // first.
    EXPECT_EQ(DepthAt(pixels, 12, 11, 5), 1.0f);
    depth->Release();
    ExpectContextCurrent();
    pixels->Release();
}

TEST_F(OpenGL2BufferTest, BuffersThatCannotBeMadeGiveNull)
{
    CapturePrint capture;
    EXPECT_EQ(Buffer::Create(8, 8, driver->GetMaxColorAttachments() + 1), nullptr);
    EXPECT_EQ(Buffer::Create(8, 8, 9), nullptr);
    EXPECT_EQ(Buffer::Create(8, 8, -1), nullptr);
    EXPECT_EQ(Buffer::Create(0, 8), nullptr);
    EXPECT_EQ(Buffer::Create(8, -3), nullptr);
    EXPECT_EQ(Buffer::Create(1 << 20, 8), nullptr) << "larger than any texture";
    // The requests so far are refused without a message. The next one has valid numbers but
    // neither colour nor depth, and OpenGL counts a framebuffer without attachments as incomplete,
    // which is what gets printed.
    EXPECT_TRUE(capture.Lines().empty());
    EXPECT_EQ(Buffer::Create(8, 8, 0, false), nullptr);
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{"Framebuffer incomplete"});
    // Failed attempts must also clean up after themselves: the window stays the target, and no
    // OpenGL error is left for a later check to trip over.
    ExpectContextCurrent();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(OpenGL2BufferTest, MakingAndDeletingBuffersRestoresTheCurrentBuffer)
{
    Buffer* first = Buffer::Create(8, 8);
    ASSERT_NE(first, nullptr);
    first->Enable();
    // Making a buffer binds its framebuffer for the set-up. With another buffer current, restoring
    // the window would be wrong; it is the first buffer that has to come back.
    Buffer* second = Buffer::Create(8, 8);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Buffer::GetCurrent(), first);
    GLint framebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    EXPECT_EQ(static_cast<unsigned int>(framebuffer), static_cast<OpenGL2Buffer*>(first)->GetFramebuffer());
    second->Release();
    EXPECT_EQ(Buffer::GetCurrent(), first);
    // The first buffer is no longer current when it is deleted, which is the opposite case to a
    // current buffer being released.
    context->Enable();
    first->Release();
    ExpectContextCurrent();
}

TEST_F(OpenGL2BufferTest, MultisampledBuffersResolveWhenRead)
{
    Buffer* buffer = Buffer::Create(16, 16, 1, true, 4);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(static_cast<OpenGL2Buffer*>(buffer)->GetSamples(), 4);
    driver->SetColor(1.0f, 0.8f, 0.0f, 1.0f);
    buffer->Clear(Buffer::ClearColor | Buffer::ClearDepth);
    Bank* pixels = Bank::Create(0);
    // OpenGL cannot read pixels straight from a multisampled framebuffer, so the samples must
    // first be resolved into a single-sampled one. That takes extra bindings, which is why the
    // current target and the error state are checked afterwards.
    ASSERT_TRUE(buffer->GetPixels(pixels, Buffer::ColorPixels));
    EXPECT_EQ(PixelAt(pixels, 16, 8, 8), Amber);
    ASSERT_TRUE(buffer->GetPixels(pixels, Buffer::DepthPixels));
    EXPECT_EQ(DepthAt(pixels, 16, 0, 15), 1.0f);
    ExpectContextCurrent();
    buffer->Release();
    pixels->Release();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
