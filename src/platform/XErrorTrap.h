#pragma once

#include <string>

struct _XDisplay;

namespace Quorvane
{
    // Keeps X protocol errors from ending the process. Xlib hands an error
    // the server reports to the process-wide error handler, and its default
    // handler prints the error and exits. The window system library installs
    // a handler of its own around some requests and, when it is done, puts
    // back Xlib's default (not the handler that was there before), so a
    // handler installed once at start-up would not stay in force.
    //
    // The trap therefore sits one step earlier: on the display connection it
    // converts every error before the handler sees it, and whenever the
    // handler in force then is Xlib's default it puts its own recording
    // handler in its place. A handler someone else has installed meanwhile
    // (the window system's, the GL driver's) still gets the errors it is
    // waiting for.
    class XErrorTrap
    {
    public:
        // Arms the trap on a display connection: again after the connection
        // was opened anew, and after extensions may have registered their own
        // error converters (a converter found in place is still called
        // first). Null does nothing.
        static void Arm(_XDisplay* display);

        // Errors the trap recorded (those no other handler claimed) since
        // the process started.
        static unsigned long Count();
        // The last recorded error as Xlib describes it, with the numbers of
        // the failed request: "BadValue (integer parameter out of range for
        // operation), request 12.0". Empty before the first.
        static std::string GetLast();
    };
}
