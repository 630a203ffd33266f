#pragma once

#include <string>

struct GLFWwindow;

namespace Quorvane
{
    struct WindowMessages;

    // One top-level window of the desktop window system with an OpenGL
    // context (sharing objects with WindowSystem::GetSharedContextWindow).
    // Its messages go to the one message table installed with
    // SetMessageHandlers while WindowSystem::PumpMessages runs.
    //
    // Sizes and positions: the client area is the drawable part; the outer
    // rectangle adds the frame the window manager draws around it (nothing
    // under a bare X server). Screen coordinates are signed.
    //
    // The X protocol carries sizes as 16 bits that may not be 0 and
    // positions as signed 16 bits; a size beyond that is an error the server
    // answers with, and a position beyond it wraps round. Every size and
    // position given here is clamped to what X takes before it is sent:
    // sizes to 1 to MaxSize (the signed range, so that the far edge of a
    // window at the origin is still a coordinate), positions to MinPosition
    // to MaxPosition. A window whose OpenGL context draws into it is also
    // held to what that can draw (LimitSize).
    class NativeWindow
    {
    public:
        static constexpr int MaxSize = 32767;
        static constexpr int MinPosition = -32768;
        static constexpr int MaxPosition = 32767;
        static int ClampSize(int size);
        static int ClampPosition(int position);

        // A window whose outer rectangle is (x, y, width, height). It is
        // created hidden, sized and placed, and then shown when visible is
        // set. Null when the window system cannot make it.
        static NativeWindow* Create(const std::string& title, int x, int y, int width, int height,
                                    bool titlebar, bool resizable, bool visible, int samples = 0);
        // A full-screen window on the primary screen that switches the screen
        // to width x height. Null when it cannot be made.
        static NativeWindow* CreateFullScreen(const std::string& title, int width, int height);
        // Wraps a window made by someone else. Its callbacks are left alone,
        // so it delivers no messages to the table, and deleting the wrapper
        // leaves the window open.
        static NativeWindow* Wrap(GLFWwindow* handle);
        // The live native window of a handle, or null.
        static NativeWindow* FromHandle(GLFWwindow* handle);

        // The table every created window delivers its messages to.
        static void SetMessageHandlers(const WindowMessages* messages);
        // Shows or hides the cursor over every live window and over windows
        // made later (WindowSystem::ShowCursor keeps the count).
        static void ApplyCursorVisibility(bool visible);
        // The window system is shutting down and takes every window with it:
        // the live native windows forget their handles and do nothing more.
        static void DetachAll();

        ~NativeWindow();
        NativeWindow(const NativeWindow&) = delete;
        NativeWindow& operator=(const NativeWindow&) = delete;

        GLFWwindow* GetHandle() const { return handle; }
        bool IsForeign() const { return foreign; }
        bool IsFullScreen() const;

        void Show();
        void Hide();
        bool IsVisible() const;
        void Minimize();
        void Maximize();
        void Restore();
        bool IsMinimized() const;
        bool IsMaximized() const;
        // Raises the window and gives it the keyboard focus.
        void Focus();
        bool IsFocused() const;
        void SetTitle(const std::string& title);

        // The multisample count the window's OpenGL context was asked for
        // when the window was made (0 for none; -1 for a foreign window,
        // whose request is unknown).
        int GetSamples() const { return samples; }
        // The window system gives a window its OpenGL context when it makes
        // the window and never afterwards, so a context with another sample
        // count needs a new platform window: this one is made again with
        // the same title, place, size, frame, visibility, focus, cursor and
        // message delivery, and the old one is destroyed. This object stays
        // the same; only GetHandle changes. True when the window now asks
        // for that count; false (the window unchanged) when the new window
        // cannot be made or the window is foreign.
        bool SetSamples(int samples);

        // Thickness of the frame around the client area on each side.
        void GetFrameExtents(int& left, int& top, int& right, int& bottom) const;
        // Client area in screen coordinates.
        void GetClientRect(int& x, int& y, int& width, int& height) const;
        // Outer rectangle (frame included) in screen coordinates.
        void GetOuterRect(int& x, int& y, int& width, int& height) const;
        void SetOuterRect(int x, int y, int width, int height);
        // The largest client width and height the window may have from now
        // on (clamped to 1 to MaxSize): the largest drawable of the OpenGL
        // driver that draws into it. A larger window shrinks to it at once,
        // SetOuterRect keeps to it, and the window manager is asked to keep
        // maximising and resizing by hand within it. A foreign window is
        // never resized: it only keeps the number.
        void LimitSize(int limit);
        int GetSizeLimit() const { return sizelimit; }
        // Switches a full-screen window's screen mode to width x height and
        // fits the window to it. False when the screen has no such mode.
        bool SetFullScreenMode(int width, int height);

        // Cursor position relative to the client area's top-left corner. A
        // coordinate that is not a number moves the cursor to 0.
        void GetCursorPosition(double& x, double& y) const;
        void SetCursorPosition(double x, double y);

    private:
        NativeWindow(GLFWwindow* handle, bool foreign);
        void InstallCallbacks();

        GLFWwindow* handle = nullptr;
        bool foreign = false;
        int samples = 0;
        int sizelimit = MaxSize;
        std::string title;
    };
}
