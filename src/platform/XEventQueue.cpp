#include "platform/XEventQueue.h"

#include <X11/Xlib.h>

namespace Quorvane
{
    namespace
    {
        // Runs inside Xlib with the display locked: it only compares.
        Bool IsEventOf(Display*, XEvent* event, XPointer window)
        {
            // Only core events carry their window there: extension events
            // (generic ones included) have other fields in its place.
            if (event->type >= LASTEvent || event->type == GenericEvent) return False;
            return event->xany.window == *reinterpret_cast<const ::Window*>(window) ? True : False;
        }
    }

    void XEventQueue::DropWindowEvents(_XDisplay* display, unsigned long window)
    {
        if (!display || !window) return;
        XSync(display, False);
        ::Window target = window;
        XEvent event;
        while (XCheckIfEvent(display, &event, &IsEventOf, reinterpret_cast<XPointer>(&target)))
        {
        }
    }
}
