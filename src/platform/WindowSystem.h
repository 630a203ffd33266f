#pragma once

#include <exception>
#include <string>
#include <vector>

struct GLFWwindow;

namespace Quorvane
{
    // The desktop window system (GLFW on X11): started once per process on
    // first use, pumped by the windows when input is queried, and shut down
    // at exit (which also gives the desktop its display mode back).
    class WindowSystem
    {
    public:
        struct DisplayMode
        {
            int width = 0;
            int height = 0;
            int bits = 0;
            int refresh = 0;
        };

        // Starts the window system the first time it is called. Returns false,
        // after printing one "Error: " line with the reason, when there is no
        // display to connect to; a later call tries again.
        static bool Startup();
        static bool IsRunning();
        // Closes every window and the connection to the display, and gives
        // the desktop its display mode back. Runs by itself at exit; a later
        // Startup connects again (to the display named then).
        static void Shutdown();
        // Handles every pending message of every window; the windows' message
        // functions run inside this call. A call made from inside a message
        // function returns at once (the pump does not nest).
        static void PumpMessages();
        static bool IsPumping();
        // Message functions run inside the window system's C code, which an
        // exception must not cross: the native window catches what a message
        // function throws and hands it here; PumpMessages throws the first
        // one again once the library has returned.
        static void DeferException(std::exception_ptr error);
        // Destroys a window handle, or, while the pump runs (a message
        // function may delete its own window), hides it and destroys it as
        // soon as the pump returns.
        static void DestroyWindowHandle(GLFWwindow* handle);

        // Size of the primary screen in its current mode; (0, 0) without one.
        static void GetDesktopSize(int& width, int& height);
        // The modes the primary screen offers.
        static std::vector<DisplayMode> GetDisplayModes();
        // True when the primary screen offers a mode of exactly this size:
        // the test a full-screen window makes before it switches.
        static bool HasDisplayMode(int width, int height);

        // The cursor display count, as the desktop keeps it: ShowCursor(false)
        // lowers it, ShowCursor(true) raises it, and the cursor is visible over
        // the engine's windows while it is 0 or more. Returns the new count.
        static int ShowCursor(bool show);
        static bool IsCursorVisible();

        // A hidden window whose OpenGL context every window's context shares
        // objects with, so that a renderer can make textures and buffers
        // before or after any window exists. Made on first use; null when no
        // OpenGL context can be made.
        static GLFWwindow* GetSharedContextWindow();

        // The text of the last error the window system reported, "" if none.
        static std::string GetLastError();

        // Called right after a window was destroyed with its OpenGL context,
        // with the handle it had, or with null once the window system shut
        // down with every window. The renderer keeps track of the contexts
        // that hold state of its shader programs.
        static void SetContextDestroyedCallback(void (*callback)(GLFWwindow* handle));
    };
}
