/*
 * Queues events first in, first out, and reports each one as it is emitted. Emit stores a copy,
 * then hands the original to the script dispatch for three ids and to the event callback for any
 * id. Get later takes the copies from the front.
 */
#include "foundation/Event.h"

#include "foundation/Debug.h"
#include "foundation/System.h"

#include <climits>
#include <cmath>
#include <deque>

namespace Quorvane
{
    namespace
    {
        // Deliberately leaked: events may still be emitted or polled while
        // static objects are being destroyed at exit.
        std::deque<Event>& Queue()
        {
            static auto* queue = new std::deque<Event>;
            return *queue;
        }

        Event::ScriptDispatch& Dispatch()
        {
            static Event::ScriptDispatch dispatch = nullptr;
            return dispatch;
        }

        // Truncation toward zero, kept inside int (NaN reads as 0).
        int Truncate(float value)
        {
            // NaN is tested first because it fails both range checks, and converting it to int is
            // undefined.
            if (std::isnan(value)) return 0;
            // 2147483648.0f is 2^31, which a float holds exactly, unlike INT_MAX. So 3e9 gives
            // INT_MAX, while -3.7 passes both checks and gives -3.
            if (value >= 2147483648.0f) return INT_MAX;
            if (value <= -2147483648.0f) return INT_MIN;
            return static_cast<int>(value);
        }
    }

    Event::Event(int id, Object* source, int data, float x, float y, float z)
        : id(id), source(source), data(data), x(Truncate(x)), y(Truncate(y)), z(Truncate(z))
    {
    }

    Event::Event(const Event& other)
        : Object(other), id(other.id), source(other.source), data(other.data), x(other.x), y(other.y), z(other.z)
    {
    }

    Event& Event::operator=(const Event& other)
    {
        Object::operator=(other);
        id = other.id;
        source = other.source;
        data = other.data;
        x = other.x;
        y = other.y;
        z = other.z;
        return *this;
    }

    std::string Event::GetClassName() { return "Event"; }

    std::string Event::Debug()
    {
        return "{id=" + std::to_string(id) + ",source=" + GetAddress(source) + ",data=" + std::to_string(data) +
               ",x=" + std::to_string(x) + ",y=" + std::to_string(y) + ",z=" + std::to_string(z) + "}";
    }

    void Event::Emit()
    {
        // Room is made before the push, so a full queue loses its oldest event, not the new one.
        std::deque<Event>& queue = Queue();
        while (static_cast<int>(queue.size()) >= QueueCapacity) queue.pop_front();
        // Queued before the handlers run, so a handler can already poll this event; what it
        // changes in the original does not reach the copy.
        queue.push_back(*this);

        if (ScriptDispatch dispatch = Dispatch())
        {
            if (id == KeyDown || id == KeyUp || id == MouseMove) dispatch(this);
        }

        if (HookFunction callback = System::GetCallback(System::EventCallback))
            FromHookFunction<void (*)(Event*)>(callback)(this);
    }

    bool Event::Peek() { return !Queue().empty(); }

    Event Event::Get()
    {
        std::deque<Event>& queue = Queue();
        // Error does not return, so front() is never called on an empty queue, which would be
        // undefined.
        if (queue.empty()) Debug::Error("Event queue error.");
        Event event(queue.front());
        queue.pop_front();
        return event;
    }

    void Event::Flush() { Queue().clear(); }

    int Event::CountQueued() { return static_cast<int>(Queue().size()); }

    void Event::SetScriptDispatch(ScriptDispatch dispatch) { Dispatch() = dispatch; }
}
