/*
 * Wraps GLFW windows in objects that create, place, query and destroy them, and turns GLFW's
 * callbacks into calls through one process-wide table of message functions. A callback finds its
 * object through the handle's user pointer, translates the arguments and hands them to the
 * matching function. A registry lists the live objects, for lookup by handle and for changes that
 * touch several windows. Foreign windows wrap a handle made elsewhere: they get no callbacks and
 * their handle is not destroyed here. Methods that use the handle first check that it is set and
 * that the window system runs, so on a detached window they do nothing or report zeros and false.
 */
#include "platform/NativeWindow.h"

#include "platform/KeyTable.h"
#include "platform/WindowMessages.h"
#include "platform/WindowSystem.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Quorvane
{
    namespace
    {
        // State shared by all windows: the live objects in order of construction, foreign ones
        // included, and the message table, which is borrowed and not owned.
        struct Registry
        {
            std::vector<NativeWindow*> live;
            const WindowMessages* messages = nullptr;
        };

        Registry& GetRegistry()
        {
            // Allocated and not deleted, so a window destroyed while the program's statics are
            // being torn down can still take itself off the list.
            static Registry* registry = new Registry();
            return *registry;
        }

        // GLFW handles die with the library, so a handle that is not null is still no use once the
        // window system has stopped.
        bool Usable(GLFWwindow* handle)
        {
            return handle && WindowSystem::IsRunning();
        }

        // Gives null for a handle that was silenced by the destructor or replaced by SetSamples,
        // which is why each callback tests the result before using it.
        NativeWindow* Self(GLFWwindow* handle)
        {
            return static_cast<NativeWindow*>(glfwGetWindowUserPointer(handle));
        }

        const WindowMessages* Messages()
        {
            return GetRegistry().messages;
        }

        // Runs a message function; nothing it throws may unwind through the
        // window system's C frames.
        template <typename F, typename... Args>
        void Deliver(F function, Args... args)
        {
            // Arguments are taken by value, so the message function works on copies. An exception
            // is parked with WindowSystem instead of passing through GLFW.
            if (!function) return;
            try
            {
                function(args...);
            }
            catch (...)
            {
                WindowSystem::DeferException(std::current_exception());
            }
        }

        // Minimised is tested first, so a window that is both minimised and maximised reports 1.
        // The states are 0 normal, 1 minimised and 2 maximised.
        int SizeState(GLFWwindow* handle)
        {
            if (glfwGetWindowAttrib(handle, GLFW_ICONIFIED)) return 1;
            if (glfwGetWindowAttrib(handle, GLFW_MAXIMIZED)) return 2;
            return 0;
        }

        // The three callbacks that change size or state meet here. The state comes from the
        // caller, but the size is read back from GLFW, since the minimise and maximise callbacks
        // don't carry one.
        void SendSize(GLFWwindow* handle, int state)
        {
            NativeWindow* window = Self(handle);
            const WindowMessages* messages = Messages();
            if (!window || !messages || !messages->size) return;
            int width = 0, height = 0;
            glfwGetWindowSize(handle, &width, &height);
            Deliver(messages->size, window, state, width, height);
        }

        void OnClose(GLFWwindow* handle)
        {
            // A close request only asks; the owner decides when to destroy.
            glfwSetWindowShouldClose(handle, GLFW_FALSE);
            NativeWindow* window = Self(handle);
            const WindowMessages* messages = Messages();
            if (window && messages && messages->close) Deliver(messages->close, window);
        }

        void OnMove(GLFWwindow* handle, int x, int y)
        {
            NativeWindow* window = Self(handle);
            const WindowMessages* messages = Messages();
            if (window && messages && messages->move) Deliver(messages->move, window, x, y);
        }

        void OnSize(GLFWwindow* handle, int, int)
        {
            SendSize(handle, SizeState(handle));
        }

        void OnIconify(GLFWwindow* handle, int iconified)
        {
            // Leaving the minimised state can lead back to a maximised window, so that attribute
            // decides between 2 and 0.
            SendSize(handle, iconified ? 1 : (glfwGetWindowAttrib(handle, GLFW_MAXIMIZED) ? 2 : 0));
        }

        void OnMaximize(GLFWwindow* handle, int maximized)
        {
            // Takes the state from the callback's own flag and does not look at the minimised
            // attribute.
            SendSize(handle, maximized ? 2 : 0);
        }

        void OnFocus(GLFWwindow* handle, int focused)
        {
            NativeWindow* window = Self(handle);
            const WindowMessages* messages = Messages();
            if (window && messages && messages->focus) Deliver(messages->focus, window, focused == GLFW_TRUE);
        }

        // Keys without a virtual-key code are dropped here, GLFW_KEY_UNKNOWN among them. Scancode
        // and modifiers are ignored, so the receiver sees modifier keys only as key messages of
        // their own.
        void OnKey(GLFWwindow* handle, int key, int, int action, int)
        {
            NativeWindow* window = Self(handle);
            const WindowMessages* messages = Messages();
            const int virtualkey = KeyTable::ToVirtualKey(key);
            if (!window || !messages || virtualkey == 0) return;
            if (action == GLFW_RELEASE)
            {
                if (messages->keyup) Deliver(messages->keyup, window, virtualkey);
            }
            else if (messages->keydown)
            {
                // Auto-repeat arrives as further key-down messages.
                Deliver(messages->keydown, window, virtualkey);
            }
        }

        // GLFW reports fractions of a unit; the casts cut towards zero, so 10.9 becomes 10 and
        // -0.5 becomes 0.
        void OnCursor(GLFWwindow* handle, double x, double y)
        {
            NativeWindow* window = Self(handle);
            const WindowMessages* messages = Messages();
            if (window && messages && messages->mousemove)
                Deliver(messages->mousemove, window, static_cast<int>(x), static_cast<int>(y));
        }

        // Buttons have no auto-repeat in GLFW, so an action other than a press is a release.
        void OnButton(GLFWwindow* handle, int button, int action, int)
        {
            NativeWindow* window = Self(handle);
            const WindowMessages* messages = Messages();
            const int number = KeyTable::ToMouseButton(button);
            if (!window || !messages || number == 0) return;
            if (action == GLFW_PRESS)
            {
                if (messages->mousedown) Deliver(messages->mousedown, window, number);
            }
            else if (messages->mouseup)
            {
                Deliver(messages->mouseup, window, number);
            }
        }

        // NaN is handled on its own because std::clamp compares, and comparisons with NaN are
        // false, so it would come out unchanged. Infinities end at the nearer limit.
        double ClampCoordinate(double value)
        {
            if (std::isnan(value)) return 0.0;
            return std::clamp(value, static_cast<double>(NativeWindow::MinPosition),
                              static_cast<double>(NativeWindow::MaxPosition));
        }

        // GLFW's hints are global and stay set between creations, so they are reset before the
        // common ones are chosen. Callers add their own hints after this call; set earlier, they
        // would be lost. The context hints are the same for windows made by Create,
        // CreateFullScreen and SetSamples.
        void SetCreationHints(bool visible)
        {
            glfwDefaultWindowHints();
            glfwWindowHint(GLFW_VISIBLE, visible ? GLFW_TRUE : GLFW_FALSE);
            glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_TRUE);
            // Full-screen windows minimise on focus loss under the window's
            // own rules, not the library's.
            glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_FALSE);
            glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
            glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
            glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
            glfwWindowHint(GLFW_DEPTH_BITS, 24);
            glfwWindowHint(GLFW_STENCIL_BITS, 8);
            glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
        }
    }

    // The lower bound is 1 because GLFW refuses to create a window with a width or height of zero
    // or less.
    int NativeWindow::ClampSize(int size) { return std::clamp(size, 1, MaxSize); }

    int NativeWindow::ClampPosition(int position) { return std::clamp(position, MinPosition, MaxPosition); }

    // A foreign window's sample count is held as -1, since it was not chosen here. An owned one
    // starts at 0 and Create overwrites it.
    NativeWindow::NativeWindow(GLFWwindow* handle, bool foreign)
        : handle(handle), foreign(foreign), samples(foreign ? -1 : 0)
    {
        GetRegistry().live.push_back(this);
    }

    NativeWindow::~NativeWindow()
    {
        auto& live = GetRegistry().live;
        // Leaves the list before the handle is dealt with, so FromHandle and ApplyCursorVisibility
        // no longer reach an object that is going away.
        live.erase(std::remove(live.begin(), live.end(), this), live.end());
        if (!foreign && Usable(handle))
        {
            // Silence the window at once: it may be deleted from inside one of
            // its own callbacks, where the handle itself must stay alive until
            // the pump returns.
            glfwSetWindowUserPointer(handle, nullptr);
            WindowSystem::DestroyWindowHandle(handle);
        }
        handle = nullptr;
    }

    // Returns null when the window system can't start or GLFW refuses the window; otherwise the
    // caller owns the result. The rectangle is the outer one, frame included, which GLFW can't be
    // given at creation, so the window is made hidden, measured, placed and only then shown.
    NativeWindow* NativeWindow::Create(const std::string& title, int x, int y, int width, int height,
                                       bool titlebar, bool resizable, bool visible, int samples)
    {
        if (!WindowSystem::Startup()) return nullptr;
        GLFWwindow* share = WindowSystem::GetSharedContextWindow();
        SetCreationHints(false);
        glfwWindowHint(GLFW_DECORATED, titlebar ? GLFW_TRUE : GLFW_FALSE);
        glfwWindowHint(GLFW_RESIZABLE, resizable ? GLFW_TRUE : GLFW_FALSE);
        glfwWindowHint(GLFW_SAMPLES, std::max(0, samples));
        GLFWwindow* handle = glfwCreateWindow(ClampSize(width), ClampSize(height), title.c_str(), nullptr, share);
        // Puts the hints back so that the next window made in the process doesn't inherit this
        // one's.
        glfwDefaultWindowHints();
        if (!handle) return nullptr;

        NativeWindow* window = new NativeWindow(handle, false);
        // Keeps the requested count, not what the driver granted, and clamps it as SetSamples
        // does, so asking for the same number again is seen as no change.
        window->samples = std::max(0, samples);
        window->title = title;
        glfwSetWindowUserPointer(handle, window);
        // Hidden, the window can be given its outer rectangle before anyone
        // sees it: the frame is taken off the requested size.
        window->SetOuterRect(x, y, width, height);
        // GLFW keeps the cursor mode per window, so a new window has to be told that the cursor is
        // currently hidden.
        if (!WindowSystem::IsCursorVisible()) glfwSetInputMode(handle, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
        // Installed after the placement, so moves and sizes that GLFW reports during SetOuterRect
        // go to no handler, but before showing, so the messages that showing causes are delivered.
        window->InstallCallbacks();
        if (visible) glfwShowWindow(handle);
        return window;
    }

    NativeWindow* NativeWindow::CreateFullScreen(const std::string& title, int width, int height)
    {
        if (!WindowSystem::Startup()) return nullptr;
        // GLFW would settle for the closest mode it has; this check makes an unsupported size fail
        // instead.
        if (!WindowSystem::HasDisplayMode(width, height)) return nullptr;
        GLFWmonitor* monitor = glfwGetPrimaryMonitor();
        if (!monitor) return nullptr;
        GLFWwindow* share = WindowSystem::GetSharedContextWindow();
        SetCreationHints(true);
        glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
        // Leaves the refresh rate to GLFW. No sample hint is set, so the count of 0 from the
        // constructor matches GLFW's default.
        glfwWindowHint(GLFW_REFRESH_RATE, GLFW_DONT_CARE);
        GLFWwindow* handle = glfwCreateWindow(width, height, title.c_str(), monitor, share);
        glfwDefaultWindowHints();
        if (!handle) return nullptr;
        NativeWindow* window = new NativeWindow(handle, false);
        window->title = title;
        glfwSetWindowUserPointer(handle, window);
        if (!WindowSystem::IsCursorVisible()) glfwSetInputMode(handle, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
        window->InstallCallbacks();
        return window;
    }

    // Sets neither user pointer nor callbacks, so the handle's owner keeps both and no messages
    // come from this object. Each call makes a new object, even for a handle already wrapped, and
    // the caller owns it.
    NativeWindow* NativeWindow::Wrap(GLFWwindow* handle)
    {
        if (!handle) return nullptr;
        return new NativeWindow(handle, true);
    }

    NativeWindow* NativeWindow::FromHandle(GLFWwindow* handle)
    {
        // Detached windows stay in the list with a null handle, so without this test a null
        // argument could match one of them. The search goes by handle and not by user pointer
        // because foreign windows have none set here.
        if (!handle) return nullptr;
        for (NativeWindow* window : GetRegistry().live)
            if (window->handle == handle) return window;
        return nullptr;
    }

    void NativeWindow::SetMessageHandlers(const WindowMessages* messages)
    {
        // Only the pointer is stored: the table must live as long as it is installed. Null turns
        // messages off.
        GetRegistry().messages = messages;
    }

    void NativeWindow::ApplyCursorVisibility(bool visible)
    {
        // Also skips foreign windows, whose cursor mode is left to their owner. Windows created
        // later pick the setting up in Create or CreateFullScreen.
        if (!WindowSystem::IsRunning()) return;
        for (NativeWindow* window : GetRegistry().live)
            if (!window->foreign && window->handle)
                glfwSetInputMode(window->handle, GLFW_CURSOR, visible ? GLFW_CURSOR_NORMAL : GLFW_CURSOR_HIDDEN);
    }

    // Forgets the handles without destroying them. The objects remain valid and listed until
    // deleted, and their destructors then have nothing left to release.
    void NativeWindow::DetachAll()
    {
        for (NativeWindow* window : GetRegistry().live) window->handle = nullptr;
    }

    // Callbacks belong to the GLFW handle and not to this object, so SetSamples must call this
    // again for its replacement handle.
    void NativeWindow::InstallCallbacks()
    {
        glfwSetWindowCloseCallback(handle, &OnClose);
        glfwSetWindowPosCallback(handle, &OnMove);
        glfwSetWindowSizeCallback(handle, &OnSize);
        glfwSetWindowIconifyCallback(handle, &OnIconify);
        glfwSetWindowMaximizeCallback(handle, &OnMaximize);
        glfwSetWindowFocusCallback(handle, &OnFocus);
        glfwSetKeyCallback(handle, &OnKey);
        glfwSetCursorPosCallback(handle, &OnCursor);
        glfwSetMouseButtonCallback(handle, &OnButton);
    }

    bool NativeWindow::IsFullScreen() const
    {
        // GLFW ties a monitor to a window only while it is full screen.
        return Usable(handle) && glfwGetWindowMonitor(handle) != nullptr;
    }

    void NativeWindow::Show()
    {
        if (Usable(handle)) glfwShowWindow(handle);
    }

    void NativeWindow::Hide()
    {
        if (Usable(handle)) glfwHideWindow(handle);
    }

    bool NativeWindow::IsVisible() const
    {
        return Usable(handle) && glfwGetWindowAttrib(handle, GLFW_VISIBLE) == GLFW_TRUE;
    }

    void NativeWindow::Minimize()
    {
        if (Usable(handle)) glfwIconifyWindow(handle);
    }

    void NativeWindow::Maximize()
    {
        if (Usable(handle)) glfwMaximizeWindow(handle);
    }

    // Undoes either state: GLFW brings back a minimised or a maximised window with this one call.
    void NativeWindow::Restore()
    {
        if (Usable(handle)) glfwRestoreWindow(handle);
    }

    bool NativeWindow::IsMinimized() const
    {
        return Usable(handle) && glfwGetWindowAttrib(handle, GLFW_ICONIFIED) == GLFW_TRUE;
    }

    bool NativeWindow::IsMaximized() const
    {
        return Usable(handle) && glfwGetWindowAttrib(handle, GLFW_MAXIMIZED) == GLFW_TRUE;
    }

    void NativeWindow::Focus()
    {
        if (Usable(handle)) glfwFocusWindow(handle);
    }

    bool NativeWindow::IsFocused() const
    {
        return Usable(handle) && glfwGetWindowAttrib(handle, GLFW_FOCUSED) == GLFW_TRUE;
    }

    void NativeWindow::SetTitle(const std::string& newtitle)
    {
        // The copy is kept even without a usable handle; SetSamples gives it to the window it
        // creates.
        title = newtitle;
        if (Usable(handle)) glfwSetWindowTitle(handle, title.c_str());
    }

    // GLFW fixes the sample count when a window is created, so a change means building a second
    // window like the first and swapping the handles under this object. Pointers to the
    // NativeWindow stay valid, but a GLFWwindow pointer taken earlier does not. A negative count
    // is treated as 0, and an unchanged count succeeds without a rebuild.
    bool NativeWindow::SetSamples(int count)
    {
        count = std::max(0, count);
        if (foreign || !Usable(handle)) return false;
        if (count == samples) return true;

        GLFWmonitor* monitor = glfwGetWindowMonitor(handle);
        const bool visible = IsVisible();
        const bool focused = IsFocused();
        const bool iconified = IsMinimized();
        const bool maximized = IsMaximized();
        const int cursor = glfwGetInputMode(handle, GLFW_CURSOR);
        int x, y, width, height;
        // State is read while the old handle is still in place. The client size is needed for the
        // creation, the outer rectangle for placing the result.
        GetOuterRect(x, y, width, height);
        int clientwidth = 0, clientheight = 0;
        glfwGetWindowSize(handle, &clientwidth, &clientheight);

        SetCreationHints(false);
        glfwWindowHint(GLFW_DECORATED, glfwGetWindowAttrib(handle, GLFW_DECORATED));
        glfwWindowHint(GLFW_RESIZABLE, glfwGetWindowAttrib(handle, GLFW_RESIZABLE));
        glfwWindowHint(GLFW_SAMPLES, count);
        // As in CreateFullScreen, a replacement on a monitor leaves the refresh rate open.
        if (monitor) glfwWindowHint(GLFW_REFRESH_RATE, GLFW_DONT_CARE);
        GLFWwindow* share = WindowSystem::GetSharedContextWindow();
        GLFWwindow* replacement = glfwCreateWindow(std::max(1, clientwidth), std::max(1, clientheight),
                                                   title.c_str(), monitor, share);
        glfwDefaultWindowHints();
        // Nothing of this object has changed up to here, so on failure the old window simply
        // carries on.
        if (!replacement) return false;

        // The old window goes quiet before the new one can say anything.
        GLFWwindow* old = handle;
        glfwSetWindowUserPointer(old, nullptr);
        // Must come before the calls below: SetOuterRect and InstallCallbacks act on the current
        // handle.
        handle = replacement;
        samples = count;
        glfwSetWindowUserPointer(handle, this);
        // Size limits are stored in the GLFW window, so one set through LimitSize has to be given
        // to the new handle again.
        if (sizelimit < MaxSize)
            glfwSetWindowSizeLimits(handle, GLFW_DONT_CARE, GLFW_DONT_CARE, sizelimit, sizelimit);
        // In full screen the monitor decides the position and size, so only a windowed replacement
        // is placed.
        if (!monitor) SetOuterRect(x, y, width, height);
        glfwSetInputMode(handle, GLFW_CURSOR, cursor);
        InstallCallbacks();
        if (visible || monitor) glfwShowWindow(handle);
        if (maximized) glfwMaximizeWindow(handle);
        // Comes after maximising, so a window that had both states ends minimised.
        if (iconified) glfwIconifyWindow(handle);
        if (focused) glfwFocusWindow(handle);
        // The old window goes last, by the same route as in the destructor, so this method can
        // also run inside one of that window's callbacks.
        WindowSystem::DestroyWindowHandle(old);
        return true;
    }

    void NativeWindow::GetFrameExtents(int& left, int& top, int& right, int& bottom) const
    {
        left = top = right = bottom = 0;
        // A full-screen window has no frame, so the extents stay 0 and its outer and client
        // rectangles are the same.
        if (!Usable(handle) || glfwGetWindowMonitor(handle)) return;
        glfwGetWindowFrameSize(handle, &left, &top, &right, &bottom);
    }

    void NativeWindow::GetClientRect(int& x, int& y, int& width, int& height) const
    {
        x = y = width = height = 0;
        if (!Usable(handle)) return;
        // GLFW's position is that of the client area's upper left corner, not the frame's.
        glfwGetWindowPos(handle, &x, &y);
        glfwGetWindowSize(handle, &width, &height);
    }

    // Grows the client rectangle by the frame. With a client area of 800 by 600 at (100, 130) and
    // a frame of 8 left, 31 top, 8 right and 8 bottom, the result is 816 by 639 at (92, 99).
    void NativeWindow::GetOuterRect(int& x, int& y, int& width, int& height) const
    {
        int left, top, right, bottom;
        GetFrameExtents(left, top, right, bottom);
        GetClientRect(x, y, width, height);
        x -= left;
        y -= top;
        width += left + right;
        height += top + bottom;
    }

    void NativeWindow::SetOuterRect(int x, int y, int width, int height)
    {
        if (!Usable(handle)) return;
        int left, top, right, bottom;
        GetFrameExtents(left, top, right, bottom);
        // The reverse of GetOuterRect: 816 wide with 8 + 8 of frame asks for a client width of
        // 800. The inner clamp keeps extreme arguments from overflowing the subtraction; the outer
        // one catches a request smaller than the frame, where 10 - 16 = -6 becomes 1. The size
        // limit applies to the client area, so it is taken last.
        glfwSetWindowSize(handle, std::min(ClampSize(ClampSize(width) - left - right), sizelimit),
                          std::min(ClampSize(ClampSize(height) - top - bottom), sizelimit));
        // GLFW wants the client corner, so the frame's left and top are added. That can step past
        // MaxPosition again, hence the second clamp.
        glfwSetWindowPos(handle, ClampPosition(ClampPosition(x) + left), ClampPosition(ClampPosition(y) + top));
    }

    void NativeWindow::LimitSize(int limit)
    {
        // Remembered even when it can't be applied now, because SetOuterRect and SetSamples read
        // it later.
        sizelimit = ClampSize(limit);
        if (foreign || !Usable(handle)) return;
        glfwSetWindowSizeLimits(handle, GLFW_DONT_CARE, GLFW_DONT_CARE, sizelimit, sizelimit);
        int width = 0, height = 0;
        glfwGetWindowSize(handle, &width, &height);
        // A window already too large is shrunk here, each side on its own: 3000 by 500 under a
        // limit of 2048 becomes 2048 by 500. Full-screen windows are left alone, as resizing one
        // would ask for another display mode.
        if ((width > sizelimit || height > sizelimit) && !glfwGetWindowMonitor(handle))
            glfwSetWindowSize(handle, std::min(width, sizelimit), std::min(height, sizelimit));
    }

    // Serves windowed and full-screen windows alike: the first enter full screen, the others
    // change mode. Foreign windows are accepted too. False means that nothing was changed.
    bool NativeWindow::SetFullScreenMode(int width, int height)
    {
        if (!Usable(handle) || !WindowSystem::HasDisplayMode(width, height)) return false;
        GLFWmonitor* monitor = glfwGetPrimaryMonitor();
        if (!monitor) return false;
        glfwSetWindowMonitor(handle, monitor, 0, 0, width, height, GLFW_DONT_CARE);
        return true;
    }

    // The position is relative to the client area's upper left corner, and (0, 0) is also the
    // answer without a usable handle.
    void NativeWindow::GetCursorPosition(double& x, double& y) const
    {
        x = y = 0;
        if (Usable(handle)) glfwGetCursorPos(handle, &x, &y);
    }

    void NativeWindow::SetCursorPosition(double x, double y)
    {
        // GLFW moves the cursor only for a window that has the input focus; for others the call
        // has no effect.
        if (Usable(handle)) glfwSetCursorPos(handle, ClampCoordinate(x), ClampCoordinate(y));
    }
}
