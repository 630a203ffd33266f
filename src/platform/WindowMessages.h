#pragma once

namespace Quorvane
{
    class NativeWindow;

    // The messages the window system delivers to a native window, one plain
    // function per kind. The window layer installs one table for every
    // window it creates (NativeWindow::SetMessageHandlers); the functions run
    // on the main thread while WindowSystem::PumpMessages is working.
    //
    // Key codes are already Windows virtual-key codes (1 to 255) and mouse
    // buttons the engine's numbers (1 left, 2 right, 3 middle, 4 second
    // extended, 5 first extended); keys and buttons without an engine number
    // are not delivered. Positions are signed client or screen pixels.
    struct WindowMessages
    {
        // The user asked to close the window (close box, window manager).
        void (*close)(NativeWindow* window) = nullptr;
        // The client area moved; x and y are its top-left corner on the screen.
        void (*move)(NativeWindow* window, int x, int y) = nullptr;
        // The client area changed size or state: state 0 restored, 1
        // minimised, 2 maximised; width and height are the client size.
        void (*size)(NativeWindow* window, int state, int width, int height) = nullptr;
        // The window gained (true) or lost (false) the keyboard focus.
        void (*focus)(NativeWindow* window, bool gained) = nullptr;
        // A key went down; auto-repeat delivers further keydown messages.
        void (*keydown)(NativeWindow* window, int key) = nullptr;
        void (*keyup)(NativeWindow* window, int key) = nullptr;
        // The cursor moved over the client area (client coordinates).
        void (*mousemove)(NativeWindow* window, int x, int y) = nullptr;
        void (*mousedown)(NativeWindow* window, int button) = nullptr;
        void (*mouseup)(NativeWindow* window, int button) = nullptr;
    };
}
