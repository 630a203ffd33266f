// Event and Key as scripts see them: events made, read and changed in
// scripts, posted to the engine's queue and received from it, and the key
// code constants.

#include "scriptapi/LuaTesting.h"

#include "foundation/Event.h"
#include "foundation/Object.h"
#include "foundation/System.h"
#include "graphics/Key.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Every test gets one engine object, which scripts know as the global window, and a queue
    // emptied before and after it. The fixture holds the only reference to that object: pushing it
    // to the interpreter adds none, so a test that releases it early destroys it and must set
    // source to null.
    class EventScriptTest : public LuaTest
    {
    protected:
        void SetUp() override
        {
            LuaTest::SetUp();
            // The queue is reached through static functions and is not part of the fixture. An
            // event left by an earlier test would otherwise answer Peek or raise CountQueued in
            // this one.
            Event::Flush();
            source = new Object;
            Interpreter::PushObject(source);
            Interpreter::SetGlobal("window");
        }

        void TearDown() override
        {
            // The hook goes before the script state is torn down, because ToScript calls into the
            // interpreter. Left in place, it would run on the next Emit, in a state where OnEvent
            // need not exist.
            System::SetCallback(System::EventCallback, HookFunction(nullptr));
            Event::Flush();
            if (source) source->Release();
            LuaTest::TearDown();
        }

        Object* source = nullptr;
    };

    // Hands every emitted event to the script function OnEvent.
    void ToScript(Event* event)
    {
        // Emit can be called at any depth of the interpreter's stack, so the size is noted first
        // and put back at the end, whatever the lookup and the call leave behind.
        int size = Interpreter::GetStackSize();
        Interpreter::GetGlobal("OnEvent");
        Interpreter::PushObject(event);
        Interpreter::Invoke(1, 0, 0);
        Interpreter::SetStackSize(size);
    }
}

TEST_F(EventScriptTest, EventsAreMadeWithDefaultsAndTheirConstants)
{
    // Argument numbers count the class as #1, so the single argument of Event('x') is reported as
    // #2. An event takes six values (id, source, data and three coordinates), which makes the
    // seventh one #8. Numbers are cut toward zero: 3.9 gives 3 and -2.5 gives -2. The constants
    // are found by lookup, also through a value, but are not stored in the class table itself,
    // hence the nil from rawget.
    ExpectLua({
        {"local e = Event() return e.id, e.source, e.data, tolua.type(e)", "0, nil, 0, Event"},
        {"local e = Event:new(Event.KeyDown, window, Key.Space) return e.id, e.source == window, e.data",
         "8, true, 32"},
        {"local e = Event:new_local(3.9, nil, -2.5) return e.id, e.data", "3, -2"},
        {"return Event.TouchDown, Event.TouchMove, Event.TouchUp, Event.WindowClose, Event.WindowSize, "
         "Event.WindowMove, Event.WindowActivate, Event.WindowDeactivate",
         "1, 2, 3, 4, 5, 13, 6, 7"},
        {"return Event.KeyDown, Event.KeyUp, Event.MouseDown, Event.MouseUp, Event.MouseMove, Event().MouseMove",
         "8, 9, 10, 11, 12, 12"},
        {"return rawget(Event, 'KeyDown'), Event.x", "nil, nil"},
        {"return Event('x')", "error: error in function 'new'.\n     argument #2 is 'string'; 'number' expected.\n"},
        {"return Event:new(1, 2)", "error: error in function 'new'.\n     argument #3 is 'number'; 'Object' expected.\n"},
        {"return Event:new_local(1, nil, 2, 3, 4, 5, 6)",
         "error: error in function 'new'.\n     argument #8 is 'number'; '[no object]' expected.\n"},
    });
}

TEST_F(EventScriptTest, FieldsAreReadAndWritten)
{
    // The rows share the global e and must stay in this order. A text that reads as a number is
    // accepted for data ('12'), while 'three' is refused and leaves id at 3, the value still read
    // after the source has died.
    ExpectLua({
        {"e = Event(1, window, 2) e.id = 3.7 e.data = '12' return e.id, e.data", "3, 12"},
        {"e.id = 'three'", "error: invalid type in variable assignment.\n     value is 'string'; 'number' expected.\n"},
        {"e.source = 5", "error: invalid type in variable assignment.\n     value is 'number'; 'Object' expected.\n"},
        {"e.source = nil return e.source", "nil"},
        {"e.source = window return e.source == window, tolua.type(e.source)", "true, Object"},
        {"e.extra = 'peer' return e.extra", "peer"},
        {"return Event.id", "error: invalid 'self' in accessing variable 'id'"},
    });
    // The event holds its source without a reference: once the source dies
    // it reads as nil.
    EXPECT_EQ(source->GetRefCount(), 1);
    // This drops the last reference. The pointer is cleared so that TearDown does not release the
    // object a second time.
    source->Release();
    source = nullptr;
    EXPECT_EQ(Lua("return e.source, e.id"), "nil, 3");
    // The global window still holds the value of the dead object. Passing it on raises no error:
    // the new event just has no source.
    EXPECT_EQ(Lua("local o = Event(1, window) return o.source"), "nil");
}

TEST_F(EventScriptTest, EventValuesBelongToTheCollectorUnlessMadeWithNew)
{
    int before = Object::CountLiveObjects();
    // One event comes from new, and each of the three rounds makes two more, one by calling the
    // class and one with new_local: 1 + 3 * 2 = 7. The collector may take only the six from the
    // loop.
    ASSERT_EQ(Lua("kept = Event:new(1) for i = 1, 3 do Event(i) Event:new_local(i) end"), "");
    EXPECT_EQ(Object::CountLiveObjects(), before + 7);
    Interpreter::CollectGarbage();
    EXPECT_EQ(Object::CountLiveObjects(), before + 1);
    ASSERT_EQ(Lua("kept = nil"), "");
    // With kept set to nil no script value leads to the event any more, yet a second collection
    // leaves the count at before + 1.
    Interpreter::CollectGarbage();
    EXPECT_EQ(Object::CountLiveObjects(), before + 1) << "an event made with new is not the collector's";
}

TEST_F(EventScriptTest, EventsArePostedFromScriptsAndReadByThem)
{
    // A script's event goes into the engine's queue as it is, coordinates
    // truncated.
    ASSERT_EQ(Lua("posted = Event(Event.MouseDown, window, 2, 10.9, -3.5, 1)"), "");
    Event* posted = GlobalObject<Event>("posted");
    ASSERT_NE(posted, nullptr);
    // No callback is hooked yet, so the event can only be found in the queue.
    posted->Emit();
    ASSERT_TRUE(Event::Peek());
    // Get takes the event off the queue, where Peek only looks. The count of 2 further down
    // depends on this; with the first event still queued it would be 3.
    Event got = Event::Get();
    EXPECT_EQ(got.id, Event::MouseDown);
    EXPECT_EQ(got.source, source);
    EXPECT_EQ(got.data, 2);
    EXPECT_EQ(got.x, 10);
    EXPECT_EQ(got.y, -3);
    EXPECT_EQ(got.z, 1);

    // The engine's events reach a script handler, which reads their fields.
    ASSERT_EQ(Lua("seen = {} function OnEvent(e) seen[#seen + 1] = e.id .. ':' .. e.data .. ':' .. "
                  "tostring(e.source == window) held = e end"),
              "");
    // From here on Emit calls the script before it returns, so seen can be read right after the
    // two calls.
    System::SetCallback(System::EventCallback, &ToScript);
    // Both events are temporaries that end with their statement. The handler stores e in held, and
    // that value outlives the event it stands for.
    Event(Event::KeyDown, source, Key::A).Emit();
    Event(Event::KeyUp, nullptr, Key::A).Emit();
    EXPECT_EQ(Lua("return table.concat(seen, ' ')"), "8:65:true 9:65:false");
    // A hooked event is queued as well: the handler saw both, and both still wait in the queue.
    EXPECT_EQ(Event::CountQueued(), 2);
    // The handler kept the last event, which is gone now.
    EXPECT_EQ(Lua("return held.id"), "error: invalid 'self' in accessing variable 'id'");
}

TEST_F(EventScriptTest, ScriptEventsReachTheComponentsOfTheCurrentWorld)
{
    // The driver is made before the world and deleted after it, so it exists for as long as the
    // world and its pivot do.
    auto* driver = new HeadlessGraphicsDriver;
    World* world = World::Create();
    Pivot* player = Pivot::Create();
    ASSERT_NE(player->AddComponent(Write("Scripts/Player.lua",
                                         "function Script:OnKeyDown(key, zero) seen = seen .. 'down ' .. key .. ' ' .. zero .. ';' end\n"
                                         "function Script:OnKeyUp(key, zero) seen = seen .. 'up ' .. key .. ';' end\n"
                                         "function Script:OnMouseMove(x, y) seen = seen .. 'move ' .. x .. ' ' .. y .. ';' end\n")),
              nullptr);
    // The script has no OnMouseDown, so clicked should leave no trace in seen. The move has
    // fractions to show that the handler gets whole numbers, 7.9 becoming 7.
    ASSERT_EQ(Lua("seen = '' pressed = Event(Event.KeyDown, window, Key.A) released = Event(Event.KeyUp, window, Key.A) "
                  "moved = Event(Event.MouseMove, nil, 0, 7.9, -8) clicked = Event(Event.MouseDown, window, 1)"),
              "");
    // The emit order differs from the order in which the events were made, so the text in seen
    // shows that the handlers follow the emits.
    for (const char* global : {"pressed", "moved", "clicked", "released"})
    {
        Event* event = GlobalObject<Event>(global);
        ASSERT_NE(event, nullptr) << global;
        event->Emit();
    }
    // The key handlers get the key code and a second argument of 0. No event callback is set in
    // this test, so the components are reached without one.
    EXPECT_EQ(Lua("return seen"), "down 65 0;move 7 -8;up 65;");
    player->Release();
    world->Release();
    delete driver;
}

using KeyScriptTest = LuaTest;

TEST_F(KeyScriptTest, KeyCodesAreTheWindowsVirtualKeyNumbers)
{
    // Letters and digits have their ASCII codes (A is 65, D0 is 48), and both control keys share
    // 17. The row that ends in Key() yields only the error, because a failing call discards the
    // values before it; the next row repeats the lookups without that call.
    ExpectLua({
        {"return Key.Alt, Key.ControlKey, Key.RControlKey, Key.Shift, Key.Space, Key.Enter, Key.Escape",
         "18, 17, 17, 16, 32, 13, 27"},
        {"return Key.A, Key.Z, Key.D0, Key.D9, Key.F1, Key.F12, Key.NumPad0, Key.NumPad9", "65, 90, 48, 57, 112, 123, 96, 105"},
        {"return Key.Subtract, Key.NumPadSubtract, Key.Tilde, Key.Quotes, Key.Right, Key.Up", "189, 109, 192, 222, 39, 38"},
        {"return Key.LButton, Key.RButton, Key.MButton, Key.XButton1, Key.XButton2", "1, 2, 4, 5, 6"},
        {"return rawget(Key, 'A'), Key.Unknown, Key()", "error: Attempt to call a non-callable object."},
        {"return rawget(Key, 'A'), Key.Unknown", "nil, nil"},
    });
    // Every constant the engine has is there, with its number.
    EXPECT_EQ(Lua("local n = 0 for _ in pairs(rawget(Key, '.get')) do n = n + 1 end return n"), "101");
    // The expected text is built from the C++ constants, so these three are checked for agreement
    // with the engine and not against written numbers.
    EXPECT_EQ(Lua("return Key.NumPadAddition, Key.NumPadDivide, Key.WindowsKey"),
              std::to_string(Key::NumPadAddition) + ", " + std::to_string(Key::NumPadDivide) + ", " +
                  std::to_string(Key::WindowsKey));
}
