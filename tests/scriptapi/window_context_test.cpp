// The script classes that need the OpenGL 2 driver, run on an X display
// (Xvfb in CI): windows, contexts and their 2D drawing, off-screen buffers,
// textures and shaders, and a whole scene driven from one script whose
// pixels are read back.

#include "scriptapi/LuaTesting.h"

#include "foundation/Bank.h"
#include "graphics/Key.h"
#include "graphics/OpenGL2Testing.h"
#include "graphics/Texture.h"
#include "maps/SceneWriter.h"
#include "physics/PhysicsTesting.h"
#include "platform/NativeWindow.h"
#include "platform/WindowSystem.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Runs short Lua chunks against real windows and the OpenGL 2 driver, compares the text of
    // their results, and checks the same objects from C++. The fixture brings up the interpreter
    // and the driver, then OpenWindow leaves a window and its context in the Lua globals w and c.
    // Globals outlive a chunk, so later rows of an ExpectLua table, and the C++ code through
    // Global, use what earlier chunks made. Drawing lands in the back buffer, which ReadBack
    // copies into a vector of colours for the pixel checks.
    class ScriptDisplayTest : public LuaTest
    {
    protected:
        // The interpreter has to be up before anything else runs. A failed ASSERT in SetUp makes
        // googletest skip the test body, so no test starts without the driver.
        void SetUp() override
        {
            LuaTest::SetUp();
            // The build's assets folder holds the default font.
            ASSERT_EQ(chdir(QUORVANE_BUILD_ASSETS_DIR), 0);
            ASSERT_NE(RequireOpenGL2(), nullptr);
        }

        // A hidden 160 x 120 window "w" with its context "c", made by the
        // script.
        void OpenWindow()
        {
            // w and c are Lua globals, not locals, so that later chunks can reach them. A failed
            // ASSERT returns only from this helper, not from the calling test.
            ASSERT_EQ(Lua("w = Window:Create('Quorvane script test', 0, 0, 160, 120, Window.Hidden) "
                          "c = Context:Create(w) return tolua.type(c), c:GetWidth(), c:GetHeight()"),
                      "Context, 160, 120");
        }

        // Fetches the C++ object behind a Lua global. The dynamic_cast gives null when the object
        // is of a class other than T, and no reference is added here, so the pointer is good only
        // while something else keeps the object alive.
        template <typename T>
        static T* Global(const char* name)
        {
            // The stack height is saved before the push and restored after the read, so a call
            // leaves the interpreter's stack as it found it.
            const int size = Interpreter::GetStackSize();
            Interpreter::GetGlobal(name);
            T* object = dynamic_cast<T*>(Interpreter::ToObject(-1));
            Interpreter::SetStackSize(size);
            return object;
        }

        // Hands text to scripts as a value instead of pasting it into their source, so quotes or
        // backslashes in a path need no escaping.
        static void SetText(const char* name, const std::string& text)
        {
            Interpreter::PushString(text);
            Interpreter::SetGlobal(name);
        }

        // The back buffer of the context a global holds, row 0 at the top.
        std::vector<RGBA> ReadBack(int& width, const char* name = "c")
        {
            // Without such a context the vector comes back empty and width keeps the caller's
            // value, so callers check the size before they index.
            Context* context = Global<Context>(name);
            std::vector<RGBA> pixels;
            if (!context) return pixels;
            width = context->GetWidth();
            // The bank starts with no bytes and is filled by GetPixels. It is needed only until
            // the colours have been copied out, and is released below.
            Bank* bank = Bank::Create(0);
            EXPECT_TRUE(context->GetPixels(bank, Buffer::ColorPixels));
            // Rows are appended one after another, so pixel (x, y) ends up at y * width + x. In a
            // 160 wide context (15, 15) is element 15 * 160 + 15 = 2415.
            for (int y = 0; y < context->GetHeight(); ++y)
                for (int x = 0; x < width; ++x) pixels.push_back(PixelAt(bank, width, x, y));
            bank->Release();
            return pixels;
        }

        // Reads the whole back buffer again on each call, which suits a few spot checks; tests
        // with many checks call ReadBack once. x and y must lie inside the context, as the index
        // is not checked.
        RGBA Pixel(int x, int y)
        {
            int width = 0;
            std::vector<RGBA> pixels = ReadBack(width);
            // A channel of -1 lies outside 0 to 255, so a failed read cannot pass for any expected
            // colour.
            return pixels.empty() ? RGBA{-1, -1, -1, -1} : pixels[static_cast<size_t>(y) * width + x];
        }

        // A texture file of one colour, written through the engine.
        static std::string SaveTexture(const std::string& path, int width, int height, RGBA colour)
        {
            // ASSERT macros need a function that returns void, so a failure here is recorded with
            // EXPECT and the path is returned early. The path comes back in either case, which
            // lets callers nest this call inside SetText.
            Texture* texture = Texture::Create(width, height);
            EXPECT_NE(texture, nullptr);
            if (!texture) return path;
            // Four bytes a texel in the order red, green, blue, alpha: an 8 x 8 texture takes 8 *
            // 8 * 4 = 256 bytes.
            std::vector<unsigned char> texels;
            for (int i = 0; i < width * height; ++i)
                for (int c : {colour.r, colour.g, colour.b, colour.a}) texels.push_back(static_cast<unsigned char>(c));
            texture->SetPixels(texels.data());
            EXPECT_TRUE(texture->Save(path));
            texture->Release();
            return path;
        }

        // Runs the code in a child process that must exit with status 1 and print text matching
        // the message to stderr. The message is a regular expression, which is why callers escape
        // its full stops. The parent process lives on, so several of these can follow one another.
        static void DiesInScript(const char* code, const char* message)
        {
            EXPECT_EXIT(ExecuteDying(code), ::testing::ExitedWithCode(1), message)
                << code;
        }
    };

    const RGBA Red{255, 0, 0, 255};
    const RGBA Green{0, 255, 0, 255};
    const RGBA Black{0, 0, 0, 255};
}

// A string argument comes back as an extra result after the window: Create() gives 1 value, while
// Create('Quorvane placed', 10, 20) gives the window and its title. The style constants are single
// bits, and Titlebar is the one a window gets when none is asked for.
TEST_F(ScriptDisplayTest, WindowsMadeByScripts)
{
    // Each row pairs a chunk with the text of its results, joined by a comma and a space. The
    // second row must directly follow the first: it reads the current window, which is still the
    // one Create() has just made.
    ExpectLua({
        {"return select('#', Window:Create())", "1"},
        {"d = Window:GetCurrent() return d:GetClientWidth(), d:GetClientHeight()", "1024, 768"},
        {"t, title = Window:Create('Quorvane placed', 10, 20) return tolua.type(t), title", "Window, Quorvane placed"},
        {"n, title = Window:Create(nil, 0, 0, 64, 64, Window.Hidden) return title == ''", "true"},
        {"return Window.Titlebar, Window.Resizable, Window.Center, Window.Hidden, Window.FullScreen",
         "1, 2, 16, 32, 64"},
        {"return Window:Create({})",
         "error: error in function 'Create'.\n     argument #2 is 'table'; '[no object]' expected.\n"},
    });
    // d is the window made with no arguments at all, so its title, style and place are the
    // defaults.
    Window* first = Global<Window>("d");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetTitle(), "Quorvane");
    EXPECT_EQ(first->GetStyle(), Window::Titlebar);
    // The place starts at -1 because 0, 0 is the expected answer: a GetOuterRect that wrote
    // nothing would otherwise pass.
    int x = -1, y = -1, width = 0, height = 0;
    first->GetNativeWindow()->GetOuterRect(x, y, width, height);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    Window* placed = Global<Window>("t");
    ASSERT_NE(placed, nullptr);
    // The same variables are used again. They still hold 0, 0 from the first window, so 10, 20 can
    // only come from this call.
    placed->GetNativeWindow()->GetOuterRect(x, y, width, height);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    // Only a title and a place were given for this window, so its size and style must still be the
    // defaults.
    EXPECT_EQ(placed->GetClientWidth(), 1024);
    EXPECT_EQ(placed->GetStyle(), Window::Titlebar);
    EXPECT_EQ(Global<Window>("n")->GetTitle(), "");
    // These rows come last because SetLayout replaces the default size of 1024 that was checked
    // just above.
    ExpectLua({
        {"t:SetLayout(5, 6, 320, 240) return t:GetClientWidth(), t:GetClientHeight()", "320, 240"},
        {"t:Hide() t:Show() t:HideMouse() t:ShowMouse() return t:Minimized(), t:Maximized(), t:Closed()",
         "false, false, false"},
    });
}

// Feeds key and button events straight into the window's static handlers, so the flags are set at
// once and nothing has to travel through the X server. KeyDown keeps answering true until
// FlushKeys, while KeyHit answers true once and clears its flag.
TEST_F(ScriptDisplayTest, KeysAndButtonsWithTheirDefaultsAndRanges)
{
    OpenWindow();
    Window* window = Global<Window>("w");
    ASSERT_NE(window, nullptr);
    // Key codes: A is 65, B 66.
    Window::OnKeyDown(window, Key::A);
    // Codes 0 and 255 are the two ends of the key range: the rows below get false for -1 and 256.
    // Button 5 is likewise the last one, as 6 gives false.
    Window::OnKeyDown(window, 0);
    Window::OnKeyDown(window, 255);
    Window::OnMouseDown(window, 1);
    Window::OnMouseDown(window, 2);
    Window::OnMouseDown(window, 5);
    // The order of the rows matters. The queries outside the ranges run while the flags of key 0,
    // key 255 and button 5 are still set; if one were clamped to its neighbour, it would return
    // true or use up the flag that the next row expects. MouseHit(1) is still true after
    // MouseDown(), because asking whether a button is down leaves its hit flag alone.
    ExpectLua({
        {"return w:KeyDown(65), w:KeyHit(65), w:KeyHit(65), w:KeyDown(66)", "true, true, false, false"},
        // Outside the tables: false, and no flag is read or cleared.
        {"return w:KeyHit(256), w:KeyHit(-1), w:KeyDown(1e9), w:KeyHit(-1e300)", "false, false, false, false"},
        {"return w:MouseHit(6), w:MouseHit(-1), w:MouseDown(6), w:MouseDown(1e300)", "false, false, false, false"},
        {"return w:KeyHit(0), w:KeyHit(255), w:MouseHit(5)", "true, true, true"},
        // MouseDown asks for button 1, MouseHit for button 2.
        {"return w:MouseDown(), w:MouseHit(), w:MouseHit(), w:MouseHit(1)", "true, true, false, true"},
        {"return w:KeyDown()", "error: error in function 'KeyDown'.\n     argument #2 is '[no object]'; 'number' "
                               "expected.\n"},
        {"return w:KeyHit('x')",
         "error: error in function 'KeyHit'.\n     argument #2 is 'string'; 'number' expected.\n"},
        {"return Window.KeyHit(nil, 1)", "error: invalid 'self' in function 'KeyHit'"},
        {"w:FlushKeys() w:FlushMouse() return w:KeyDown(65), w:MouseDown()", "false, false"},
        {"return w:MouseZ(), w:TouchDown(0), w:TouchHit(0), tolua.type(w:GetTouchPosition(0)), "
         "w:GetTouchPosition(0).x, w:GetTouchPosition(0).y",
         "0, false, false, Vec2, 0, 0"},
        {"return w:TouchDown()", "error: error in function 'TouchDown'.\n     argument #2 is '[no object]'; 'number' "
                                 "expected.\n"},
    });
    // Closed() also clears on reading: one close event gives true to the first call and false to
    // the second.
    Window::OnClose(window);
    EXPECT_EQ(Lua("return w:Closed(), w:Closed()"), "true, false");
}

// Checks SetMousePosition with a third number and without one. The 99 is accepted but not kept:
// the position read back has z = 0.
TEST_F(ScriptDisplayTest, MousePositionSetByEitherForm)
{
    OpenWindow();
    // OpenWindow makes the window hidden, so it is shown before the pointer is moved into it.
    ASSERT_EQ(Lua("w:Show() w:SetMousePosition(10, 20, 99)"), "");
    // The server answers with the move: up to ten seconds on a loaded
    // machine, a few milliseconds otherwise.
    bool moved = false;
    // At most 2000 rounds of 5000 microseconds, which makes the ten seconds. The sleep is skipped
    // once the position matches, so a quick answer costs no extra wait.
    for (int i = 0; i < 2000 && !moved; ++i)
    {
        WindowSystem::PumpMessages();
        moved = Lua("return w:MouseX(), w:MouseY()") == "10, 20";
        if (!moved) usleep(5000);
    }
    EXPECT_TRUE(moved);
    EXPECT_EQ(Lua("local p = w:GetMousePosition() return p.x, p.y, p.z, tolua.type(p)"), "10, 20, 0, Vec3");
    ASSERT_EQ(Lua("w:SetMousePosition(30, 40)"), "");
    // Without this reset the second loop would not run at all and the check after it would pass on
    // the first move. The new target differs from 10, 20, so the old position cannot satisfy it
    // either.
    moved = false;
    for (int i = 0; i < 2000 && !moved; ++i)
    {
        WindowSystem::PumpMessages();
        moved = Lua("return w:MouseX(), w:MouseY()") == "30, 40";
        if (!moved) usleep(5000);
    }
    EXPECT_TRUE(moved);
    // The window itself counts as argument 1, so x is argument 2 and the missing y is reported as
    // argument 3.
    EXPECT_EQ(Lua("return w:SetMousePosition(1)"),
              "error: error in function 'SetMousePosition'.\n     argument #3 is '[no object]'; 'number' expected.\n");
}

// rawequal skips metamethods, so these rows prove that a script gets the very same value for an
// object each time, not merely an equal one. A context is also a buffer: enabling b takes over as
// the current buffer, and SetCurrent(c) takes that place back.
TEST_F(ScriptDisplayTest, ContextsAndTheCurrentOne)
{
    OpenWindow();
    // A missing self and a nil self fail differently: Context.GetWindow() is an argument error,
    // while Context.GetWindow(nil) reports an invalid 'self'. The rows keep the two messages
    // apart.
    ExpectLua({
        {"return rawequal(c:GetWindow(), w), rawequal(Context:GetCurrent(), c), rawequal(Buffer:GetCurrent(), c)",
         "true, true, true"},
        {"b = Buffer:Create(32, 32) b:Enable() return rawequal(Buffer:GetCurrent(), b)", "true"},
        {"Context:SetCurrent(c) return rawequal(Buffer:GetCurrent(), c)", "true"},
        {"return Context:SetCurrent(nil)",
         "error: error in function 'SetCurrent'.\n     argument #2 is 'nil'; 'Context' expected.\n"},
        {"return GraphicsDriver:GetCurrent():GetName()", "OpenGL2"},
        {"return c:SetColorTexture(Texture:Create(8, 8))", "error: Can't call SetColor() for a graphics context"},
        {"return c:CountColorTextures(), c:GetColorTexture(), c:GetDepthTexture()", "0, nil, nil"},
        {"return Context.GetWindow()",
         "error: error in function 'GetWindow'.\n     argument #1 is '[no object]'; 'Context' expected.\n"},
        {"return Context.GetWindow(nil)", "error: invalid 'self' in function 'GetWindow'"},
        {"return c:GetWindow(1)",
         "error: error in function 'GetWindow'.\n     argument #2 is 'number'; '[no object]' expected.\n"},
    });
}

// A game that makes a new window (or only a new context) now and then keeps
// no memory for the ones it let go: after 50 more swaps of either kind the
// process heap and the script heap (each after a full collection) are where
// they were after the first 10. The game queries no input meanwhile, so the
// window system is never pumped.
TEST_F(ScriptDisplayTest, SwappingWindowsOrContextsKeepsNoMemory)
{
    OpenWindow();
    // Swap either releases the window and makes a new one, or releases only the context; the old
    // context must go first there, because a window refuses a second one. Heaps collects twice, as
    // Lua frees objects with finalizers only in the cycle after the one that finalized them, and
    // turns the kilobytes of 'count' into bytes.
    ASSERT_EQ(Lua(R"(
        function Swap(window)
            if window then
                w:Release()
                w = Window:Create('Quorvane script test', 0, 0, 160, 120, Window.Hidden)
            else
                c:Release()
            end
            c = Context:Create(w)
        end
        function Heaps()
            collectgarbage() collectgarbage()
            return System:GetMemoryUsage(), collectgarbage('count') * 1024
        end
        return 'ready')"),
              "ready");
    // Each kind of swap gets its own ten warm-up rounds and its own starting figures, so what the
    // first kind costs is not charged to the second.
    for (const bool window : {true, false})
    {
        SCOPED_TRACE(window ? "new windows" : "new contexts");
        // The loop reads its count from the global n, so the same text serves for both the 10
        // warm-up swaps and the 50 measured ones.
        const std::string swap = std::string("for i = 1, n do Swap(") + (window ? "true" : "false") + ") end ";
        // process and script are globals on purpose: the next chunk subtracts them from its own
        // figures.
        ASSERT_EQ(Lua("n = 10 " + swap + "process, script = Heaps() return 'swapped'"), "swapped");
        const std::string growth = Lua("n = 50 " + swap +
                                       "local nowprocess, nowscript = Heaps() "
                                       "return nowprocess - process, nowscript - script");
        // The two differences arrive as one text. For "512, 0" the separator is at 3, so the first
        // number is the text before it and the second starts at 3 + 2 = 5. std::stol stops at a
        // decimal point, and a negative growth passes as well.
        const size_t comma = growth.find(", ");
        ASSERT_NE(comma, std::string::npos) << growth;
        // Before, each new window kept its window system events, about
        // 7 KB a window.
        EXPECT_LT(std::stol(growth.substr(0, comma)), 24 * 1024) << "process heap";
        // Over 50 swaps the limits leave about 491 bytes a swap for the process heap and 81 for
        // the script heap. That allows for some noise, but not for a steady loss of a larger block
        // with each swap.
        EXPECT_LT(std::stol(growth.substr(comma + 2)), 4 * 1024) << "script heap";
        // The last swap must also leave a context that is current and has the asked size, not just
        // a small heap.
        EXPECT_EQ(Lua("return rawequal(Context:GetCurrent(), c), c:GetWidth()"), "true, 160");
    }
}

TEST_F(ScriptDisplayTest, AWindowLaidOutPastWhatItsContextDrawsKeepsToItAndDraws)
{
    // The window comes first because the glGetIntegerv calls below need a current OpenGL context.
    OpenWindow();
    // The largest side the GL draws into, asked of the GL here; X takes
    // no more than 32767.
    GLint viewport[2] = {0, 0}, texture = 0, renderbuffer = 0;
    // This query writes two values, the largest width and the largest height, so it needs an array
    // where the others take a single integer.
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
    // The smallest of the limits counts, since a square window has to satisfy all of them. With a
    // viewport limit of 16384 and a texture limit of 8192, for example, the result is at most
    // 8192.
    const int limit = std::min({32767, static_cast<int>(viewport[0]), static_cast<int>(viewport[1]),
                                static_cast<int>(texture), static_cast<int>(renderbuffer)});
    // A limit above 160 means that the largest size expected below really differs from the size
    // the window was opened with.
    ASSERT_GT(limit, 160);
    ASSERT_EQ(Lua("world = World:Create() camera = Camera:Create() camera:SetClearColor(1, 0, 0) return 'ready'"),
              "ready");
    // The window's bottom-left pixel of the frame just rendered, read from
    // its back buffer.
    auto corner = [] {
        // OpenGL counts rows from the bottom, so (0, 0) is the bottom-left pixel. It has to be
        // read before Sync, because the contents of the back buffer are undefined after a swap.
        unsigned char pixel[4] = {0, 0, 0, 0};
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        return RGBA{pixel[0], pixel[1], pixel[2], pixel[3]};
    };
    const std::string largest = std::to_string(limit) + ", " + std::to_string(limit);
    // Numbers past an int's range, infinities and not a number reach the
    // window as the nearest int (0 for not a number), then as the nearest
    // size it can take and draw.
    const std::pair<const char*, std::string> sizes[] = {{"0/0", "1, 1"},     {"1/0", largest}, {"-1/0", "1, 1"},
                                                         {"-1e308", "1, 1"}, {"2^31", largest}, {"1e308", largest}};
    // The sizes are Lua expressions pasted into the chunk, so 0/0 is not a number and 1/0 is
    // infinity. 2^31 is one past the largest int: it becomes 2147483647 and then the limit. -1/0
    // becomes the lowest int and then 1.
    for (const auto& [size, expected] : sizes)
        EXPECT_EQ(Lua(std::string("w:SetLayout(16, 0, ") + size + ", " + size +
                      ") return w:GetClientWidth(), w:GetClientHeight()"),
                  expected)
            << size;
    // Maximised (where a window manager does it), it stays within too.
    EXPECT_EQ(Lua("w:Maximize() local limit = " + std::to_string(limit) +
                  " return w:GetClientWidth() <= limit, w:GetClientHeight() <= limit"),
              "true, true");
    // Frames draw into it at the largest size, and after it is made small
    // again: the camera's clear colour, frame after frame. A frame of the
    // largest size takes seconds on a software renderer: one of them, or
    // more with QUORVANE_FULL_WINDOW_SIZES=1.
    const char* full = std::getenv("QUORVANE_FULL_WINDOW_SIZES");
    // Only the exact value "1" asks for three large frames; an unset variable or any other text
    // leaves it at one.
    const int largeframes = full && std::string(full) == "1" ? 3 : 1;
    // The large size runs first, so the small one also proves that drawing recovers after
    // shrinking. The first character tells them apart: '1' means "1e308", and "96" gets two
    // frames.
    for (const char* size : {"1e308", "96"})
    {
        ASSERT_EQ(Lua(std::string("w:SetLayout(16, 0, ") + size + ", " + size + ") return 'laid out'"), "laid out");
        for (int frame = 0; frame < (size[0] == '1' ? largeframes : 2); ++frame)
        {
            // The context is made current before each Render, and the chunk then confirms that it
            // is still the current buffer afterwards, so the pixel read next belongs to this
            // window.
            ASSERT_EQ(Lua("Context:SetCurrent(c) world:Render() return rawequal(Buffer:GetCurrent(), c)"), "true");
            EXPECT_EQ(corner(), (RGBA{255, 0, 0, 255})) << size << ", frame " << frame;
            ASSERT_EQ(Lua("c:Sync(false) return 'synced'"), "synced");
        }
    }
    ASSERT_EQ(Lua("camera:Release() world:Release() return 'done'"), "done");
}

// Each of these calls ends the process instead of raising a Lua error, so pcall in a script could
// not catch it and the test needs death tests.
TEST_F(ScriptDisplayTest, ContextFailuresEndTheScriptCall)
{
    // The display connection and the driver's threads cannot be shared with
    // a forked child: each death test runs in a fresh process instead.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style starts the test program again and runs this test from its beginning, so
    // each child opens its own window and has its own w and c. The style must therefore be set
    // before the first death test.
    OpenWindow();
    // OpenWindow has already given w a context, so this asks for a second one.
    DiesInScript("Context:Create(w)", "Window already has a context\\.");
    DiesInScript("Context:Create(nil)", "Assert failed\\.");
    DiesInScript("c:SetFont(nil)", "Assert failed\\.");
}

// SetColor with three numbers keeps the alpha set before, here 0.5. GetColor hands out a new value
// on each call, so two calls are not rawequal, yet its result can be passed straight back to
// SetColor.
TEST_F(ScriptDisplayTest, ColourAndBlendState)
{
    OpenWindow();
    // The first row defines v4, which the following rows call. Its %g format prints 1.0 as 1,
    // which keeps the expected texts short.
    ExpectLua({
        {"function v4(v) return string.format('%g %g %g %g', v.x, v.y, v.z, v.w) end", ""},
        {"c:SetColor(1, 0, 0, 0.5) c:SetColor(0, 1, 0) return v4(c:GetColor())", "0 1 0 0.5"},
        {"c:SetColor(1, 1, 1, 1) c:SetColor(c:GetColor()) return v4(c:GetColor())", "1 1 1 1"},
        {"return rawequal(c:GetColor(), c:GetColor())", "false"},
        {"return c:SetColor('a')",
         "error: error in function 'SetColor'.\n     argument #2 is 'string'; 'const Vec4' expected.\n"},
        {"return c:SetColor(nil)", "error: error in function 'SetColor'.\n     argument #2 is 'nil'; 'value' expected.\n"},
        {"c:SetBlendMode(Blend.Alpha) GraphicsDriver:GetCurrent():SetBlendMode(Blend.Solid) return c:GetBlendMode()",
         "1"},
        {"return c:DrawText('Hi', 0, 0), tolua.type(c:GetFont())", "Hi, Font"},
        {"local s = Shader:Load('Shaders/solid.shader') c:SetShader(s) local got = c:GetShader() c:SetShader(nil) "
         "return rawequal(got, s)",
         "true"},
        {"c:Sync() c:Sync(nil) c:Sync(false)", ""},
    });
}

// Draws everything first and reads the back buffer once, choosing points just inside or just
// outside each shape so that a wrong size or place shows.
TEST_F(ScriptDisplayTest, TwoDimensionalDrawingReadBack)
{
    OpenWindow();
    SetText("green", SaveTexture(Temp() + "/green.tex", 8, 8, Green));
    // The first row loads the texture and clears to black, so untouched pixels have a known
    // colour. The translation is set back to 0, 0 in its own row; otherwise the images would be
    // shifted by 100 as well.
    ExpectLua({
        {"t = Texture:Load(green) c:SetBlendMode(Blend.Solid) c:SetColor(0, 0, 0, 1) c:Clear()", ""},
        {"c:SetColor(1, 0, 0) c:DrawRect(10, 10, 20, 20) c:Plot(50, 50) c:DrawLine(0, 100, 159, 100)", ""},
        {"c:SetTranslation(100, 0) c:DrawRect(10, 10, 5, 5) c:SetTranslation(0, 0)", ""},
        {"c:SetColor(1, 1, 1) c:DrawImage(t, 60, 60) c:DrawImage(t, 80, 60, 16, 16)", ""},
        {"return c:DrawImage(nil, 0, 0)",
         "error: error in function 'DrawImage'.\n     argument #2 is 'nil'; 'Texture' expected.\n"},
        {"return c:DrawImage(nil, 0, 0, 8, 8)",
         "error: error in function 'DrawImage'.\n     argument #2 is 'nil'; 'Texture' expected.\n"},
    });
    int width = 0;
    std::vector<RGBA> pixels = ReadBack(width);
    // Must be fatal: the lambda below indexes the vector without a check.
    ASSERT_EQ(pixels.size(), 160u * 120u);
    auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; };
    EXPECT_EQ(at(15, 15), Red);
    EXPECT_EQ(at(5, 5), Black);
    EXPECT_EQ(at(50, 50), Red);
    EXPECT_EQ(at(80, 100), Red);
    // The rectangle at x = 10 with a translation of 100 covers x from 110 to 114, so (112, 12) is
    // inside it.
    EXPECT_EQ(at(112, 12), Red) << "translated";
    EXPECT_EQ(at(63, 63), Green);
    // An 8 x 8 image at 60, 60 ends at pixel 67, so 69 must still be black.
    EXPECT_EQ(at(69, 69), Black) << "drawn at the texture's own 8 x 8";
    // Stretched, the image covers x from 80 to 95 and y from 60 to 75. At its own size it would
    // end at (87, 67), so (94, 74) is green only if it was stretched.
    EXPECT_EQ(at(94, 74), Green) << "stretched to 16 x 16";
}

TEST_F(ScriptDisplayTest, OffScreenBufferClears)
{
    OpenWindow();
    // The rectangle is drawn through c but lands in b, because drawing goes to the buffer that is
    // enabled at the time.
    ASSERT_EQ(Lua("b = Buffer:Create(16, 16, 1, 1) b:Enable() c:SetBlendMode(Blend.Solid) c:DrawRect(0, 0, 16, 16) "
                  "return b:GetWidth(), rawequal(Buffer:GetCurrent(), b)"),
              "16, true");
    Buffer* buffer = Global<Buffer>("b");
    ASSERT_NE(buffer, nullptr);
    Bank* bank = Bank::Create(0);
    ASSERT_TRUE(buffer->GetPixels(bank, Buffer::ColorPixels));
    // No drawing colour was set, so the pixel is sampled instead of assumed. It only has to differ
    // from the cleared value for the two clears below to be told apart.
    const RGBA drawn = PixelAt(bank, 16, 3, 3);
    const RGBA cleared{0, 0, 0, 0};
    ASSERT_NE(drawn, cleared);
    ASSERT_EQ(Lua("b:Clear(1)"), "");
    ASSERT_TRUE(buffer->GetPixels(bank, Buffer::ColorPixels));
    EXPECT_EQ(PixelAt(bank, 16, 3, 3), drawn) << "Clear(1) clears the depth only";
    // Clear() clears the colour as well, with the driver's colour (nothing
    // set it: transparent black).
    ASSERT_EQ(Lua("b:Clear() c:Enable() return rawequal(Buffer:GetCurrent(), c)"), "true");
    // c is the enabled buffer by now, yet this still reads b: GetPixels works on the buffer it is
    // called on, not on the current one.
    ASSERT_TRUE(buffer->GetPixels(bank, Buffer::ColorPixels));
    EXPECT_EQ(PixelAt(bank, 16, 3, 3), cleared);
    bank->Release();
}

// Sizes follow from four bytes a texel: 4 x 4 gives 64. With mipmaps the sides halve down to 1, so
// 4 x 4 has three levels of 64, 16 and 4 bytes.
TEST_F(ScriptDisplayTest, TexturePixelsAndSettings)
{
    OpenWindow();
    // GetPixels returns the bytes as a new string; its string argument may be empty or nil but not
    // left out. Levels and positions outside the texture give nil. SetClampMode treats nil as
    // false yet refuses a missing first value, and given only that one it changes axis 0 and
    // leaves axes 1 and 2 alone.
    ExpectLua({
        {"t = Texture:Create(4, 4) return t:GetWidth(), t:GetHeight(), t:GetDepth(), t:GetFormat(), "
         "t:CountMipmaps(), t:GetMipmapSize(0)",
         "4, 4, 1, 1, 1, 64"},
        {"return Texture:Create(0, 256), Texture:Create(256, 256, 1, 0, 0)", "nil, nil"},
        {"local texels = string.rep('\\1\\2\\3\\4', 8) .. string.rep('\\0\\255\\0\\128', 8) t:SetPixels(texels) "
         "return t:GetPixels('') == texels, #t:GetPixels(nil)",
         "true, 64"},
        // The script's string is never written into.
        {"local buffer = string.rep('x', 64) t:GetPixels(buffer) return buffer == string.rep('x', 64)", "true"},
        {"return t:SetPixels('abc')", "error: SetPixels needs 64 bytes of pixels, got 3."},
        {"return t:SetPixels(nil)", "error: SetPixels needs 64 bytes of pixels, got 0."},
        {"return t:GetPixels('', 1), t:GetPixels('', 0, 0, 1), t:GetPixels('', -1)", "nil, nil, nil"},
        {"m = Texture:Create(4, 4, Texture.RGBA, 2) return m:CountMipmaps(), m:GetMipmapSize(1), #m:GetPixels('', 2), "
         "m:GetWidth(1)",
         "3, 16, 4, 2"},
        {"m:SetPixels(string.rep('\\9', 16), 1) return m:GetPixels('', 1) == string.rep('\\9', 16)", "true"},
        {"return t:GetClampMode(), t:GetClampMode(1)", "false, false"},
        {"t:SetClampMode(true) return t:GetClampMode(0), t:GetClampMode(1), t:GetClampMode(2)", "true, false, false"},
        {"t:SetClampMode(nil, true, true) return t:GetClampMode(0), t:GetClampMode(1), t:GetClampMode(2)",
         "false, true, true"},
        {"return t:GetClampMode(3), t:GetClampMode(-1), t:GetClampMode(1e12)", "false, false, false"},
        {"return t:SetClampMode()",
         "error: error in function 'SetClampMode'.\n     argument #2 is '[no object]'; 'boolean' expected.\n"},
        {"return t:GetMipmapSize()",
         "error: error in function 'GetMipmapSize'.\n     argument #2 is '[no object]'; 'number' expected.\n"},
        {"return t:SetFilter()",
         "error: error in function 'SetFilter'.\n     argument #2 is '[no object]'; 'number' expected.\n"},
        {"t:SetFilter(Texture.Smooth) t:Bind() t:Bind(1) return t:GetFilter(), t:GetWidth() == t:GetWidth(0)", "1, true"},
        {"return Texture.RGBA8 == Texture.RGBA, Texture.Texture2D, Texture.Cubemap, Texture.RGB, Texture.Depth, "
         "Texture.Alpha, Texture.Intensity",
         "true, 2, 4, 7, 12, 18, 19"},
        {"return Texture.Pixel, Texture.Smooth, Texture.Diffuse, Texture.Normal, Texture.Specular, Texture.Displacement, "
         "Texture.Reflection, Texture.Emission, Texture.Lightmap, Texture.Ambient, Texture.Refraction",
         "0, 1, 0, 1, 2, 6, 4, 5, 3, 7, 8"},
        {"return Texture.GetPixels(nil, '')", "error: invalid 'self' in function 'GetPixels'"},
        {"return t:GetPixels()",
         "error: error in function 'GetPixels'.\n     argument #2 is '[no object]'; 'string' expected.\n"},
    });
}

// Load returns the path as a second result even when it fails and the texture is nil. Loading the
// same path twice gives the same object, while Asset.Unmanaged gives a separate one.
TEST_F(ScriptDisplayTest, TexturesLoadedAndDrawn)
{
    OpenWindow();
    SetText("green", SaveTexture(Temp() + "/green.tex", 8, 8, Green));
    ExpectLua({
        {"t, p = Texture:Load(green) return tolua.type(t), p == green, t:GetWidth()", "Texture, true, 8"},
        {"return rawequal(Texture:Load(green), t), rawequal(Texture:Load(green, Asset.Unmanaged), t)", "true, false"},
        {"local none, p = Texture:Load(green .. '.missing') return none, p == green .. '.missing'", "nil, true"},
        {"c:SetColor(0, 0, 0, 1) c:Clear() c:SetColor(1, 1, 1, 1) t:Draw(20, 30, 10, 10) t:Draw(0, 0)", ""},
    });
    // The missing file has to be reported in the log as well, not only by the nil result.
    EXPECT_TRUE(output.Contains("Error: Failed to load texture"));
    // The first Draw covers x from 20 to 29 and y from 30 to 39, so this point lies inside it. The
    // second covers 0 to 7 each way, which leaves (10, 10) black.
    EXPECT_EQ(Pixel(25, 35), Green);
    EXPECT_EQ(Pixel(2, 2), Green) << "without a size: the texture's own 8 x 8";
    EXPECT_EQ(Pixel(10, 10), Black);
}

// A setter returns whether the uniform was found, followed by its name. A getter for an unknown
// name gives zeros instead of an error.
TEST_F(ScriptDisplayTest, ShaderUniformsAndTheirArrayForms)
{
    OpenWindow();
    // The fragment shader adds every uniform into its colour on purpose. A GLSL compiler may drop
    // a uniform that is not used, and setting it would then answer false, just as it does for
    // 'missing'.
    SetText("path", Write("Shaders/uniforms.shader",
                          "@OpenGL2.Vertex\n#version 120\nattribute vec3 vertex_position;\n"
                          "void main() { gl_Position = vec4(vertex_position, 1.0); }\n"
                          "@OpenGL2.Fragment\n#version 120\nuniform float f;\nuniform float arr[3];\nuniform int i;\n"
                          "uniform vec2 v2;\nuniform vec3 v3;\nuniform vec4 v4;\nuniform mat3 m3;\nuniform mat4 m4;\n"
                          "void main() { gl_FragColor = vec4(f + arr[0] + arr[1] + arr[2] + float(i) + v2.x + v3.x "
                          "+ v4.x + m3[0][0] + m4[0][0]); }\n"));
    // Later rows read what earlier ones set, so their order matters. SetInt cuts 3.9 down to 3.
    // The getters also return the name, which is why the matrix calls stand in extra brackets:
    // these keep only the first result for tolua.type.
    ExpectLua({
        {"s, p = Shader:Load(path) return tolua.type(s), p == path", "Shader, true"},
        {"return s:SetFloat('f', 0.5)", "true, f"},
        {"return s:GetFloat('f')", "0.5, f"},
        // The array form with a count of 1 reads the one number given.
        {"return s:SetFloat('f', 2, 1)", "true, f, 2"},
        {"return s:GetFloat('f')", "2, f"},
        {"return s:SetFloat('arr', 2, 3)", "error: SetFloat with a count takes one value: the count must be 1."},
        {"return s:SetFloat('arr', 2, 0)", "error: SetFloat with a count takes one value: the count must be 1."},
        {"return s:SetInt('i', 3.9)", "true, i"},
        {"return s:GetInt('i')", "3, i"},
        {"return s:SetVec2('v2', Vec2(1, 2))", "true, v2"},
        {"return s:GetVec2('v2').y", "2"},
        {"return s:SetVec3('v3', Vec3(1, 2, 3))", "true, v3"},
        {"return s:GetVec3('v3').z", "3"},
        {"return s:SetVec4('v4', c:GetColor())", "true, v4"},
        {"return s:GetVec4('v4').w", "1"},
        {"return s:SetMat3('m3', Mat3())", "true, m3"},
        {"return s:SetMat4('m4', Mat4())", "true, m4"},
        {"return tolua.type((s:GetMat4('m4'))), tolua.type((s:GetMat3('m3')))", "Mat4, Mat3"},
        {"local v, name = s:GetVec3('missing') return v.x, v.y, v.z, name", "0, 0, 0, missing"},
        {"return s:SetFloat('missing', 1)", "false, missing"},
        {"return s:SetVec2('v2', 1, 1)", "error: SetVec2 takes a Vec2: a script cannot pass an array."},
        {"return s:SetVec3('v3', 1, 1)", "error: SetVec3 takes a Vec3: a script cannot pass an array."},
        {"return s:SetVec4('v4', 1, 1)", "error: SetVec4 takes a Vec4: a script cannot pass an array."},
        {"return s:SetVec3('v3', nil)",
         "error: error in function 'SetVec3'.\n     argument #3 is 'nil'; 'value' expected.\n"},
        {"return s:SetFloat('f')",
         "error: error in function 'SetFloat'.\n     argument #3 is '[no object]'; 'number' expected.\n"},
        {"e = Shader:Create() return tolua.type(e), type(e:Compile(0)), type(e:Link()), type(e:GetLog())",
         "Shader, boolean, boolean, string"},
        {"return e:Compile(99), e:Compile(-1)", "false, false"},
        {"local none, p = Shader:Load(path .. 'x') return none, p == path .. 'x'", "nil, true"},
    });
}

// The whole scene from one script: window, context, world, camera, a
// material and a texture loaded from files, a model box, a surface built
// vertex by vertex, the world rendered and 2D text and an image drawn over
// it. The pixels of the back buffer are read afterwards.
TEST_F(ScriptDisplayTest, ASceneDrivenFromOneScript)
{
    // The files are written before the script runs and reach it as globals, so the script itself
    // holds no temporary paths.
    SetText("texturepath", SaveTexture(Temp() + "/green.tex", 8, 8, Green));
    SetText("materialpath", Write("boxes.mat", "shader=\"Shaders/textured.shader\"\ndiffuse=1,1,1,1\n"));
    // The bytes are copied by iterator range, because a string built from a bare pointer would end
    // at the first zero byte of the binary data.
    SetText("shapepath", Write("crate.phy", [] {
                                   ShapeFileWriter file = ShapeFileWriter::Header().Int(1).Hull(-1, 0, -1, 1, 2, 1);
                                   return std::string(file.bytes.begin(), file.bytes.end());
                               }()));
    {
        // The scope ends the writer as soon as its bytes are in the file. The prefab holds one
        // pivot, just enough for Prefab:Load to return something.
        SceneWriter writer;
        SceneWriter::Record lamp(SceneWriter::PivotKind);
        lamp.name = "lamp";
        writer.Add(lamp);
        SetText("prefabpath", Write("lamp.pfb", writer.Write()));
    }
    // The square uses both forms of AddVertex and two triangles, 0 1 2 and 0 2 3, that share a
    // diagonal. Back face culling is off, so it shows whichever way they wind. Text and image are
    // drawn after Render, because the camera's clear would otherwise wipe them out.
    const char* const script = R"(
        window = Window:Create("Quorvane scene", 0, 0, 160, 120, Window.Hidden)
        context = Context:Create(window)
        world = World:Create()
        world:SetAmbientLight(1)
        camera = Camera:Create()
        camera:SetClearColor(0, 0, 1)

        texture = Texture:Load(texturepath)
        material = Material:Load(materialpath)
        material:SetTexture(texture)
        box = Model:Box()
        box:SetPosition(0, 0, 3)
        box:SetMaterial(material)

        -- A red square built vertex by vertex, left of the box.
        red = Material:Create()
        red:SetShader((Shader:Load("Shaders/solid.shader")))
        red:SetColor(1, 0, 0)
        red:SetBackFaceCullMode(false)
        square = Model:Create()
        square:SetPosition(-2.5, 0, 3)
        surface = square:AddSurface()
        surface:AddVertex(-0.5, -0.5, 0)
        surface:AddVertex(Vec3(0.5, -0.5, 0))
        surface:AddVertex(0.5, 0.5, 0)
        surface:AddVertex(Vec3(-0.5, 0.5, 0), Vec3(0, 0, -1))
        surface:AddTriangle(0, 1, 2)
        surface:AddTriangle(0, 2, 3)
        surface:UpdateNormals()
        surface:SetMaterial(red)
        square:UpdateAABB(7)

        shape = Shape:Load(shapepath)
        lamp = Prefab:Load(prefabpath)

        world:Update()
        world:Render()
        context:SetBlendMode(Blend.Alpha)
        context:SetColor(1, 1, 1, 1)
        context:DrawText("QUORVANE", 2, 2)
        context:DrawImage(texture, 148, 108)
        return tolua.type(shape), tolua.type(lamp), surface:CountTriangles()
    )";
    // The lamp is reported as an Entity although its file holds a pivot.
    ASSERT_EQ(Lua(script), "Shape, Entity, 2");
    int width = 0;
    // This script names its context "context", so the default global c would find nothing here.
    std::vector<RGBA> pixels = ReadBack(width, "context");
    ASSERT_EQ(pixels.size(), 160u * 120u);
    auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; };
    EXPECT_EQ(at(80, 60), Green) << "the textured box in the middle";
    EXPECT_EQ(at(30, 60), Red) << "the square built from the script";
    EXPECT_EQ(at(150, 60), (RGBA{0, 0, 255, 255})) << "the camera's clear colour";
    // The 8 x 8 image drawn at 148, 108 covers x from 148 to 155 and y from 108 to 115.
    EXPECT_EQ(at(152, 112), Green) << "the image over the scene";
    // The exact glyph pixels depend on the font, so this only counts near-white ones in an area of
    // 78 x 16 = 1248 pixels around the text. The blue background has no red or green and is never
    // counted.
    int lit = 0;
    for (int y = 2; y < 18; ++y)
        for (int x = 2; x < 80; ++x)
            if (at(x, y).r > 200 && at(x, y).g > 200 && at(x, y).b > 200) ++lit;
    EXPECT_GT(lit, 20) << "the text over the scene";
}
