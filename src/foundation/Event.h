#pragma once

#include "foundation/Object.h"

#include <string>

namespace Quorvane
{
    // A record of something that happened to the window or the input devices.
    // Emit() queues a copy (at most 100, oldest dropped), forwards key and
    // mouse-move events to scripts, and passes the event to the event callback.
    class Event : public Object
    {
    public:
        static constexpr int TouchDown = 1;
        static constexpr int TouchMove = 2;
        static constexpr int TouchUp = 3;
        static constexpr int WindowClose = 4;
        static constexpr int WindowSize = 5;
        static constexpr int WindowActivate = 6;
        static constexpr int WindowDeactivate = 7;
        static constexpr int KeyDown = 8;
        static constexpr int KeyUp = 9;
        static constexpr int MouseDown = 10;
        static constexpr int MouseUp = 11;
        static constexpr int MouseMove = 12;
        static constexpr int WindowMove = 13;

        static constexpr int QueueCapacity = 100;

        // Coordinates are truncated toward zero.
        Event(int id = 0, Object* source = nullptr, int data = 0, float x = 0, float y = 0, float z = 0);
        Event(const Event& other);
        Event& operator=(const Event& other);

        std::string GetClassName() override;
        std::string Debug() override;

        void Emit();

        static bool Peek();
        // Removes and returns the oldest queued event; "Event queue error."
        // when the queue is empty.
        static Event Get();
        static void Flush();
        static int CountQueued();

        // The scene graph installs this when the first world is made, to
        // forward key and mouse-move events to the script components of the
        // current world's entities. Emit calls it only for KeyDown, KeyUp and
        // MouseMove events, after the event is queued and before the event
        // callback; null removes it.
        using ScriptDispatch = void (*)(Event* event);
        static void SetScriptDispatch(ScriptDispatch dispatch);

        int id = 0;
        Object* source = nullptr;
        int data = 0;
        int x = 0;
        int y = 0;
        int z = 0;
    };
}
