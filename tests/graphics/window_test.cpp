// The window procedure driven with synthetic messages: no display needed.

#include "foundation/Event.h"
#include "foundation/System.h"
#include "graphics/Key.h"
#include "graphics/Window.h"
#include "platform/WindowSystem.h"
#include "support/CaptureOutput.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <vector>

using namespace Quorvane;

namespace
{
    // Fixture whose window is built with new and not through Window::Create, so it has no native
    // window behind it. The tests call the static handlers directly with this window as the first
    // argument, then compare its key, button and state flags with the events that were queued.
    class WindowHandlerTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The event queue is shared by the whole process, and the tests count its entries
            // exactly. An event left by an earlier test would break those counts.
            Event::Flush();
            window = new Window();
        }
        void TearDown() override
        {
            // Release comes before the flush, so that events naming this window as their source do
            // not stay queued for the next test.
            if (window) window->Release();
            Event::Flush();
        }

        // Every queued event, oldest first; the queue is left empty.
        static std::vector<Event> TakeEvents()
        {
            std::vector<Event> events;
            while (Event::Peek()) events.push_back(Event::Get());
            return events;
        }

        // Reading has a side effect: KeyHit clears the hit it reports. The down flags are
        // therefore checked in a pass of their own first, and a true answer may leave further hits
        // unread.
        bool AnyKeyFlag()
        {
            for (int key = 0; key < Window::KeyCount; ++key)
                if (window->KeyDown(key)) return true;
            for (int key = 0; key < Window::KeyCount; ++key)
                if (window->KeyHit(key)) return true;
            return false;
        }

        // MouseHit clears what it reports, as KeyHit does. For a button that is down the || stops
        // early and its hit stays pending.
        bool AnyMouseFlag()
        {
            for (int button = 0; button < Window::MouseButtonCount; ++button)
                if (window->MouseDown(button) || window->MouseHit(button)) return true;
            return false;
        }

        // Holds the single reference made in SetUp, which TearDown gives back.
        Window* window = nullptr;
    };
}

TEST_F(WindowHandlerTest, HeldKeyGivesOneKeyDownOneHitAndOneKeyUp)
{
    Window::OnKeyDown(window, Key::A);
    Window::OnKeyDown(window, Key::A); // auto-repeat
    Window::OnKeyDown(window, Key::A);

    // Three presses arrived without a release between them. The key was already down for the
    // second and third, so they queue nothing.
    auto events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, Event::KeyDown);
    EXPECT_EQ(events[0].data, Key::A);
    EXPECT_EQ(events[0].source, window);

    // KeyDown reports the present state and can be asked repeatedly. KeyHit is a latch that the
    // first read clears.
    EXPECT_TRUE(window->KeyDown(Key::A));
    EXPECT_TRUE(window->KeyHit(Key::A));
    EXPECT_FALSE(window->KeyHit(Key::A)) << "a held key reports one hit";
    // The hit was consumed above, so a repeat that wrongly set the latch again would show up here.
    Window::OnKeyDown(window, Key::A);
    EXPECT_FALSE(window->KeyHit(Key::A)) << "a repeat while held is not a new press";

    Window::OnKeyUp(window, Key::A);
    events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, Event::KeyUp);
    EXPECT_EQ(events[0].data, Key::A);
    EXPECT_FALSE(window->KeyDown(Key::A));

    // The next press is a new hit.
    Window::OnKeyDown(window, Key::A);
    EXPECT_TRUE(window->KeyHit(Key::A));
}

// A press and release that both happen between two polls must still be noticed: the release clears
// the down flag but leaves the hit until it is read.
TEST_F(WindowHandlerTest, KeyHitSurvivesReleaseUntilRead)
{
    Window::OnKeyDown(window, Key::Space);
    Window::OnKeyUp(window, Key::Space);
    EXPECT_FALSE(window->KeyDown(Key::Space));
    EXPECT_TRUE(window->KeyHit(Key::Space));
    EXPECT_FALSE(window->KeyHit(Key::Space));

    // The mouse table follows the same rule as the key table.
    Window::OnMouseDown(window, 1);
    Window::OnMouseUp(window, 1);
    EXPECT_FALSE(window->MouseDown(1));
    EXPECT_TRUE(window->MouseHit(1));
    EXPECT_FALSE(window->MouseHit(1));
}

TEST_F(WindowHandlerTest, FocusLossClearsEveryFlag)
{
    Window::OnKeyDown(window, Key::Shift);
    Window::OnKeyDown(window, Key::S);
    Window::OnMouseDown(window, 2);
    Window::OnMouseDown(window, 5);
    // Drops the four press events, so that what is counted below comes from the focus loss alone.
    Event::Flush();

    Window::OnKillFocus(window);
    auto events = TakeEvents();
    // The keys and buttons are cleared silently: no KeyUp or MouseUp is queued for them, so a
    // listener has to treat WindowDeactivate as the release of everything held.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, Event::WindowDeactivate);
    EXPECT_FALSE(AnyKeyFlag());
    EXPECT_FALSE(AnyMouseFlag());

    // The key held during the focus change reports down again only on a new press.
    Window::OnKeyDown(window, Key::S);
    EXPECT_TRUE(window->KeyDown(Key::S));
}

TEST_F(WindowHandlerTest, CloseRequestIsReportedOnceAndTheWindowStays)
{
    EXPECT_FALSE(window->Closed());
    Window::OnClose(window);
    auto events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, Event::WindowClose);
    EXPECT_EQ(events[0].source, window);

    // Closed works as a latch as well: the first read answers true and clears the request.
    EXPECT_TRUE(window->Closed());
    EXPECT_FALSE(window->Closed());
    // OnClose neither deletes the window nor touches its reference count. Whoever owns the window
    // decides when it goes.
    EXPECT_TRUE(Object::IsLive(window));
    EXPECT_EQ(window->GetRefCount(), 1);
}

TEST_F(WindowHandlerTest, MouseButtonsUseTheirOwnTable)
{
    // The first extended button is 5, the second 4, middle 3.
    for (int button : {1, 2, 3, 4, 5})
    {
        SCOPED_TRACE(button);
        Window::OnMouseDown(window, button);
        auto events = TakeEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].id, Event::MouseDown);
        EXPECT_EQ(events[0].data, button);
        // Walks the whole table, so a press that landed on a neighbouring index would be caught as
        // well as one that was lost.
        for (int other = 0; other < Window::MouseButtonCount; ++other)
            EXPECT_EQ(window->MouseDown(other), other == button) << other;
        EXPECT_FALSE(AnyKeyFlag()) << "a button never reaches the key table";

        Window::OnMouseUp(window, button);
        events = TakeEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].id, Event::MouseUp);
        EXPECT_EQ(events[0].data, button);
        EXPECT_TRUE(window->MouseHit(button));
        EXPECT_FALSE(window->MouseHit(button));
    }
}

TEST_F(WindowHandlerTest, IndicesOutsideTheTablesAnswerFalseAndWriteNothing)
{
    // 256 is the first key past the table. 257 would turn into key 1 if the index were cut to
    // eight bits, which the AnyKeyFlag check below would reveal.
    for (int key : {-1, -256, 256, 257, 1000})
    {
        SCOPED_TRACE(key);
        Window::OnKeyDown(window, key);
        Window::OnKeyUp(window, key);
        EXPECT_FALSE(window->KeyDown(key));
        EXPECT_FALSE(window->KeyHit(key));
    }
    for (int button : {-1, 6, 7, 100})
    {
        SCOPED_TRACE(button);
        Window::OnMouseDown(window, button);
        Window::OnMouseUp(window, button);
        EXPECT_FALSE(window->MouseDown(button));
        EXPECT_FALSE(window->MouseHit(button));
    }
    // Rejected indices queue no events either. The foreign and closed flags are read too, to show
    // that other state of the window stayed as it was.
    EXPECT_EQ(Event::CountQueued(), 0);
    EXPECT_FALSE(AnyKeyFlag());
    EXPECT_FALSE(AnyMouseFlag());
    EXPECT_FALSE(window->IsForeign());
    EXPECT_FALSE(window->Closed());
}

TEST_F(WindowHandlerTest, PositionsAreSigned)
{
    // -70000 does not fit in 16 bits: cut to a signed short it would arrive as -4464. Coordinates
    // must therefore pass through as full ints.
    Window::OnMouseMove(window, -5, -70000);
    Window::OnMove(window, -100, -20);
    // The first number is the size state, the other two are width and height, which the event
    // carries in x and y.
    Window::OnSize(window, 0, 640, 480);
    auto events = TakeEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].id, Event::MouseMove);
    EXPECT_EQ(events[0].x, -5);
    EXPECT_EQ(events[0].y, -70000);
    EXPECT_EQ(events[1].id, Event::WindowMove);
    EXPECT_EQ(events[1].x, -100);
    EXPECT_EQ(events[1].y, -20);
    EXPECT_EQ(events[2].id, Event::WindowSize);
    EXPECT_EQ(events[2].x, 640);
    EXPECT_EQ(events[2].y, 480);
}

TEST_F(WindowHandlerTest, SizeMessagesSetMinimizedAndMaximized)
{
    struct Case { int state; bool minimized; bool maximized; };
    // The cases run in order on one window, so each starts from the flags the previous one left.
    // Going from 1 to 2 must drop minimized, 0 clears both, and the unknown state 7 comes after 2
    // and still finds the window maximized.
    const Case cases[] = {{1, true, false}, {2, false, true}, {0, false, false}, {2, false, true}, {7, false, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.state);
        Window::OnSize(window, c.state, 10, 20);
        EXPECT_EQ(window->Minimized(), c.minimized);
        EXPECT_EQ(window->Maximized(), c.maximized);
    }
}

TEST_F(WindowHandlerTest, FocusMakesTheWindowCurrentAndDeletionForgetsIt)
{
    Window* other = new Window();
    Window::OnSetFocus(window);
    EXPECT_EQ(Window::GetCurrent(), window);
    Window::OnSetFocus(other);
    EXPECT_EQ(Window::GetCurrent(), other);
    auto events = TakeEvents();
    // Moving the focus queues one activation for each window. OnSetFocus adds no deactivation for
    // the window that was current before; that event belongs to OnKillFocus.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, Event::WindowActivate);
    EXPECT_EQ(events[1].source, other);

    // This was the last reference, so the window is deleted. The current window must become null,
    // neither dangling nor falling back to the one focused earlier.
    other->Release();
    EXPECT_EQ(Window::GetCurrent(), nullptr);
    Window::OnSetFocus(window);
    // The current window has no native handle here, so the call has nothing to raise and must
    // leave the current window unchanged.
    Window::BringCurrentToFront();
    EXPECT_EQ(Window::GetCurrent(), window);
}

TEST_F(WindowHandlerTest, EventsReachTheEventCallbackWithTheWindowAsSource)
{
    // A lambda converted to a plain function pointer cannot capture, hence the static vector. It
    // outlives the test body, so it is cleared in case the test is repeated in one process.
    static std::vector<int> seen;
    seen.clear();
    // Packs id and data into one number, so that a single comparison checks both values and their
    // order.
    System::SetCallback(System::EventCallback, +[](Event* event) { seen.push_back(event->id * 1000 + event->data); });
    Window::OnKeyDown(window, Key::L);
    Window::OnMouseDown(window, 3);
    // The callback is global and has to be removed here, or events of later tests would reach it
    // too.
    System::SetCallback(System::EventCallback, static_cast<HookFunction>(nullptr));
    EXPECT_EQ(seen, (std::vector<int>{Event::KeyDown * 1000 + Key::L, Event::MouseDown * 1000 + 3}));
}

// Every query must have a harmless answer before a native window exists: zeros, false or null, and
// null again when asked to wrap a null handle.
TEST_F(WindowHandlerTest, UnopenedWindowAnswersQuietly)
{
    EXPECT_EQ(window->GetClassName(), "Window");
    EXPECT_EQ(window->Debug(), "{title=\"\",shape=_{0,0,0,0}}");
    EXPECT_EQ(window->MouseZ(), 0);
    EXPECT_FALSE(window->TouchDown(0));
    EXPECT_FALSE(window->TouchHit(0));
    EXPECT_EQ(window->GetTouchPosition(3).x, 0.0f);
    EXPECT_EQ(window->GetHandle(), nullptr);
    EXPECT_EQ(Window::CreateFromHandle(nullptr), nullptr);
}

TEST(WindowPlacement, CenterAndFullScreenIgnoreThePosition)
{
    struct Case
    {
        int x, y, width, height, style;
        Window::Placement expected;
    };
    // The four flags follow the sizes in the order fullscreen, titlebar, resizable, visible.
    // Visible is the opposite of the Hidden style.
    auto placement = [](int x, int y, int w, int h, bool fullscreen, bool titlebar, bool resizable, bool visible) {
        Window::Placement p;
        p.x = x; p.y = y; p.width = w; p.height = h;
        p.fullscreen = fullscreen; p.titlebar = titlebar; p.resizable = resizable; p.visible = visible;
        return p;
    };
    // Centring halves the difference between screen and window: (1280 - 1024) / 2 = 128, and (1280
    // - 401) / 2 = 439 after rounding toward zero. Full screen overrides the other styles, even
    // Hidden, and moves to 0,0 but keeps the requested size. Clamping has to come before centring,
    // since subtracting INT_MIN would overflow: that width becomes 1, giving x = 639, and the
    // height becomes 32767, giving y = (1024 - 32767) / 2 = -15871.
    const Case cases[] = {
        {30, 40, 1024, 768, Window::Titlebar, placement(30, 40, 1024, 768, false, true, false, true)},
        {-30, -40, 200, 100, 0, placement(-30, -40, 200, 100, false, false, false, true)},
        {30, 40, 1024, 768, Window::Titlebar | Window::Center, placement(128, 128, 1024, 768, false, true, false, true)},
        {999, 999, 401, 301, Window::Center | Window::Resizable | Window::Hidden,
         placement(439, 361, 401, 301, false, false, true, false)},
        // Larger than the screen: centring goes negative.
        {0, 0, 1500, 1100, Window::Center, placement(-110, -38, 1500, 1100, false, false, false, true)},
        {30, 40, 800, 600, Window::FullScreen | Window::Titlebar | Window::Resizable | Window::Hidden | Window::Center,
         placement(0, 0, 800, 600, true, false, false, true)},
        // What X cannot take is clamped: sizes to 1 to 32767, places to
        // signed 16 bits, before centring.
        {0, 0, 65536, 100, Window::Titlebar, placement(0, 0, 32767, 100, false, true, false, true)},
        {40000, -40000, 0, -5, 0, placement(32767, -32768, 1, 1, false, false, false, true)},
        {7, 7, INT_MIN, INT_MAX, Window::Center, placement(639, -15871, 1, 32767, false, false, false, true)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.style);
        const Window::Placement p = Window::ComputePlacement(c.x, c.y, c.width, c.height, c.style, 1280, 1024);
        EXPECT_EQ(p.x, c.expected.x);
        EXPECT_EQ(p.y, c.expected.y);
        EXPECT_EQ(p.width, c.expected.width);
        EXPECT_EQ(p.height, c.expected.height);
        EXPECT_EQ(p.fullscreen, c.expected.fullscreen);
        EXPECT_EQ(p.titlebar, c.expected.titlebar);
        EXPECT_EQ(p.resizable, c.expected.resizable);
        EXPECT_EQ(p.visible, c.expected.visible);
    }
}

TEST(WindowWithoutDisplay, CreateReturnsNullAndSaysWhy)
{
    // This changes the environment of the whole process, so tests that run later find no display
    // either.
    unsetenv("DISPLAY");
    // Must exist before Create is called, because the reason for the failure is printed during
    // that call.
    Testing::CapturePrint capture;
    EXPECT_EQ(Window::Create("Brellmoor", 0, 0, 1024, 768, Window::Titlebar), nullptr);
    EXPECT_TRUE(capture.Contains("Error: Failed to start the window system: ")) << capture.Lines().size();
    EXPECT_TRUE(capture.Contains("DISPLAY"));
    // A failed Create must not leave a current window behind. The check also relies on earlier
    // tests having released theirs.
    EXPECT_EQ(Window::GetCurrent(), nullptr);
}

// Visibility follows a signed count that starts at zero: hide subtracts one, show adds one, and
// the cursor is visible while the count is not negative. Two hides give -2, so the first show
// reaches only -1 and the second brings it back to 0.
TEST(WindowCursor, EachHideNeedsItsShow)
{
    Window* window = new Window();
    EXPECT_TRUE(WindowSystem::IsCursorVisible());
    window->HideMouse();
    window->HideMouse();
    EXPECT_FALSE(WindowSystem::IsCursorVisible());
    window->ShowMouse();
    EXPECT_FALSE(WindowSystem::IsCursorVisible());
    window->ShowMouse();
    EXPECT_TRUE(WindowSystem::IsCursorVisible());
    // Raises the count to 1, so the following hide only returns it to 0. If the count stopped at
    // zero, that hide would make the cursor vanish.
    window->ShowMouse();
    window->HideMouse();
    EXPECT_TRUE(WindowSystem::IsCursorVisible()) << "a count above zero still shows the cursor";
    window->HideMouse();
    EXPECT_FALSE(WindowSystem::IsCursorVisible());
    // Balances the last hide. The visibility is asked of WindowSystem and not of this window, so
    // the count should be back at zero before the window goes.
    window->ShowMouse();
    window->Release();
}
