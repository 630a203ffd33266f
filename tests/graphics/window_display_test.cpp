// Real windows on an X display, driven from outside like a person would:
// xdotool for keys and the mouse, and the window manager's close message for
// the close box.
//
// The program runs its own Xvfb server: input goes to whichever window has
// the focus, and windows that other test programs open on a shared display
// would take it away at random moments.

#include "foundation/Debug.h"
#include "foundation/Event.h"
#include "foundation/RuntimeError.h"
#include "graphics/Key.h"
#include "graphics/Window.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "platform/NativeWindow.h"
#include "platform/WindowSystem.h"
#include "platform/XErrorTrap.h"
#include "scene/Pivot.h"
#include "scene/World.h"
#include "scripting/Interpreter.h"
#include "support/TempFolder.h"

#include "foundation/System.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
// After the test framework: Xlib's macros (None, Bool, ...) would clash.
#include <X11/Xlib.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// From the window system's native interface (its header also wants the
// XRandR headers, which the tests do not need).
extern "C" ::Window glfwGetX11Window(GLFWwindow* window);
extern "C" Display* glfwGetX11Display(void);

namespace Quorvane
{
namespace
{
    // An Xvfb server for this program alone, started before the first test
    // and stopped after the last (after the window system has let go of it).
    class PrivateDisplay : public ::testing::Environment
    {
    public:
        void SetUp() override
        {
            int fds[2];
            if (pipe(fds) != 0)
            {
                error = "pipe failed";
                return;
            }
            server = fork();
            if (server == 0)
            {
                close(fds[0]);
                const int null = open("/dev/null", O_RDWR);
                if (null >= 0)
                {
                    dup2(null, 1);
                    dup2(null, 2);
                }
                const std::string fd = std::to_string(fds[1]);
                execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                       static_cast<char*>(nullptr));
                _exit(127);
            }
            close(fds[1]);
            if (server < 0)
            {
                close(fds[0]);
                error = "fork failed";
                return;
            }
            // The server writes its display number once it accepts clients.
            std::string number;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (std::chrono::steady_clock::now() < end)
            {
                pollfd entry{fds[0], POLLIN, 0};
                if (poll(&entry, 1, 100) <= 0) continue;
                char c = 0;
                if (read(fds[0], &c, 1) != 1 || c == '\n') break;
                number += c;
            }
            close(fds[0]);
            if (number.empty())
            {
                error = "Xvfb did not start (is the xvfb package installed?)";
                return;
            }
            setenv("DISPLAY", (":" + number).c_str(), 1);
            ready = true;
        }

        void TearDown() override
        {
            WindowSystem::Shutdown();
            if (server > 0)
            {
                kill(server, SIGTERM);
                waitpid(server, nullptr, 0);
                server = -1;
            }
        }

        static PrivateDisplay* instance;
        bool ready = false;
        std::string error;

    private:
        pid_t server = -1;
    };

    PrivateDisplay* PrivateDisplay::instance =
        static_cast<PrivateDisplay*>(::testing::AddGlobalTestEnvironment(new PrivateDisplay()));

    // Window tests need an X display; without one they fail, never skip.
    void RequireDisplay()
    {
        ASSERT_TRUE(PrivateDisplay::instance->ready) << "This test needs an X display: " << PrivateDisplay::instance->error;
        ASSERT_TRUE(WindowSystem::Startup()) << WindowSystem::GetLastError();
    }

    std::string XId(Window* window)
    {
        return std::to_string(static_cast<unsigned long>(glfwGetX11Window(window->GetHandle())));
    }

    int RunCommand(const std::string& command)
    {
        return std::system((command + " >/dev/null 2>&1").c_str());
    }

    // Polls (each query pumps the window's messages) for at most a minute: a
    // few milliseconds usually, seconds on a loaded machine.
    bool Eventually(const std::function<bool()>& condition)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end)
        {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return condition();
    }

    // What a window manager sends when the user clicks the close box: a
    // WM_PROTOCOLS client message naming WM_DELETE_WINDOW, from a connection
    // of its own. Xlib is already loaded with the window system, so its
    // functions are looked up rather than linked.
    bool SendCloseRequest(::Window xwindow)
    {
        using OpenDisplay = Display* (*)(const char*);
        using InternAtom = Atom (*)(Display*, const char*, Bool);
        using SendEvent = Status (*)(Display*, ::Window, Bool, long, XEvent*);
        using Flush = int (*)(Display*);
        using CloseDisplay = int (*)(Display*);
        auto openDisplay = reinterpret_cast<OpenDisplay>(dlsym(RTLD_DEFAULT, "XOpenDisplay"));
        auto internAtom = reinterpret_cast<InternAtom>(dlsym(RTLD_DEFAULT, "XInternAtom"));
        auto sendEvent = reinterpret_cast<SendEvent>(dlsym(RTLD_DEFAULT, "XSendEvent"));
        auto flush = reinterpret_cast<Flush>(dlsym(RTLD_DEFAULT, "XFlush"));
        auto closeDisplay = reinterpret_cast<CloseDisplay>(dlsym(RTLD_DEFAULT, "XCloseDisplay"));
        if (!openDisplay || !internAtom || !sendEvent || !flush || !closeDisplay) return false;
        Display* display = openDisplay(nullptr);
        if (!display) return false;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = xwindow;
        event.xclient.message_type = internAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(internAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        const Status sent = sendEvent(display, xwindow, False, NoEventMask, &event);
        flush(display);
        closeDisplay(display);
        return sent != 0;
    }

    class WindowDisplayTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            RequireDisplay();
            Event::Flush();
        }
        void TearDown() override
        {
            if (window) window->Release();
            Event::Flush();
        }

        Window* window = nullptr;
    };
}

TEST_F(WindowDisplayTest, GameWindowOpensWithItsClientSize)
{
    window = Window::Create("Brellmoor", 0, 0, 1024, 768, Window::Titlebar);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Window::GetCurrent(), window);
    EXPECT_EQ(window->GetClientWidth(), 1024);
    EXPECT_EQ(window->GetClientHeight(), 768);
    // A bare X server draws no frame: the outer size is the client size.
    EXPECT_EQ(window->GetWidth(), 1024);
    EXPECT_EQ(window->GetHeight(), 768);
    EXPECT_TRUE(window->GetNativeWindow()->IsVisible());
    EXPECT_EQ(window->Debug(), "{title=\"Brellmoor\",shape=_{0,0,1024,768}}");

    // The window system knows it under its title.
    EXPECT_EQ(RunCommand("xdotool search --name '^Brellmoor$' | grep -qx " + XId(window)), 0);
}

TEST_F(WindowDisplayTest, KeyPressesReachKeyHit)
{
    window = Window::Create("Brellmoor", 0, 0, 1024, 768, Window::Titlebar);
    ASSERT_NE(window, nullptr);
    const std::string id = XId(window);
    ASSERT_EQ(RunCommand("xdotool key --window " + id + " space s l"), 0);

    EXPECT_TRUE(Eventually([&] { return window->KeyHit(Key::Space); }));
    EXPECT_TRUE(Eventually([&] { return window->KeyHit(Key::S); }));
    EXPECT_TRUE(Eventually([&] { return window->KeyHit(Key::L); }));
    EXPECT_FALSE(window->KeyHit(Key::Space)) << "one press, one hit";
    EXPECT_FALSE(window->KeyDown(Key::S)) << "released again";

    // The key events went through the queue with the virtual-key codes.
    int downs = 0, ups = 0;
    while (Event::Peek())
    {
        Event event = Event::Get();
        if (event.id == Event::KeyDown) ++downs;
        if (event.id == Event::KeyUp) ++ups;
        if (event.id == Event::KeyDown || event.id == Event::KeyUp)
        {
            EXPECT_TRUE(event.data == Key::Space || event.data == Key::S || event.data == Key::L) << event.data;
            EXPECT_EQ(event.source, window);
        }
    }
    EXPECT_EQ(downs, 3);
    EXPECT_EQ(ups, 3);

    // The apostrophe arrives as its own code, not as the Right arrow.
    ASSERT_EQ(RunCommand("xdotool key --window " + id + " apostrophe"), 0);
    EXPECT_TRUE(Eventually([&] { return window->KeyHit(Key::Quotes); }));
    EXPECT_FALSE(window->KeyHit(Key::Right));
}

TEST_F(WindowDisplayTest, MouseClickAndMoveReachTheWindow)
{
    window = Window::Create("Brellmoor mouse", 900, 700, 300, 200, 0);
    ASSERT_NE(window, nullptr);
    const std::string id = XId(window);

    ASSERT_EQ(RunCommand("xdotool mousemove --window " + id + " 100 120"), 0);
    EXPECT_TRUE(Eventually([&] { return window->MouseX() == 100 && window->MouseY() == 120; }));
    const Vec3 position = window->GetMousePosition();
    EXPECT_EQ(position.x, 100.0f);
    EXPECT_EQ(position.y, 120.0f);
    EXPECT_EQ(position.z, 0.0f);

    ASSERT_EQ(RunCommand("xdotool click --window " + id + " 1"), 0);
    EXPECT_TRUE(Eventually([&] { return window->MouseHit(1); }));
    EXPECT_FALSE(window->MouseHit(1));
    EXPECT_FALSE(window->MouseDown(1));

    ASSERT_EQ(RunCommand("xdotool click --window " + id + " 3"), 0);
    EXPECT_TRUE(Eventually([&] { return window->MouseHit(2); })) << "X button 3 is the right button";

    bool moved = false;
    while (Event::Peek())
    {
        Event event = Event::Get();
        if (event.id == Event::MouseMove && event.x == 100 && event.y == 120) moved = true;
    }
    EXPECT_TRUE(moved) << "a MouseMove event at (100, 120)";

    window->SetMousePosition(12.9f, 34.2f, 99.0f);
    EXPECT_TRUE(Eventually([&] { return window->MouseX() == 12 && window->MouseY() == 34; }));
    EXPECT_EQ(window->MouseZ(), 0);
}

TEST_F(WindowDisplayTest, CloseBoxMakesClosedTrueOnceAndTheWindowStays)
{
    window = Window::Create("Brellmoor", 0, 0, 1024, 768, Window::Titlebar);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->Closed());
    ASSERT_TRUE(SendCloseRequest(glfwGetX11Window(window->GetHandle())));

    EXPECT_TRUE(Eventually([&] { return window->Closed(); }));
    EXPECT_FALSE(window->Closed());
    EXPECT_TRUE(window->GetNativeWindow()->IsVisible());
    EXPECT_EQ(window->GetClientWidth(), 1024);
    bool closeevent = false;
    while (Event::Peek())
    {
        Event event = Event::Get();
        if (event.id == Event::WindowClose && event.source == window) closeevent = true;
    }
    EXPECT_TRUE(closeevent);

    // Deleting the window takes it off the display.
    const std::string id = XId(window);
    window->Release();
    window = nullptr;
    WindowSystem::PumpMessages();
    EXPECT_EQ(Window::GetCurrent(), nullptr);
    EXPECT_NE(RunCommand("xdotool search --name '^Brellmoor$' | grep -qx " + id), 0);
}

TEST_F(WindowDisplayTest, StylesPlaceAndShowTheWindow)
{
    int screenwidth = 0, screenheight = 0;
    WindowSystem::GetDesktopSize(screenwidth, screenheight);
    ASSERT_GT(screenwidth, 0);

    window = Window::Create("Brellmoor centred", 5, 5, 400, 300, Window::Titlebar | Window::Center | Window::Resizable);
    ASSERT_NE(window, nullptr);
    int x, y, width, height;
    window->GetNativeWindow()->GetOuterRect(x, y, width, height);
    EXPECT_EQ(x, (screenwidth - 400) / 2);
    EXPECT_EQ(y, (screenheight - 300) / 2);
    EXPECT_EQ(width, 400);
    EXPECT_EQ(height, 300);

    window->SetLayout(-20, 30, 320, 240);
    window->GetNativeWindow()->GetOuterRect(x, y, width, height);
    EXPECT_EQ(x, -20) << "positions are signed";
    EXPECT_EQ(y, 30);
    EXPECT_EQ(window->GetClientWidth(), 320);
    EXPECT_EQ(window->GetClientHeight(), 240);

    // Hidden: not shown, not activated.
    Window* current = Window::GetCurrent();
    Window* hidden = Window::Create("Brellmoor hidden", 10, 10, 200, 100, Window::Hidden);
    ASSERT_NE(hidden, nullptr);
    EXPECT_FALSE(hidden->GetNativeWindow()->IsVisible());
    EXPECT_EQ(Window::GetCurrent(), current);
    hidden->Show();
    EXPECT_TRUE(hidden->GetNativeWindow()->IsVisible());
    hidden->Activate();
    EXPECT_EQ(Window::GetCurrent(), hidden);
    hidden->Release();
    EXPECT_EQ(Window::GetCurrent(), nullptr);
}

TEST_F(WindowDisplayTest, FullScreenNeedsAModeTheScreenOffers)
{
    EXPECT_EQ(Window::Create("Brellmoor full", 0, 0, 1234, 567, Window::FullScreen), nullptr);

    int screenwidth = 0, screenheight = 0;
    WindowSystem::GetDesktopSize(screenwidth, screenheight);
    window = Window::Create("Brellmoor full", 50, 60, screenwidth, screenheight,
                            Window::FullScreen | Window::Hidden | Window::Titlebar);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->GetNativeWindow()->IsFullScreen());
    EXPECT_TRUE(window->GetNativeWindow()->IsVisible()) << "Hidden does not apply to full screen";
    int x, y, width, height;
    window->GetNativeWindow()->GetOuterRect(x, y, width, height);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(width, screenwidth);
    EXPECT_EQ(height, screenheight);
}

TEST_F(WindowDisplayTest, ForeignWindowIsNeitherPumpedNorDestroyed)
{
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* handle = glfwCreateWindow(64, 64, "Brellmoor foreign", nullptr, nullptr);
    ASSERT_NE(handle, nullptr);
    window = Window::CreateFromHandle(handle);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->IsForeign());
    EXPECT_EQ(window->GetClientWidth(), 64);
    window->Release();
    window = nullptr;
    // Still a live window of the library.
    int width = 0, height = 0;
    glfwGetWindowSize(handle, &width, &height);
    EXPECT_EQ(width, 64);
    glfwDestroyWindow(handle);
}

TEST_F(WindowDisplayTest, WindowMayBeDeletedFromItsOwnEvent)
{
    window = Window::Create("Brellmoor", 0, 0, 320, 200, Window::Titlebar);
    ASSERT_NE(window, nullptr);
    static Window* victim = nullptr;
    victim = window;
    System::SetCallback(System::EventCallback, +[](Event* event) {
        if (event->id == Event::WindowClose && event->source == victim)
        {
            victim->Release();
            victim = nullptr;
        }
    });
    ASSERT_TRUE(SendCloseRequest(glfwGetX11Window(window->GetHandle())));
    Window* survivor = Window::Create("Brellmoor survivor", 0, 0, 100, 100, Window::Hidden);
    ASSERT_NE(survivor, nullptr);
    EXPECT_TRUE(Eventually([&] {
        survivor->Closed(); // pumps
        return victim == nullptr;
    }));
    System::SetCallback(System::EventCallback, static_cast<HookFunction>(nullptr));
    window = survivor;
}

TEST_F(WindowDisplayTest, ErrorInAnEventCallbackComesOutOfTheQuery)
{
    window = Window::Create("Brellmoor", 0, 0, 320, 200, Window::Titlebar);
    ASSERT_NE(window, nullptr);
    System::SetCallback(System::EventCallback, +[](Event* event) {
        if (event->id == Event::WindowClose) Debug::Error("Close refused.");
    });
    ASSERT_TRUE(SendCloseRequest(glfwGetX11Window(window->GetHandle())));
    std::string error;
    Eventually([&] {
        try
        {
            window->KeyHit(Key::Space);
        }
        catch (const RuntimeError& e)
        {
            error = e.what();
        }
        return !error.empty();
    });
    System::SetCallback(System::EventCallback, static_cast<HookFunction>(nullptr));
    EXPECT_EQ(error, "Error: Close refused.");
    // The message was handled before the callback failed, and the pump still works.
    EXPECT_TRUE(window->Closed());
    ASSERT_EQ(RunCommand("xdotool key --window " + XId(window) + " space"), 0);
    EXPECT_TRUE(Eventually([&] { return window->KeyHit(Key::Space); }));
}

TEST_F(WindowDisplayTest, XErrorsAreRecordedAndTheProgramRunsOn)
{
    // A client of its own keeps the server from resetting (and refusing
    // connections meanwhile) while the window system connects anew.
    Display* bystander = XOpenDisplay(nullptr);
    ASSERT_NE(bystander, nullptr);
    for (int connection = 0; connection < 2; ++connection)
    {
        SCOPED_TRACE(connection);
        Display* display = glfwGetX11Display();
        ASSERT_NE(display, nullptr);
        const unsigned long before = XErrorTrap::Count();
        // What the window system puts back after its own requests: Xlib's
        // default handler, which ends the process.
        XSetErrorHandler(nullptr);
        XMapWindow(display, 0x7fffffff);
        XSync(display, False);
        EXPECT_EQ(XErrorTrap::Count(), before + 1);
        EXPECT_EQ(XErrorTrap::GetLast().rfind("BadWindow", 0), 0u) << XErrorTrap::GetLast();
        // The next connection is trapped as well.
        WindowSystem::Shutdown();
        ASSERT_TRUE(WindowSystem::Startup());
    }
    XCloseDisplay(bystander);
    // A handler someone else has put in force (as the window system does
    // around its own requests) still gets the errors.
    static int claimed = 0;
    Display* display = glfwGetX11Display();
    const unsigned long before = XErrorTrap::Count();
    const XErrorHandler previous = XSetErrorHandler(+[](Display*, XErrorEvent*) {
        ++claimed;
        return 0;
    });
    XMapWindow(display, 0x7fffffff);
    XSync(display, False);
    XSetErrorHandler(previous);
    EXPECT_EQ(claimed, 1);
    EXPECT_EQ(XErrorTrap::Count(), before);
    // Windows are made and report as before.
    window = Window::Create("Brellmoor", 0, 0, 320, 200, Window::Hidden);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->GetClientWidth(), 320);
}

TEST_F(WindowDisplayTest, SizesAndPlacesXCannotTakeAreClamped)
{
    const unsigned long errors = XErrorTrap::Count();
    window = Window::Create("Brellmoor", 40000, -40000, 65536, 0, Window::Hidden);
    ASSERT_NE(window, nullptr);
    int x, y, width, height;
    window->GetNativeWindow()->GetOuterRect(x, y, width, height);
    EXPECT_EQ(x, 32767);
    EXPECT_EQ(y, -32768);
    EXPECT_EQ(width, 32767);
    EXPECT_EQ(height, 1);
    window->SetLayout(INT_MIN, INT_MAX, INT_MAX, INT_MIN);
    window->GetNativeWindow()->GetOuterRect(x, y, width, height);
    EXPECT_EQ(x, -32768);
    EXPECT_EQ(y, 32767);
    EXPECT_EQ(width, 32767);
    EXPECT_EQ(height, 1);
    // The cursor goes as far as the screen lets it; not a number is 0.
    window->SetLayout(0, 0, 200, 100);
    window->Show();
    window->SetMousePosition(NAN, 1e30f);
    EXPECT_EQ(window->MouseX(), 0);
    EXPECT_EQ(window->MouseY(), 1023);
    window->SetMousePosition(-INFINITY, -1e30f);
    EXPECT_EQ(window->MouseX(), 0);
    EXPECT_EQ(window->MouseY(), 0);
    EXPECT_EQ(XErrorTrap::Count(), errors) << XErrorTrap::GetLast();
}

TEST_F(WindowDisplayTest, KeysAndMouseMovesReachScriptComponents)
{
    window = Window::Create("Brellmoor input", 100, 100, 400, 300, Window::Titlebar);
    ASSERT_NE(window, nullptr);
    const std::string id = XId(window);

    // A world whose one entity has a script component that logs its input.
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(QUORVANE_ASSETS_DIR), 0);
    Interpreter::Reset();
    auto* graphics = new HeadlessGraphicsDriver;
    World* world = World::Create();
    Testing::TempFolder folder;
    folder.Put("Player.lua", "function Script:OnKeyDown(key, zero) seen = seen .. 'down ' .. key .. ' ' .. zero .. ';' end\n"
                             "function Script:OnKeyUp(key, zero) seen = seen .. 'up ' .. key .. ';' end\n"
                             "function Script:OnMouseMove(x, y) seen = seen .. 'move ' .. x .. ' ' .. y .. ';' end\n");
    Pivot* player = Pivot::Create();
    ASSERT_NE(player->AddComponent(folder.Path("Player.lua")), nullptr);
    Interpreter::ExecuteString("seen = ''");
    auto seen = [] {
        WindowSystem::PumpMessages();
        Interpreter::GetGlobal("seen");
        std::string text = Interpreter::ToString(-1);
        Interpreter::Pop();
        return text;
    };

    ASSERT_EQ(RunCommand("xdotool key --window " + id + " a"), 0);
    EXPECT_TRUE(Eventually([&] { return seen() == "down 65 0;up 65;"; })) << seen();
    Interpreter::ExecuteString("seen = ''");
    ASSERT_EQ(RunCommand("xdotool mousemove --window " + id + " 100 120"), 0);
    EXPECT_TRUE(Eventually([&] { return seen().find("move 100 120;") != std::string::npos; })) << seen();

    player->Release();
    world->Release();
    delete graphics;
    EXPECT_EQ(chdir(previous), 0);
}
}
