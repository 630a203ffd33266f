#include "platform/XErrorTrap.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <cstdio>

// The extension writers' interface of Xlib (declared in Xlibint.h, whose
// macros would clash with C++ code).
extern "C" Bool (*XESetWireToError(Display* display, int code, Bool (*converter)(Display*, XErrorEvent*, xError*)))(
    Display*, XErrorEvent*, xError*);

namespace Quorvane
{
    namespace
    {
        using Converter = Bool (*)(Display*, XErrorEvent*, xError*);

        constexpr int CodeCount = 256;

        struct TrapState
        {
            // What XSetErrorHandler(null) installs: the handler that exits.
            XErrorHandler xlibdefault = nullptr;
            // The converters found in place when the trap was armed, called
            // before its own. A new connection has only its own in place,
            // so arming it replaces every entry.
            Converter chained[CodeCount] = {};
            unsigned long count = 0;
            char last[256] = {};
        };

        TrapState& State()
        {
            // Leaked on purpose: errors may still arrive while static objects
            // are being destroyed.
            static TrapState* state = new TrapState();
            return *state;
        }

        // The handler in force whenever Xlib's default would have been. It
        // runs inside Xlib's reading of the connection: it only records (no
        // requests, no engine callbacks that might throw through Xlib).
        int Record(Display* display, XErrorEvent* event)
        {
            TrapState& state = State();
            ++state.count;
            char text[160] = {};
            XGetErrorText(display, event->error_code, text, sizeof(text));
            std::snprintf(state.last, sizeof(state.last), "%s, request %u.%u", text,
                          static_cast<unsigned>(event->request_code), static_cast<unsigned>(event->minor_code));
            return 0;
        }

        Bool Convert(Display* display, XErrorEvent* event, xError* wire)
        {
            TrapState& state = State();
            Converter chained = state.chained[wire->errorCode];
            if (chained && !chained(display, event, wire)) return False;
            // Xlib calls the process-wide handler next: never its default.
            const XErrorHandler current = XSetErrorHandler(&Record);
            if (current != &Record && current != state.xlibdefault) XSetErrorHandler(current);
            return True;
        }
    }

    void XErrorTrap::Arm(_XDisplay* display)
    {
        if (!display) return;
        TrapState& state = State();
        const XErrorHandler previous = XSetErrorHandler(nullptr);
        state.xlibdefault = XSetErrorHandler(previous);
        for (int code = 1; code < CodeCount; ++code)
        {
            const Converter found = XESetWireToError(display, code, &Convert);
            if (found != &Convert) state.chained[code] = found;
        }
        if (previous == state.xlibdefault) XSetErrorHandler(&Record);
    }

    unsigned long XErrorTrap::Count() { return State().count; }

    std::string XErrorTrap::GetLast() { return State().last; }
}
