/*
 * Turns platform window messages into per-window state and engine events, and lets game code poll
 * that state. Create and CreateFromHandle enter a window in a registry keyed by its platform
 * window; the message handlers look it up there and call the static On functions, which update
 * flags where needed and then emit an event. The key, button, close and focus queries call
 * ProcessMessages first, which pumps unless the window is foreign. The registry, the current
 * window and the full-screen owner are shared by all windows, and the destructor takes a window
 * out of all three.
 */
#include "graphics/Window.h"

#include "foundation/Event.h"
#include "foundation/String.h"
#include "graphics/Context.h"
#include "platform/NativeWindow.h"
#include "platform/WindowMessages.h"
#include "platform/WindowSystem.h"
#include "scripting/Interpreter.h"

#include <cmath>
#include <map>

namespace Quorvane
{
    namespace
    {
        // One instance serves every window. Its Window pointers own nothing, so a window must
        // leave each of them before it is gone.
        struct WindowState
        {
            bool procedureinstalled = false;
            // Platform window to engine window, for the window procedure.
            std::map<NativeWindow*, Window*> registry;
            // The window activated or focused last. Losing the focus does not clear it; only the
            // destruction of that window makes it null.
            Window* current = nullptr;
            // The full-screen window that holds a changed display mode.
            Window* fullscreenowner = nullptr;
        };

        WindowState& GetState()
        {
            // Leaked on purpose: windows may be destroyed during exit.
            static WindowState* state = new WindowState();
            return *state;
        }

        // Guards the indexing of keydown and keyhit, both for codes from game code and for codes
        // that arrive in messages.
        bool ValidKey(int key)
        {
            return key >= 0 && key < Window::KeyCount;
        }

        bool ValidButton(int button)
        {
            return button >= 0 && button < Window::MouseButtonCount;
        }

        // Data carries a key or button code, x and y a position or a size; the third coordinate is
        // 0.
        void EmitEvent(int id, Window* source, int data = 0, int x = 0, int y = 0)
        {
            Event event(id, source, data, static_cast<float>(x), static_cast<float>(y), 0.0f);
            event.Emit();
        }

        // The registered, engine-made window of a native window: messages of
        // unknown or foreign windows are left to the window system.
        Window* Lookup(NativeWindow* native)
        {
            if (!native) return nullptr;
            auto& registry = GetState().registry;
            auto found = registry.find(native);
            // Windows wrapped by CreateFromHandle are registered too, so the foreign flag has to
            // be tested as well as the presence of an entry.
            if (found == registry.end() || found->second->IsForeign()) return nullptr;
            return found->second;
        }

        // This handler and those below only translate the platform window to its engine window; a
        // message that finds none is dropped.
        void ProcClose(NativeWindow* native)
        {
            if (Window* window = Lookup(native)) Window::OnClose(window);
        }

        void ProcMove(NativeWindow* native, int x, int y)
        {
            if (Window* window = Lookup(native)) Window::OnMove(window, x, y);
        }

        void ProcSize(NativeWindow* native, int state, int width, int height)
        {
            if (Window* window = Lookup(native)) Window::OnSize(window, state, width, height);
        }

        void ProcFocus(NativeWindow* native, bool gained)
        {
            Window* window = Lookup(native);
            if (!window) return;
            if (gained)
                Window::OnSetFocus(window);
            else
                Window::OnKillFocus(window);
        }

        void ProcKeyDown(NativeWindow* native, int key)
        {
            if (Window* window = Lookup(native)) Window::OnKeyDown(window, key);
        }

        void ProcKeyUp(NativeWindow* native, int key)
        {
            if (Window* window = Lookup(native)) Window::OnKeyUp(window, key);
        }

        void ProcMouseMove(NativeWindow* native, int x, int y)
        {
            if (Window* window = Lookup(native)) Window::OnMouseMove(window, x, y);
        }

        void ProcMouseDown(NativeWindow* native, int button)
        {
            if (Window* window = Lookup(native)) Window::OnMouseDown(window, button);
        }

        void ProcMouseUp(NativeWindow* native, int button)
        {
            if (Window* window = Lookup(native)) Window::OnMouseUp(window, button);
        }
    }

    // Does its work once, on the first window made. The table is static because its address is
    // handed over and must stay valid after the return.
    void Window::InstallWindowProcedure()
    {
        WindowState& state = GetState();
        if (state.procedureinstalled) return;
        static WindowMessages messages;
        messages.close = &ProcClose;
        messages.move = &ProcMove;
        messages.size = &ProcSize;
        messages.focus = &ProcFocus;
        messages.keydown = &ProcKeyDown;
        messages.keyup = &ProcKeyUp;
        messages.mousemove = &ProcMouseMove;
        messages.mousedown = &ProcMouseDown;
        messages.mouseup = &ProcMouseUp;
        NativeWindow::SetMessageHandlers(&messages);
        state.procedureinstalled = true;
    }

    // Runs before Create makes the platform window, so the handlers are in place for that window's
    // first messages.
    Window::Window()
    {
        InstallWindowProcedure();
        for (int i = 0; i < KeyCount; ++i) keydown[i] = keyhit[i] = false;
        for (int i = 0; i < MouseButtonCount; ++i) mousedown[i] = mousehit[i] = false;
    }

    // Takes the window apart from the inside out: the context goes first, while the platform
    // window still exists, then the shared state lets go of the window.
    Window::~Window() noexcept(false)
    {
        WindowState& state = GetState();
        if (context)
        {
            Context* owned = context;
            // Cleared before the delete, so that nothing reached from the context's destructor
            // finds a half-destroyed context here.
            context = nullptr;
            delete owned;
        }
        // Destroying the platform window gives the desktop its mode back.
        if (state.fullscreenowner == this) state.fullscreenowner = nullptr;
        if (native)
        {
            // Leaves the registry before the platform window is deleted: a message sent during its
            // destruction then finds no engine window in Lookup.
            state.registry.erase(native);
            delete native;
            native = nullptr;
        }
        if (state.current == this) state.current = nullptr;
    }

    std::string Window::GetClassName()
    {
        return "Window";
    }

    // The shape is client position followed by outer size, for example
    // {title="Game",shape=_{0,0,800,600}}.
    std::string Window::Debug()
    {
        return "{title=\"" + title + "\",shape=_{" + String::FormatInt(GetClientX()) + "," + String::FormatInt(GetClientY()) + "," +
               String::FormatInt(GetWidth()) + "," + String::FormatInt(GetHeight()) + "}}";
    }

    GLFWwindow* Window::GetHandle() const
    {
        return native ? native->GetHandle() : nullptr;
    }

    bool Window::IsFullScreenOwner() const
    {
        return GetState().fullscreenowner == this;
    }

    // Works out the placement from its arguments without making a window. The caller supplies the
    // screen size, which matters only with the Center style.
    Window::Placement Window::ComputePlacement(int x, int y, int width, int height, int style, int screenwidth,
                                               int screenheight)
    {
        Placement placement;
        placement.width = width;
        placement.height = height;
        if (style & FullScreen)
        {
            // Full screen overrides the other styles, even Hidden. The size is returned unclamped
            // because it names a display mode, and the place stays at its default.
            placement.fullscreen = true;
            placement.visible = true;
            return placement;
        }
        // Sizes and places the window system cannot take are clamped to its
        // bounds first: the centred place is that of the window it makes.
        placement.width = NativeWindow::ClampSize(width);
        placement.height = NativeWindow::ClampSize(height);
        if (style & Center)
        {
            // An 800 x 600 window on a 1920 x 1080 screen goes to (560, 240). A window wider than
            // the screen gets a negative x: 1280 on 1024 gives -128, before the position is
            // clamped.
            x = (screenwidth - placement.width) / 2;
            y = (screenheight - placement.height) / 2;
        }
        placement.x = NativeWindow::ClampPosition(x);
        placement.y = NativeWindow::ClampPosition(y);
        placement.titlebar = (style & Titlebar) != 0;
        placement.resizable = (style & Resizable) != 0;
        placement.visible = (style & Hidden) == 0;
        return placement;
    }

    // Null when the window system does not start or the platform window cannot be made. A visible
    // window is activated and so becomes the current one.
    Window* Window::Create(const std::string& title, int x, int y, int width, int height, int style)
    {
        if (!WindowSystem::Startup()) return nullptr;
        // The script debugger brings the game back to the front when it lets
        // execution continue.
        Interpreter::SetActivateFunction(&Window::BringCurrentToFront);
        int screenwidth = 0, screenheight = 0;
        // Without Center the zeros are passed on, and ComputePlacement does not read them.
        if (style & Center) WindowSystem::GetDesktopSize(screenwidth, screenheight);
        const Placement placement = ComputePlacement(x, y, width, height, style, screenwidth, screenheight);

        Window* window = new Window();
        window->title = title;
        window->style = style;
        if (placement.fullscreen)
        {
            // Kept so that OnSetFocus can set the same mode again after the window has lost it.
            window->displaywidth = width;
            window->displayheight = height;
            // The platform window tests the mode before it switches.
            window->native = NativeWindow::CreateFullScreen(title, width, height);
        }
        else
        {
            window->native = NativeWindow::Create(title, placement.x, placement.y, placement.width, placement.height,
                                                  placement.titlebar, placement.resizable, placement.visible);
        }
        if (!window->native)
        {
            // Nothing has been registered yet and native is null, so only the engine object has to
            // go.
            window->Release();
            return nullptr;
        }

        WindowState& state = GetState();
        // Ownership and registry entry come before Activate: a focus message it causes must find
        // the window, and OnSetFocus must see that the mode is already held, or it would set it a
        // second time.
        if (placement.fullscreen) state.fullscreenowner = window;
        state.registry[window->native] = window;
        // A hidden window does not become current here; that waits for Activate or a focus
        // message.
        if (placement.visible) window->Activate();
        return window;
    }

    Window* Window::GetCurrent()
    {
        return GetState().current;
    }

    // Wraps a window made elsewhere. Lookup skips foreign windows, so messages do not change its
    // key, button or close flags, and it does not become current here. A null handle gives null.
    Window* Window::CreateFromHandle(GLFWwindow* handle)
    {
        if (!handle) return nullptr;
        Window* window = new Window();
        window->foreign = true;
        window->native = NativeWindow::Wrap(handle);
        GetState().registry[window->native] = window;
        return window;
    }

    void Window::BringCurrentToFront()
    {
        if (Window* window = GetCurrent()) window->Activate();
    }

    // A foreign window leaves pumping to its maker. The pump is not limited to this window, so one
    // call can change the state of other windows and run event callbacks.
    void Window::ProcessMessages()
    {
        if (foreign) return;
        WindowSystem::PumpMessages();
    }

    void Window::Show()
    {
        if (native) native->Show();
    }

    void Window::Hide()
    {
        if (native) native->Hide();
    }

    int Window::GetClientX()
    {
        return 0;
    }

    int Window::GetClientY()
    {
        return 0;
    }

    // The outer size, frame included, unlike GetClientWidth; 0 without a platform window.
    int Window::GetWidth()
    {
        int x = 0, y = 0, width = 0, height = 0;
        if (native) native->GetOuterRect(x, y, width, height);
        return width;
    }

    int Window::GetHeight()
    {
        int x = 0, y = 0, width = 0, height = 0;
        if (native) native->GetOuterRect(x, y, width, height);
        return height;
    }

    int Window::GetClientWidth()
    {
        int x = 0, y = 0, width = 0, height = 0;
        if (native) native->GetClientRect(x, y, width, height);
        return width;
    }

    int Window::GetClientHeight()
    {
        int x = 0, y = 0, width = 0, height = 0;
        if (native) native->GetClientRect(x, y, width, height);
        return height;
    }

    // A windowed window is moved, sized and restored. A full-screen one ignores x and y and
    // changes its display mode instead.
    void Window::SetLayout(int x, int y, int width, int height)
    {
        if (!(style & FullScreen))
        {
            if (native) native->SetOuterRect(x, y, width, height);
            Restore();
            return;
        }
        // An unsupported mode is refused before anything changes, so the stored size stays one
        // that can be set again.
        if (!WindowSystem::HasDisplayMode(width, height)) return;
        displaywidth = width;
        displayheight = height;
        if (native) native->Restore();
        // Without ownership only the stored size changes; the focus requested below then leads to
        // OnSetFocus, which sets the mode.
        if (IsFullScreenOwner() && native) native->SetFullScreenMode(width, height);
        if (native && !native->IsFocused()) native->Focus();
    }

    void Window::Minimize()
    {
        if (native) native->Minimize();
        // The flags are set at once, without waiting for the size message, and are kept from both
        // being true.
        minimized = true;
        maximized = false;
    }

    void Window::Maximize()
    {
        if (native) native->Maximize();
        maximized = true;
        minimized = false;
    }

    // Also asks for the focus, which Minimize and Maximize do not.
    void Window::Restore()
    {
        if (native) native->Restore();
        minimized = false;
        maximized = false;
        if (native && !native->IsFocused()) native->Focus();
    }

    bool Window::Minimized()
    {
        ProcessMessages();
        return minimized;
    }

    bool Window::Maximized()
    {
        ProcessMessages();
        return maximized;
    }

    // Reports and clears the request, so several close requests between two calls give true once.
    bool Window::Closed()
    {
        ProcessMessages();
        if (!closed) return false;
        closed = false;
        return true;
    }

    bool Window::Active()
    {
        ProcessMessages();
        return native && native->IsFocused();
    }

    // Makes this the current window even if the focus is not granted or there is no platform
    // window.
    void Window::Activate()
    {
        // Asking for the focus the window already has would only echo focus
        // messages back.
        if (native && !native->IsFocused()) native->Focus();
        GetState().current = this;
    }

    // Whether the key is held now. A key pressed and released between two calls is missed here but
    // still reported by KeyHit.
    bool Window::KeyDown(int key)
    {
        ProcessMessages();
        if (!ValidKey(key)) return false;
        return keydown[key];
    }

    // True once per press: reporting the hit clears it. Presses that pile up between two calls
    // count as one, and an invalid key gives false.
    bool Window::KeyHit(int key)
    {
        ProcessMessages();
        if (!ValidKey(key) || !keyhit[key]) return false;
        keyhit[key] = false;
        return true;
    }

    // Drops unreported hits as well. A key still held reads as up until its next key-down message,
    // which then counts as a new hit.
    void Window::FlushKeys()
    {
        for (int i = 0; i < KeyCount; ++i) keydown[i] = keyhit[i] = false;
    }

    void Window::HideMouse()
    {
        WindowSystem::ShowCursor(false);
    }

    void Window::ShowMouse()
    {
        WindowSystem::ShowCursor(true);
    }

    void Window::SetMousePosition(float x, float y, float z)
    {
        (void)z;
        SetMousePosition(x, y);
    }

    // Fractions are cut towards zero: 10.9 becomes 10 and -10.9 becomes -10.
    void Window::SetMousePosition(float x, float y)
    {
        // Whole pixels; the platform window bounds what is no screen place.
        if (native) native->SetCursorPosition(std::trunc(x), std::trunc(y));
    }

    Vec3 Window::GetMousePosition()
    {
        return Vec3(static_cast<float>(MouseX()), static_cast<float>(MouseY()), 0.0f);
    }

    bool Window::MouseDown(int button)
    {
        ProcessMessages();
        if (!ValidButton(button)) return false;
        return mousedown[button];
    }

    // Works like KeyHit: the flag outlives the release of the button and is cleared by the call
    // that reports it.
    bool Window::MouseHit(int button)
    {
        ProcessMessages();
        if (!ValidButton(button) || !mousehit[button]) return false;
        mousehit[button] = false;
        return true;
    }

    int Window::MouseX()
    {
        double x = 0, y = 0;
        if (native) native->GetCursorPosition(x, y);
        // Floor keeps a cursor just left of the origin negative: -0.25 gives -1, where the cast
        // alone would give 0.
        return static_cast<int>(std::floor(x));
    }

    int Window::MouseY()
    {
        double x = 0, y = 0;
        if (native) native->GetCursorPosition(x, y);
        return static_cast<int>(std::floor(y));
    }

    int Window::MouseZ()
    {
        return 0;
    }

    void Window::FlushMouse()
    {
        for (int i = 0; i < MouseButtonCount; ++i) mousedown[i] = mousehit[i] = false;
    }

    // Touch input is not tracked: this and the two methods below give fixed answers for every
    // index.
    Vec2 Window::GetTouchPosition(int index)
    {
        (void)index;
        return Vec2(0.0f, 0.0f);
    }

    bool Window::TouchDown(int index)
    {
        (void)index;
        return false;
    }

    bool Window::TouchHit(int index)
    {
        (void)index;
        return false;
    }

    // The window procedure.

    void Window::OnClose(Window* window)
    {
        // A close request only raises the flag; the game decides.
        window->closed = true;
        EmitEvent(Event::WindowClose, window);
    }

    // No position is stored; the event alone carries it.
    void Window::OnMove(Window* window, int x, int y)
    {
        EmitEvent(Event::WindowMove, window, 0, x, y);
    }

    void Window::OnSize(Window* window, int state, int width, int height)
    {
        // State 0 clears both flags, 1 means minimised and 2 maximised. Another value keeps the
        // flags, but the size event is sent in every case.
        switch (state)
        {
        case 0:
            window->minimized = false;
            window->maximized = false;
            break;
        case 1:
            window->minimized = true;
            window->maximized = false;
            // A minimised full-screen window has given the desktop its mode
            // back (the window system does so when it iconifies).
            if ((window->style & FullScreen) && window->IsFullScreenOwner()) GetState().fullscreenowner = nullptr;
            break;
        case 2:
            window->minimized = false;
            window->maximized = true;
            break;
        default:
            break;
        }
        EmitEvent(Event::WindowSize, window, 0, width, height);
    }

    void Window::OnSetFocus(Window* window)
    {
        WindowState& state = GetState();
        // A full-screen window that gave up its mode takes it back with the focus. If the switch
        // fails it stays without ownership, so the next focus message tries again.
        if ((window->style & FullScreen) && !window->IsFullScreenOwner() && window->native)
        {
            // The stored size is 0 when none was recorded; the present outer size then stands in
            // for it.
            const int width = window->displaywidth > 0 ? window->displaywidth : window->GetWidth();
            const int height = window->displayheight > 0 ? window->displayheight : window->GetHeight();
            if (window->native->SetFullScreenMode(width, height)) state.fullscreenowner = window;
        }
        // The message says the window has the focus: it becomes current
        // without asking for the focus again. By the time a focus message is
        // read the focus may have moved on (to a window shown or focused
        // since), and asking for it back from every stale message makes two
        // windows hand the focus to each other for ever.
        state.current = window;
        EmitEvent(Event::WindowActivate, window);
    }

    void Window::OnKillFocus(Window* window)
    {
        // Keys held while the focus moves away never see their release.
        window->FlushKeys();
        window->FlushMouse();
        // A full-screen window must not keep its display mode while another window has the focus.
        // Giving up ownership is what makes OnSetFocus set the mode again later.
        if ((window->style & FullScreen) && window->IsFullScreenOwner())
        {
            window->Minimize();
            GetState().fullscreenowner = nullptr;
        }
        EmitEvent(Event::WindowDeactivate, window);
    }

    void Window::OnKeyDown(Window* window, int key)
    {
        // A key-down message for a key already held is a repeat: it gives neither a new hit nor
        // another event.
        if (!ValidKey(key) || window->keydown[key]) return;
        window->keydown[key] = true;
        window->keyhit[key] = true;
        EmitEvent(Event::KeyDown, window, key);
    }

    // The event is sent even if the key was not marked as held, for example after FlushKeys.
    void Window::OnKeyUp(Window* window, int key)
    {
        if (!ValidKey(key)) return;
        // The hit flag stays until KeyHit reports it.
        window->keydown[key] = false;
        EmitEvent(Event::KeyUp, window, key);
    }

    void Window::OnMouseMove(Window* window, int x, int y)
    {
        EmitEvent(Event::MouseMove, window, 0, x, y);
    }

    // Unlike OnKeyDown this has no test for a button already held, so each message for a valid
    // button sets the hit flag and sends an event.
    void Window::OnMouseDown(Window* window, int button)
    {
        if (!ValidButton(button)) return;
        window->mousedown[button] = true;
        window->mousehit[button] = true;
        // A click gives the window the keyboard focus. This comes before the
        // event: an event callback may delete the window.
        if (window->native && !window->native->IsFocused()) window->native->Focus();
        EmitEvent(Event::MouseDown, window, button);
    }

    void Window::OnMouseUp(Window* window, int button)
    {
        if (!ValidButton(button)) return;
        // Only the held state ends here; mousehit remains for MouseHit to report.
        window->mousedown[button] = false;
        EmitEvent(Event::MouseUp, window, button);
    }
}
