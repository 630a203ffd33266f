#pragma once

#include "foundation/Object.h"
#include "foundation/math/Vec2.h"
#include "foundation/math/Vec3.h"

#include <string>

struct GLFWwindow;

namespace Quorvane
{
    class Context;
    class NativeWindow;

    // A top-level desktop window with the engine's keyboard and mouse state
    // for it. Input is polled: KeyHit, KeyDown, MouseHit, MouseDown, Closed
    // and the other state queries pump the window system first, so a game
    // that polls every frame never runs a message loop of its own. Every
    // message the window receives becomes key and mouse flags and an Event
    // (Event::Emit) while it is handled.
    //
    // Key indices are Windows virtual-key codes (the Key constants, 0 to
    // 255); mouse buttons are 1 left, 2 right, 3 middle, 4 second extended,
    // 5 first extended (table of 6, index 0 unused by real buttons). Indices
    // outside the tables answer false and change nothing. Window coordinates
    // and mouse positions are signed.
    class Window : public Object
    {
    public:
        // Style flags for Create, combined with bitwise or.
        static constexpr int Titlebar = 1;
        static constexpr int Resizable = 2;
        static constexpr int Center = 16;
        static constexpr int Hidden = 32;
        static constexpr int FullScreen = 64;

        static constexpr int KeyCount = 256;
        static constexpr int MouseButtonCount = 6;

        // Where and how Create puts a window: the outer rectangle (frame
        // included) and what the style flags leave in force.
        struct Placement
        {
            int x = 0;
            int y = 0;
            int width = 0;
            int height = 0;
            bool fullscreen = false;
            bool titlebar = false;
            bool resizable = false;
            bool visible = true;
        };

        // A window object without a platform window; Create makes real ones.
        Window();
        // Deletes the context, gives the desktop its display mode back when
        // this window holds a full-screen mode, leaves the registry, destroys
        // the platform window (unless it wraps a foreign one) and stops being
        // the current window.
        ~Window() noexcept(false) override;

        std::string GetClassName() override;
        // {title="...",shape=_{client x,client y,width,height}}
        std::string Debug() override;

        virtual void Show();
        virtual void Hide();
        // Left and top of the client rectangle in its own coordinates: 0.
        virtual int GetClientX();
        virtual int GetClientY();
        // Outer size, frame included.
        virtual int GetWidth();
        virtual int GetHeight();
        // Size of the drawable client area.
        virtual int GetClientWidth();
        virtual int GetClientHeight();
        // Outer rectangle; a full-screen window switches the display to
        // width x height instead (when the screen offers that mode).
        virtual void SetLayout(int x, int y, int width, int height);
        virtual void Minimize();
        virtual void Maximize();
        virtual void Restore();
        virtual bool Minimized();
        virtual bool Maximized();
        // True once per close request (close box, window manager); the window
        // stays open until the game deletes it.
        virtual bool Closed();
        // True while the window has the keyboard focus.
        virtual bool Active();
        // Raises the window, gives it the focus and makes it current.
        virtual void Activate();
        virtual bool KeyDown(int key);
        // True once per press, even when the key was released before the query.
        virtual bool KeyHit(int key);
        virtual void FlushKeys();
        // The cursor display count of the desktop: each HideMouse needs a
        // ShowMouse before the cursor shows again.
        virtual void HideMouse();
        virtual void ShowMouse();
        // Moves the cursor to a client position (truncated to whole pixels,
        // clamped to screen coordinates, 0 for what is not a number); z is
        // ignored.
        virtual void SetMousePosition(float x, float y, float z);
        virtual void SetMousePosition(float x, float y);
        // (x, y, 0) in client coordinates.
        virtual Vec3 GetMousePosition();
        virtual bool MouseDown(int button);
        virtual bool MouseHit(int button);
        // Cursor position in client coordinates, read without pumping.
        virtual int MouseX();
        virtual int MouseY();
        // Always 0: the wheel is not read.
        virtual int MouseZ();
        virtual void FlushMouse();
        // No touch input on the desktop: (0, 0) and false.
        virtual Vec2 GetTouchPosition(int index);
        virtual bool TouchDown(int index);
        virtual bool TouchHit(int index);

        // A new window (see the style flags); null when the window system
        // cannot make it or, for FullScreen, the screen has no mode of that
        // size. Width and height are the outer size, frame included; sizes
        // and places the window system cannot take are clamped to its bounds
        // (NativeWindow::ClampSize, ClampPosition), also by SetLayout; a
        // window given a context keeps its client area within what the
        // graphics driver can draw (NativeWindow::LimitSize). Center
        // places the window in the middle of the screen and FullScreen at
        // (0, 0), both ignoring x and y; FullScreen also ignores Titlebar,
        // Resizable and Hidden. Without Hidden the window is activated and
        // becomes the current window. Without arguments: a 1024 x 768
        // window titled "Quorvane" at (0, 0) with a title bar.
        static Window* Create(const std::string& title = "Quorvane", int x = 0, int y = 0, int width = 1024,
                              int height = 768, int style = Titlebar);
        // The window that was last activated, or null.
        static Window* GetCurrent();
        // Wraps a window made by other code: its messages are left to that
        // code and the engine never pumps it. Null for a null handle.
        static Window* CreateFromHandle(GLFWwindow* handle);
        // Activates the current window when there is one: brings the game to
        // the front when a script debugger lets it run on.
        static void BringCurrentToFront();
        // The outer rectangle and the flags in force for a Create call on a
        // screen of the given size.
        static Placement ComputePlacement(int x, int y, int width, int height, int style,
                                          int screenwidth, int screenheight);

        // Handles the window system's pending messages (nothing for a window
        // that wraps a foreign handle).
        void ProcessMessages();

        // The window procedure: one function per message kind. The window
        // system calls them while messages are pumped; they update the flags
        // and emit the events. Out-of-range keys and buttons are ignored.
        static void OnClose(Window* window);
        static void OnMove(Window* window, int x, int y);
        // state: 0 restored, 1 minimised, 2 maximised; the client size.
        static void OnSize(Window* window, int state, int width, int height);
        static void OnSetFocus(Window* window);
        static void OnKillFocus(Window* window);
        // A repeat while the key is held changes nothing.
        static void OnKeyDown(Window* window, int key);
        static void OnKeyUp(Window* window, int key);
        static void OnMouseMove(Window* window, int x, int y);
        static void OnMouseDown(Window* window, int button);
        static void OnMouseUp(Window* window, int button);

        int GetStyle() const { return style; }
        std::string GetTitle() const { return title; }
        bool IsForeign() const { return foreign; }
        // The platform window (null before Create or after a failure).
        GLFWwindow* GetHandle() const;
        NativeWindow* GetNativeWindow() const { return native; }
        // The context drawing into this window; the window owns it.
        Context* GetContext() const { return context; }
        void SetContext(Context* newcontext) { context = newcontext; }

    private:
        bool IsFullScreenOwner() const;
        static void InstallWindowProcedure();

        NativeWindow* native = nullptr;
        // The display mode a full-screen window switches to.
        int displaywidth = 0;
        int displayheight = 0;
        int style = 0;
        bool minimized = false;
        bool maximized = false;
        bool closed = false;
        bool keydown[KeyCount];
        bool keyhit[KeyCount];
        bool mousedown[MouseButtonCount];
        bool mousehit[MouseButtonCount];
        bool foreign = false;
        std::string title;
        Context* context = nullptr;
    };
}
