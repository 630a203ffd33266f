#include "platform/WindowSystem.h"

#include "foundation/System.h"
#include "platform/NativeWindow.h"
#include "platform/XErrorTrap.h"
#include "platform/XEventQueue.h"

#include <GLFW/glfw3.h>

#include <cstdlib>

// From the window system's native interface (its header also wants the
// XRandR headers, which the engine does not need).
extern "C" struct _XDisplay* glfwGetX11Display(void);
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace Quorvane
{
    namespace
    {
        struct State
        {
            bool running = false;
            bool exithandler = false;
            int cursorcount = 0;
            GLFWwindow* sharedcontext = nullptr;
            bool sharedcontexttried = false;
            std::string lasterror;
            int pumpdepth = 0;
            std::vector<GLFWwindow*> pendingdestroy;
            std::exception_ptr deferred;
            void (*contextdestroyed)(GLFWwindow*) = nullptr;
        };

        State& GetState()
        {
            // Leaked on purpose: the exit handler and late window destructors
            // may still read it while static objects are being destroyed.
            static State* state = new State();
            return *state;
        }

        void OnError(int code, const char* description)
        {
            (void)code;
            GetState().lasterror = description ? description : "";
        }

        void ShutdownAtExit()
        {
            WindowSystem::Shutdown();
        }

        // Destroys the window and drops the events Xlib still holds for it:
        // nothing would ever read them (the pump ignores events of windows
        // that are gone, and a game that queries no input never pumps).
        void Destroy(GLFWwindow* handle)
        {
            const unsigned long window = glfwGetX11Window(handle);
            glfwDestroyWindow(handle);
            if (GetState().contextdestroyed) GetState().contextdestroyed(handle);
            XEventQueue::DropWindowEvents(glfwGetX11Display(), window);
        }

        void DestroyPending(State& state)
        {
            std::vector<GLFWwindow*> pending;
            pending.swap(state.pendingdestroy);
            if (!state.running) return;
            for (GLFWwindow* handle : pending) Destroy(handle);
        }

        GLFWmonitor* PrimaryMonitor()
        {
            if (!WindowSystem::Startup()) return nullptr;
            return glfwGetPrimaryMonitor();
        }
    }

    bool WindowSystem::Startup()
    {
        State& state = GetState();
        if (state.running) return true;
        glfwSetErrorCallback(&OnError);
        state.lasterror.clear();
        if (glfwInit() != GLFW_TRUE)
        {
            Print("Error: Failed to start the window system: " +
                  (state.lasterror.empty() ? std::string("unknown reason") : state.lasterror));
            return false;
        }
        // The library has its display connection now; errors on it are
        // recorded from here on, never left to Xlib's handler that exits.
        XErrorTrap::Arm(glfwGetX11Display());
        state.running = true;
        state.sharedcontexttried = false;
        if (!state.exithandler)
        {
            state.exithandler = true;
            std::atexit(&ShutdownAtExit);
        }
        return true;
    }

    void WindowSystem::Shutdown()
    {
        State& state = GetState();
        if (!state.running) return;
        // Windows still open are destroyed with the library; native windows
        // check IsRunning before touching their handle.
        state.running = false;
        state.sharedcontext = nullptr;
        state.sharedcontexttried = false;
        state.pendingdestroy.clear();
        NativeWindow::DetachAll();
        glfwTerminate();
        if (state.contextdestroyed) state.contextdestroyed(nullptr);
    }

    bool WindowSystem::IsRunning()
    {
        return GetState().running;
    }

    void WindowSystem::PumpMessages()
    {
        State& state = GetState();
        if (!state.running || state.pumpdepth > 0) return;
        ++state.pumpdepth;
        glfwPollEvents();
        --state.pumpdepth;
        DestroyPending(state);
        if (state.deferred)
        {
            std::exception_ptr error = state.deferred;
            state.deferred = nullptr;
            std::rethrow_exception(error);
        }
    }

    void WindowSystem::DeferException(std::exception_ptr error)
    {
        State& state = GetState();
        if (!state.deferred) state.deferred = error;
    }

    bool WindowSystem::IsPumping()
    {
        return GetState().pumpdepth > 0;
    }

    void WindowSystem::DestroyWindowHandle(GLFWwindow* handle)
    {
        State& state = GetState();
        if (!handle || !state.running) return;
        if (state.pumpdepth > 0)
        {
            glfwHideWindow(handle);
            state.pendingdestroy.push_back(handle);
            return;
        }
        Destroy(handle);
    }

    void WindowSystem::GetDesktopSize(int& width, int& height)
    {
        width = 0;
        height = 0;
        GLFWmonitor* monitor = PrimaryMonitor();
        if (!monitor) return;
        const GLFWvidmode* mode = glfwGetVideoMode(monitor);
        if (!mode) return;
        width = mode->width;
        height = mode->height;
    }

    std::vector<WindowSystem::DisplayMode> WindowSystem::GetDisplayModes()
    {
        std::vector<DisplayMode> modes;
        GLFWmonitor* monitor = PrimaryMonitor();
        if (!monitor) return modes;
        int count = 0;
        const GLFWvidmode* list = glfwGetVideoModes(monitor, &count);
        for (int i = 0; list && i < count; ++i)
        {
            DisplayMode mode;
            mode.width = list[i].width;
            mode.height = list[i].height;
            mode.bits = list[i].redBits + list[i].greenBits + list[i].blueBits;
            mode.refresh = list[i].refreshRate;
            modes.push_back(mode);
        }
        return modes;
    }

    bool WindowSystem::HasDisplayMode(int width, int height)
    {
        for (const DisplayMode& mode : GetDisplayModes())
            if (mode.width == width && mode.height == height) return true;
        return false;
    }

    int WindowSystem::ShowCursor(bool show)
    {
        State& state = GetState();
        state.cursorcount += show ? 1 : -1;
        NativeWindow::ApplyCursorVisibility(state.cursorcount >= 0);
        return state.cursorcount;
    }

    bool WindowSystem::IsCursorVisible()
    {
        return GetState().cursorcount >= 0;
    }

    GLFWwindow* WindowSystem::GetSharedContextWindow()
    {
        State& state = GetState();
        if (!Startup()) return nullptr;
        if (state.sharedcontext || state.sharedcontexttried) return state.sharedcontext;
        state.sharedcontexttried = true;
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
        glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
        state.sharedcontext = glfwCreateWindow(1, 1, "Quorvane shared context", nullptr, nullptr);
        glfwDefaultWindowHints();
        // The GL driver has set up its extensions on the connection: the trap
        // goes in front of any error converter they brought.
        XErrorTrap::Arm(glfwGetX11Display());
        return state.sharedcontext;
    }

    void WindowSystem::SetContextDestroyedCallback(void (*callback)(GLFWwindow* handle))
    {
        GetState().contextdestroyed = callback;
    }

    std::string WindowSystem::GetLastError()
    {
        return GetState().lasterror;
    }
}
