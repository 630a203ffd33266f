// Window contexts of the OpenGL 2 renderer on a real X display: start-up,
// clearing, reading pixels back, current-target handling and multisampling.

#include "graphics/opengl2/GL.h"
#include "graphics/opengl2/OpenGL2Context.h"
#include "OpenGL2Testing.h"

#include "foundation/Event.h"
#include "foundation/RuntimeError.h"
#include "geometry/Surface.h"
#include "platform/NativeWindow.h"
#include "platform/WindowSystem.h"
#include "support/CaptureOutput.h"

#include <GL/glew.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // 0.2, 0.4 and 0.6 of 255 are exactly 51, 102 and 153. Three different channels also reveal a
    // swapped byte order.
    const RGBA Slate{51, 102, 153, 255};
    const RGBA Red{255, 0, 0, 255};
    const RGBA Green{0, 255, 0, 255};

    // The cast is unchecked, so the context must come from the OpenGL 2 driver.
    GLFWwindow* HandleOf(Context* context)
    {
        return static_cast<OpenGL2Context*>(context)->GetHandle();
    }

    // Checks the centre and all four corners, so that a clear or a read that misses an edge, or
    // mixes up width and height, is noticed.
    void ExpectCentreAndCorners(Bank* pixels, int width, int height, const RGBA& expected)
    {
        EXPECT_EQ(PixelAt(pixels, width, width / 2, height / 2), expected) << "centre";
        EXPECT_EQ(PixelAt(pixels, width, 0, 0), expected) << "top left";
        EXPECT_EQ(PixelAt(pixels, width, width - 1, 0), expected) << "top right";
        EXPECT_EQ(PixelAt(pixels, width, 0, height - 1), expected) << "bottom left";
        EXPECT_EQ(PixelAt(pixels, width, width - 1, height - 1), expected) << "bottom right";
    }
}

TEST(OpenGL2Context, StartUpPrintsVersionsAndLeavesTheBackgroundContextCurrent)
{
    // Has to exist before the driver is asked for, because the start-up lines are printed during
    // that call.
    CapturePrint capture;
    OpenGL2GraphicsDriver* driver = RequireOpenGL2();
    ASSERT_NE(driver, nullptr);

    const auto& lines = capture.Lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Initializing OpenGL2 graphics driver...");
    EXPECT_EQ(lines[1], "Initializing OpenGL...");
    // The expected number is worked out from the string OpenGL itself reports, so the test does
    // not depend on the installed version.
    const std::string glversion =
        std::to_string(OpenGL2GraphicsDriver::ParseVersion(reinterpret_cast<const char*>(glGetString(GL_VERSION))));
    EXPECT_EQ(lines[2], "OpenGL version " + glversion);
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // version open.
    EXPECT_EQ(lines[3].rfind("GLSL version ", 0), 0u) << lines[3];
    // Versions are whole numbers with two digits after the point: 210 is OpenGL 2.1 and 120 is
    // GLSL 1.20.
    EXPECT_GE(driver->GetGLVersion(), 210);
    EXPECT_GE(driver->GetGLSLVersion(), 120);
    EXPECT_EQ(driver->GetName(), "OpenGL2");
    EXPECT_TRUE(driver->IsSupported());
    EXPECT_EQ(GraphicsDriver::GetCurrent(), driver) << "a working driver is kept";

    OpenGL2Context* background = driver->GetBackgroundContext();
    ASSERT_NE(background, nullptr);
    // Before a window has its own context, the hidden background context is the current one for
    // Context, Buffer and GLFW alike.
    EXPECT_EQ(Context::GetCurrent(), background);
    EXPECT_EQ(Buffer::GetCurrent(), background);
    EXPECT_EQ(glfwGetCurrentContext(), background->GetHandle());
    EXPECT_EQ(background->GetWindow()->GetContext(), background) << "the background window owns its context";

    // Xvfb's llvmpipe offers 4 samples; the probe records a count it really got.
    const int samples = driver->GetMaxMultisampleMode();
    EXPECT_EQ(samples, 4);

    EXPECT_EQ(driver->HasExtension("GL_ARB_occlusion_query"), driver->SupportsOcclusionQueries());
    EXPECT_TRUE(driver->HasExtension("GL_ARB_vertex_buffer_object"));
    EXPECT_FALSE(driver->HasExtension("GL_QUORVANE_no_such_thing"));
    EXPECT_FALSE(driver->HasExtension("GL_QUORVANE_no_such_thing")) << "asking does not add it";

    ASSERT_NE(driver->GetQuadSurface(), nullptr);
    EXPECT_EQ(driver->GetQuadSurface()->CountVertices(), 4);
    EXPECT_EQ(driver->GetQuadSurface()->CountTriangles(), 2);
    EXPECT_EQ(driver->GetQuadSurface()->GetVertexPosition(3).x, 3.0f) << "x is the corner number";
    EXPECT_EQ(driver->GetLineSurface()->CountVertices(), 2);
    EXPECT_EQ(driver->GetLineSurface()->CountIndices(), 2);
    EXPECT_EQ(driver->GetLineSurface()->primitivetype, Surface::Lines);
    EXPECT_EQ(driver->GetPointSurface()->CountVertices(), 1);
    // A single point is drawn without an index list, unlike the line with its two indices.
    EXPECT_EQ(driver->GetPointSurface()->CountIndices(), 0);
    EXPECT_EQ(driver->GetPointSurface()->primitivetype, Surface::Points);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(OpenGL2Context, ClearedContextReadsItsColourAtTheCentreAndTheCorners)
{
    ASSERT_NE(RequireOpenGL2(), nullptr);
    // Not square, so that a swapped width and height shows.
    TestWindow target(64, 48);
    ASSERT_NE(target.context, nullptr);
    Context* context = target.context;
    EXPECT_EQ(context->GetWidth(), 64);
    EXPECT_EQ(context->GetHeight(), 48);
    EXPECT_EQ(target.window->GetContext(), context);
    EXPECT_EQ(Context::GetCurrent(), context);

    context->SetColor(0.2f, 0.4f, 0.6f, 1.0f);
    context->Clear(Buffer::ClearColor);
    Bank* pixels = Bank::Create(0);
    ASSERT_TRUE(context->GetPixels(pixels, Buffer::ColorPixels));
    // 64 * 48 * 4 is 12288 bytes, although the bank started out empty.
    ASSERT_EQ(pixels->GetSize(), 64 * 48 * 4) << "the call sizes the bank";
    ExpectCentreAndCorners(pixels, 64, 48, Slate);

    // A bank that is too large is cut to size; flags 0 clear nothing.
    pixels->Resize(100000);
    // Red is set but must not show: if Clear(0) cleared anything, the pixels below would no longer
    // be slate.
    context->SetColor(1.0f, 0.0f, 0.0f, 1.0f);
    context->Clear(0);
    ASSERT_TRUE(context->GetPixels(pixels, Buffer::ColorPixels));
    EXPECT_EQ(pixels->GetSize(), 64 * 48 * 4);
    ExpectCentreAndCorners(pixels, 64, 48, Slate);

    // Kinds a context does not have read nothing and leave the bank alone.
    EXPECT_FALSE(context->GetPixels(pixels, 3));
    EXPECT_FALSE(context->GetPixels(pixels, 0));
    EXPECT_FALSE(context->GetPixels(nullptr, Buffer::ColorPixels));
    EXPECT_EQ(pixels->GetSize(), 64 * 48 * 4);
    pixels->Release();
}

TEST(OpenGL2Context, PixelsComeTopRowFirstAndScissorsCountFromTheTop)
{
    OpenGL2GraphicsDriver* driver = RequireOpenGL2();
    ASSERT_NE(driver, nullptr);
    TestWindow target(32, 24);
    ASSERT_NE(target.context, nullptr);
    Context* context = target.context;
    context->SetColor(0.0f, 1.0f, 0.0f, 1.0f);
    context->Clear(Buffer::ClearColor);
    // The top four rows of the window, in top-left coordinates.
    driver->SetScissor(0, 0, 32, 4);
    GLint box[4];
    glGetIntegerv(GL_SCISSOR_BOX, box);
    // The window is 24 rows high, so the top four rows start at 24 - 0 - 4 = 20 in OpenGL's count.
    EXPECT_EQ(box[1], 20) << "OpenGL counts rows from the bottom";
    context->SetColor(1.0f, 0.0f, 0.0f, 1.0f);
    // The scissor also limits clears, which makes this red clear a simple way to paint only the
    // top band.
    context->Clear(Buffer::ClearColor);
    driver->SetScissor(0, 0, 0, 0);
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));

    Bank* pixels = Bank::Create(0);
    ASSERT_TRUE(context->GetPixels(pixels, Buffer::ColorPixels));
    // Rows 0 and 3 are the two ends of the red band, and 4 is the first row after it. An error of
    // one row in the conversion would show at 3 or 4.
    for (int y : {0, 3}) EXPECT_EQ(PixelAt(pixels, 32, 5, y), Red) << "row " << y;
    for (int y : {4, 23}) EXPECT_EQ(PixelAt(pixels, 32, 5, y), Green) << "row " << y;
    pixels->Release();
}

TEST(OpenGL2Context, DepthReadsBackAsFourByteValuesAndClearsWithDepthWritesOff)
{
    ASSERT_NE(RequireOpenGL2(), nullptr);
    TestWindow target(16, 8);
    ASSERT_NE(target.context, nullptr);
    Context* context = target.context;

    // Fill the depth buffer with 0 behind the context's back.
    glDepthMask(GL_TRUE);
    glClearDepth(0.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    // The clear value is lasting OpenGL state. Put back to 1, it cannot leak into the later Clear,
    // which is expected to fill the buffer with 1.
    glClearDepth(1.0);
    Bank* depth = Bank::Create(0);
    ASSERT_TRUE(context->GetPixels(depth, Buffer::DepthPixels));
    ASSERT_EQ(depth->GetSize(), 16 * 8 * 4);
    EXPECT_EQ(DepthAt(depth, 16, 3, 3), 0.0f);

    // Enabling the context turns depth writes off; Clear still clears depth.
    context->Enable();
    // Starts as true so that a query that writes nothing cannot be taken for writes being off.
    GLboolean writes = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &writes);
    EXPECT_FALSE(writes);
    // To clear depth at all, Clear has to switch depth writes on for a moment and then put back
    // the setting it found.
    context->Clear(Buffer::ClearDepth);
    ASSERT_TRUE(context->GetPixels(depth, Buffer::DepthPixels));
    EXPECT_EQ(DepthAt(depth, 16, 0, 0), 1.0f);
    EXPECT_EQ(DepthAt(depth, 16, 15, 7), 1.0f);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &writes);
    EXPECT_FALSE(writes) << "depth writes are left as they were";
    depth->Release();
}

TEST(OpenGL2Context, ClearingAnotherContextLeavesTheCurrentOneCurrent)
{
    ASSERT_NE(RequireOpenGL2(), nullptr);
    TestWindow first(20, 20, 0, "first");
    TestWindow second(20, 20, 0, "second");
    ASSERT_NE(first.context, nullptr);
    ASSERT_NE(second.context, nullptr);
    EXPECT_EQ(Context::GetCurrent(), second.context) << "a new context is current";

    // The second context is cleared while it is current and the first while it is not, so the
    // second call must change contexts and return. Different colours show that each clear reached
    // its own window.
    second.context->SetColor(0.0f, 1.0f, 0.0f, 1.0f);
    second.context->Clear(Buffer::ClearColor | Buffer::ClearDepth);
    first.context->SetColor(1.0f, 0.0f, 0.0f, 1.0f);
    first.context->Clear(Buffer::ClearColor | Buffer::ClearDepth);

    EXPECT_EQ(Context::GetCurrent(), second.context);
    EXPECT_EQ(Buffer::GetCurrent(), second.context);
    EXPECT_EQ(glfwGetCurrentContext(), HandleOf(second.context));

    Bank* pixels = Bank::Create(0);
    ASSERT_TRUE(first.context->GetPixels(pixels, Buffer::ColorPixels));
    EXPECT_EQ(PixelAt(pixels, 20, 10, 10), Red);
    EXPECT_EQ(Context::GetCurrent(), second.context) << "reading another context leaves the current one";
    ASSERT_TRUE(second.context->GetPixels(pixels, Buffer::ColorPixels));
    EXPECT_EQ(PixelAt(pixels, 20, 10, 10), Green);

    // Presenting another context leaves the current one current as well.
    first.context->Sync(false);
    first.context->Sync(true);
    EXPECT_EQ(glfwGetCurrentContext(), HandleOf(second.context));
    pixels->Release();
}

TEST(OpenGL2Context, EnableSetsTheWindowTwoDState)
{
    OpenGL2GraphicsDriver* driver = RequireOpenGL2();
    ASSERT_NE(driver, nullptr);
    TestWindow target(40, 30);
    ASSERT_NE(target.context, nullptr);
    // Depth testing and the winding are deliberately set to the wrong values first, so that the
    // checks below prove Enable sets them.
    glEnable(GL_DEPTH_TEST);
    glFrontFace(GL_CCW);
    target.context->Enable();

    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 40);
    EXPECT_EQ(viewport[3], 30);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE)) << "a new context culls";
    GLint front = 0;
    glGetIntegerv(GL_FRONT_FACE, &front);
    EXPECT_EQ(front, GL_CW);
    GLint depthfunc = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &depthfunc);
    EXPECT_EQ(depthfunc, GL_LEQUAL);

    // 2D pixels: (0, 0) is the top-left corner.
    const Mat4& p = driver->projectionmatrix;
    EXPECT_FLOAT_EQ(p.t.x, -1.0f);
    EXPECT_FLOAT_EQ(p.t.y, 1.0f);
    // Column 40 maps to the right edge: a scale of 2 / 40 = 0.05 times 40, minus 1, is 1. For rows
    // the scale is negative, so row 30 maps to -1, the bottom edge.
    EXPECT_FLOAT_EQ(p.i.x * 40 + p.t.x, 1.0f);
    EXPECT_FLOAT_EQ(p.j.y * 30 + p.t.y, -1.0f);
    // Windows are flipped against OpenGL's rows to make y count downwards; off-screen buffers are
    // not.
    EXPECT_TRUE(target.context->flipped);
}

TEST(OpenGL2Context, CreateRefusesASecondContextAndANullWindow)
{
    ASSERT_NE(RequireOpenGL2(), nullptr);
    TestWindow target(16, 16);
    ASSERT_NE(target.context, nullptr);
    try
    {
        Context::Create(target.window);
        ADD_FAILURE() << "a second context was made";
    }
    catch (const RuntimeError& error)
    {
        EXPECT_STREQ(error.what(), "Error: Window already has a context.");
    }
    // The refused call must not have replaced or removed the context the window already had.
    EXPECT_EQ(target.window->GetContext(), target.context);
    EXPECT_THROW(Context::Create(nullptr), RuntimeError);
    EXPECT_EQ(target.context->GetClassName(), "Context");
    EXPECT_EQ(target.context->Debug(), "{window=" + Object::GetAddress(target.context) + "}");
}

TEST(OpenGL2Context, DeletingTheCurrentContextsWindowLeavesNoCurrentContext)
{
    OpenGL2GraphicsDriver* driver = RequireOpenGL2();
    ASSERT_NE(driver, nullptr);
    // Made directly and not through TestWindow, because the test releases the window itself and
    // watches what is left.
    Window* window = Window::Create("doomed", 0, 0, 16, 16, Window::Hidden);
    ASSERT_NE(window, nullptr);
    Context* context = Context::Create(window);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(Context::GetCurrent(), context);
    // The window owns its context, so this release deletes both, and the context pointer must not
    // be used afterwards.
    window->Release();
    // Nothing draws into the hidden background context, which stays current
    // for OpenGL only.
    EXPECT_EQ(Context::GetCurrent(), nullptr);
    EXPECT_EQ(Buffer::GetCurrent(), nullptr);
    EXPECT_EQ(glfwGetCurrentContext(), driver->GetBackgroundContext()->GetHandle());

    // A context that is not current goes without disturbing the current one.
    TestWindow kept(16, 16, 0, "kept");
    Window* other = Window::Create("other", 0, 0, 16, 16, Window::Hidden);
    ASSERT_NE(Context::Create(other), nullptr);
    // Creating the other context made it current, so this one has to be enabled again before the
    // other window goes.
    kept.context->Enable();
    other->Release();
    EXPECT_EQ(Context::GetCurrent(), kept.context);
    EXPECT_EQ(glfwGetCurrentContext(), HandleOf(kept.context));
}

TEST(OpenGL2Context, MultisampleRequestsAreLoweredAndRemakeThePlatformWindow)
{
    OpenGL2GraphicsDriver* driver = RequireOpenGL2();
    ASSERT_NE(driver, nullptr);
    const int maximum = driver->GetMaxMultisampleMode();
    // With a maximum below 2 the cases below would no longer tell a granted request from a refused
    // one.
    ASSERT_GE(maximum, 2) << "the display offers multisampling";

    struct Case
    {
        int requested;
        int expected;
    };
    // With a maximum of 4 the requests are 8, 4, 3, 1 and 0. The first is lowered to 4 and the
    // second granted as it is, while 3 and 1 both end up without multisampling.
    for (const Case& test : {Case{maximum * 2, maximum}, Case{maximum, maximum}, Case{3, 0}, Case{1, 0},
                             Case{0, 0}})
    {
        SCOPED_TRACE(test.requested);
        Window* window = Window::Create("multisampled", 10, 20, 48, 36, Window::Hidden);
        ASSERT_NE(window, nullptr);
        NativeWindow* native = window->GetNativeWindow();
        // Read before the context is made, since the sample count of a platform window is fixed at
        // its creation and a multisampled context needs a new one.
        GLFWwindow* before = window->GetHandle();
        Context* context = Context::Create(window, test.requested);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(native->GetSamples(), test.expected);
        EXPECT_EQ(window->GetNativeWindow(), native) << "the engine window keeps its platform window object";
        EXPECT_EQ(window->GetHandle() != before, test.expected != 0) << "remade only for another count";
        GLint samples = -1;
        glGetIntegerv(GL_SAMPLES, &samples);
        if (test.expected)
            EXPECT_GE(samples, test.expected);
        else
            EXPECT_EQ(samples, 0);
        EXPECT_EQ(context->GetWidth(), 48);
        EXPECT_EQ(context->GetHeight(), 36);
        int x = 0, y = 0, width = 0, height = 0;
        // Position, size and title must be carried over from the old platform window to the new
        // one.
        native->GetOuterRect(x, y, width, height);
        EXPECT_EQ(x, 10);
        EXPECT_EQ(y, 20);
        EXPECT_EQ(window->GetTitle(), "multisampled");

        // A multisampled window still clears and reads back.
        context->SetColor(1.0f, 0.0f, 0.0f, 1.0f);
        context->Clear(Buffer::ClearColor);
        Bank* pixels = Bank::Create(0);
        ASSERT_TRUE(context->GetPixels(pixels, Buffer::ColorPixels));
        EXPECT_EQ(PixelAt(pixels, 48, 24, 18), Red);
        pixels->Release();

        context->SetMultisample(1);
        EXPECT_TRUE(glIsEnabled(GL_MULTISAMPLE));
        context->SetMultisample(2);
        EXPECT_FALSE(glIsEnabled(GL_MULTISAMPLE)) << "only exactly 1 switches it on";
        window->Release();
    }
}

TEST(OpenGL2Context, CheckErrorReadsThePendingErrorAndRaisesIt)
{
    ASSERT_NE(RequireOpenGL2(), nullptr);
    EXPECT_NO_THROW(GL::CheckError()) << "nothing pending";

    // A negative width or height makes OpenGL record GL_INVALID_VALUE and ignore the call, so the
    // viewport itself is not changed.
    glViewport(0, 0, -1, -1);
    CapturePrint capture;
    try
    {
        GL::CheckError();
        ADD_FAILURE() << "no error was raised";
    }
    catch (const RuntimeError& error)
    {
        EXPECT_STREQ(error.what(), "Error: OpenGL error GL_INVALID_VALUE");
    }
    // The message is printed as well as thrown, and exactly once.
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{"Error: OpenGL error GL_INVALID_VALUE"});
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the error was read";

    // Without a current context nothing is asked of OpenGL.
    GLFWwindow* current = glfwGetCurrentContext();
    // OpenGL calls without a current context are undefined, so the helpers must check for one
    // first; GetInteger then answers 0.
    glfwMakeContextCurrent(nullptr);
    EXPECT_NO_THROW(GL::CheckError());
    EXPECT_EQ(GL::GetInteger(GL_VIEWPORT), 0);
    // The driver expects its context to be current, so it is put back for the tests that follow.
    glfwMakeContextCurrent(current);
}

TEST(OpenGL2Context, AContextThatDoesNotShareObjectsIsRefused)
{
    OpenGL2GraphicsDriver* driver = RequireOpenGL2();
    ASSERT_NE(driver, nullptr);
    TestWindow current(16, 16);
    ASSERT_NE(current.context, nullptr);

    // Windows made by other code, one in the engine's share group and one
    // on its own.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* alone = glfwCreateWindow(16, 16, "alone", nullptr, nullptr);
    // The last argument names the window to share objects with. The first window is given none, so
    // the engine's textures and buffers do not exist in its context.
    GLFWwindow* shared = glfwCreateWindow(16, 16, "shared", nullptr, WindowSystem::GetSharedContextWindow());
    glfwDefaultWindowHints();
    ASSERT_NE(alone, nullptr);
    ASSERT_NE(shared, nullptr);
    Window* outsider = Window::CreateFromHandle(alone);
    Window* member = Window::CreateFromHandle(shared);

    // Refused with null and not with an exception, and the window is left without a context.
    EXPECT_EQ(Context::Create(outsider), nullptr);
    EXPECT_EQ(outsider->GetContext(), nullptr);
    EXPECT_EQ(Context::GetCurrent(), current.context) << "a failed context leaves the current one current";
    EXPECT_EQ(glfwGetCurrentContext(), HandleOf(current.context));

    Context* context = Context::Create(member);
    ASSERT_NE(context, nullptr);
    // The context works on the handle it was given; the foreign platform window is not replaced by
    // a new one.
    EXPECT_EQ(HandleOf(context), shared);

    // The engine windows go first because they still refer to the handles. Their release leaves
    // the GLFW windows alive, so the test, which made them, destroys them.
    outsider->Release();
    member->Release();
    glfwDestroyWindow(alone);
    glfwDestroyWindow(shared);
    EXPECT_EQ(Context::GetCurrent(), nullptr) << "the current context went with its window";
}

TEST(OpenGL2Context, ARemadeWindowStillDeliversItsMessages)
{
    ASSERT_NE(RequireOpenGL2(), nullptr);
    // Asking for 4 samples forces the platform window to be remade, which is the case under test;
    // the sample count is checked below to make sure that it happened.
    TestWindow target(40, 30, 4, "remade");
    ASSERT_NE(target.context, nullptr);
    ASSERT_EQ(target.window->GetNativeWindow()->GetSamples(), 4);
    // Drops size events left from creating the window, so that one found later can only come from
    // the resize.
    Event::Flush();
    target.window->SetLayout(0, 0, 64, 50);
    // Once the server has handled the resize, its size message is queued:
    // one pass of the messages delivers it.
    SyncWithServer();
    target.window->ProcessMessages();
    bool resized = false;
    // Empties the queue, since other events may arrive along with the size event. Source and width
    // are compared so that only this window's change to 64 counts.
    while (Event::Peek())
    {
        const Event event = Event::Get();
        if (event.id == Event::WindowSize && event.source == target.window && event.x == 64) resized = true;
    }
    EXPECT_TRUE(resized) << "the size message of the new platform window reaches the engine window";
    EXPECT_EQ(target.context->GetWidth(), 64);
    // The back buffer takes the new size on at the next frame.
    target.context->Sync(false);
    // The viewport is set when the context is enabled, so it shows the new width only after this
    // call.
    target.context->Enable();
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 64);
    target.context->SetColor(0.0f, 1.0f, 0.0f, 1.0f);
    target.context->Clear(Buffer::ClearColor);
    Bank* pixels = Bank::Create(0);
    ASSERT_TRUE(target.context->GetPixels(pixels, Buffer::ColorPixels));
    EXPECT_EQ(pixels->GetSize(), 64 * 50 * 4);
    // The last pixel of the new size lies outside the old 40 by 30 area, so it is green only if
    // the drawing area really grew.
    EXPECT_EQ(PixelAt(pixels, 64, 63, 49), Green);
    pixels->Release();
}
