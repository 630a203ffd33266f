#pragma once

struct _XDisplay;

namespace Quorvane
{
    // The events Xlib has read from the display connection and keeps until
    // the window system's pump takes them. A game that never pumps (it
    // queries no input) would keep every event of every window it ever made
    // there: the events of a window that is gone are dropped when it goes.
    class XEventQueue
    {
    public:
        // Waits until the server has answered every request sent so far (the
        // destruction of the window included), then removes every queued
        // core event of that window, unread. Events of other windows, and
        // extension events, stay queued in their order. A null display or
        // window does nothing.
        static void DropWindowEvents(_XDisplay* display, unsigned long window);
    };
}
