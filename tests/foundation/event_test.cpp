/*
 * Checks the event queue and the way Emit delivers an event. Emit stores a copy in a bounded
 * static queue, offers certain kinds to the script dispatch and then calls the event callback, all
 * before it returns. Get takes copies out oldest first, and Peek or CountQueued tells whether
 * there is anything to take. Queue, dispatch and callback are shared by the whole process, so the
 * fixture resets them around each of its tests.
 */
#include "foundation/Event.h"
#include "foundation/RuntimeError.h"
#include "foundation/System.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

using namespace Quorvane;

namespace
{
    // Records script and callback deliveries in one list, so their relative order can be compared.
    std::vector<std::string> calls;
    Event* lastCallbackEvent = nullptr;

    void Dispatch(Event* e) { calls.push_back("script " + std::to_string(e->id) + " " + std::to_string(e->data)); }
    void Callback(Event* e)
    {
        lastCallbackEvent = e;
        calls.push_back("callback " + std::to_string(e->id));
    }

    class EventQueue : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            Event::Flush();
            calls.clear();
            lastCallbackEvent = nullptr;
        }
        void TearDown() override
        {
            Event::Flush();
            Event::SetScriptDispatch(nullptr);
            System::SetCallback(System::EventCallback, HookFunction(nullptr));
        }
    };
}

TEST_F(EventQueue, KeepsTheNewestHundredInOrder)
{
    // With room for 100, emitting 1 to 150 pushes out the oldest 50, so the first Get returns 51
    // and the last 150.
    for (int i = 1; i <= 150; ++i) Event(Event::KeyDown, nullptr, i).Emit();
    EXPECT_TRUE(Event::Peek());
    EXPECT_EQ(Event::CountQueued(), Event::QueueCapacity);
    for (int i = 51; i <= 150; ++i)
    {
        Event e = Event::Get();
        ASSERT_EQ(e.data, i);
        EXPECT_EQ(e.id, Event::KeyDown);
    }
    EXPECT_FALSE(Event::Peek());
}

TEST_F(EventQueue, GetOnAnEmptyQueueIsAnError)
{
    Event(Event::MouseDown, nullptr, 1).Emit();
    Event(Event::MouseUp, nullptr, 1).Emit();
    // Flush drops both waiting events, so the Get below meets an empty queue and must throw rather
    // than return a blank event.
    Event::Flush();
    EXPECT_FALSE(Event::Peek());
    try
    {
        Event::Get();
        FAIL() << "no error";
    }
    catch (const RuntimeError& e)
    {
        EXPECT_STREQ(e.what(), "Error: Event queue error.");
    }
}

TEST_F(EventQueue, QueuedEventIsACopy)
{
    Object source;
    Event e(Event::WindowSize, &source, 0, 640, 480);
    e.Emit();
    // Changing the original after Emit must not reach the queue, so x is still 640 below.
    e.x = 1;
    Event got = Event::Get();
    EXPECT_EQ(got.x, 640);
    EXPECT_EQ(got.y, 480);
    EXPECT_EQ(got.source, &source);
    EXPECT_EQ(got.GetClassName(), "Event");
}

TEST(Event, CoordinatesAreTruncatedTowardZero)
{
    struct Case
    {
        float in;
        int out;
    } cases[] = {
        {2.7f, 2}, {-2.7f, -2}, {0.999f, 0}, {-0.5f, 0}, {1e20f, INT_MAX}, {-1e20f, INT_MIN}, {NAN, 0},
    };
    // A plain cast of NaN or of a float beyond the int range is undefined in C++, so the
    // constructor has to clamp: 1e20 gives INT_MAX and NaN gives 0.
    for (const Case& c : cases)
    {
        Event e(Event::MouseMove, nullptr, 0, c.in, c.in, c.in);
        EXPECT_EQ(e.x, c.out) << c.in;
        EXPECT_EQ(e.y, c.out) << c.in;
        EXPECT_EQ(e.z, c.out) << c.in;
    }
}

TEST(Event, DebugText)
{
    // A null source prints as eight zero digits, and 1.5 appears as 1 because the constructor has
    // already truncated it.
    EXPECT_EQ(Event(Event::KeyDown, nullptr, 65, 1.5f, -2, 3).Debug(), "{id=8,source=0x00000000,data=65,x=1,y=-2,z=3}");
    Object source;
    Event e(Event::WindowMove, &source, 0, 10, 20);
    EXPECT_EQ(e.Debug(), "{id=13,source=" + Object::GetAddress(&source) + ",data=0,x=10,y=20,z=0}");
}

TEST_F(EventQueue, DispatchReachesScriptsThenTheCallback)
{
    // Without a script dispatch the callback still gets every event.
    System::SetCallback(System::EventCallback, Callback);
    Event first(Event::KeyDown, nullptr, 32);
    first.Emit();
    EXPECT_EQ(calls, std::vector<std::string>({"callback 8"}));
    EXPECT_EQ(lastCallbackEvent, &first); // the emitted event, not the queued copy

    calls.clear();
    Event::SetScriptDispatch(Dispatch);
    Event(Event::KeyDown, nullptr, 65).Emit();
    Event(Event::KeyUp, nullptr, 65).Emit();
    Event(Event::MouseMove, nullptr, 0, 5, 6).Emit();
    Event(Event::MouseDown, nullptr, 1).Emit();
    Event(Event::WindowClose).Emit();
    // Key and mouse-move events reach the script first; mouse down (10) and window close (4) go to
    // the callback alone.
    EXPECT_EQ(calls, std::vector<std::string>({"script 8 65", "callback 8", "script 9 65", "callback 9",
                                               "script 12 0", "callback 12", "callback 10", "callback 4"}));
    // calls.clear() emptied only the log, so the queue still holds the first event plus the five
    // emitted after it.
    EXPECT_EQ(Event::CountQueued(), 6);
}
