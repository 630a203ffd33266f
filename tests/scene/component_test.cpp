// Script components on entities and the flowgraph connections between them:
// scripts written into a temporary folder, run by the engine's one Lua state,
// observed through the globals and fields the scripts write.

#include "SceneTesting.h"

#include "foundation/Event.h"
#include "foundation/Hook.h"
#include "foundation/RuntimeError.h"
#include "foundation/System.h"
#include "scene/Component.h"
#include "scene/ComponentBase.h"
#include "scene/Connection.h"
#include "scene/Pivot.h"
#include "scripting/Interpreter.h"
#include "scripting/ScriptTest.h"
#include "support/CaptureOutput.h"
#include "support/TempFolder.h"

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Loads small Lua scripts through AddComponent and checks what the engine makes of them, from
    // class loading and property scanning to connections and input events. The fixture starts the
    // Lua state before the scene, and Script turns a file name and source text into the path that
    // AddComponent takes. A test then drives the component by a function or hook call, an output,
    // a world update or an emitted event, and the script leaves its result in a Lua global that
    // GlobalNumber or GlobalText reads back. Components are never released directly: they go with
    // their entity, so releasing the pivots ends each test.
    class ComponentTest : public SceneTest
    {
    protected:
        void SetUp() override
        {
            // The macro returns from SetUp if starting the scripts fails, so no scene is built on
            // a Lua state that did not come up.
            ASSERT_NO_FATAL_FAILURE(StartScripts());
            SceneTest::SetUp();
        }

        void TearDown() override
        {
            // The scene goes first, then the working folder is put back. The members are destroyed
            // after that in reverse order, which leaves the temporary folder itself until last.
            SceneTest::TearDown();
            working.Restore();
        }

        std::string Script(const std::string& name, const std::string& text)
        {
            folder.Put(name, text);
            return folder.Path(name);
        }

        TempFolder folder;
        WorkingFolder working;
        CapturePrint output;
    };

    // The five fields are cases for the property scan: a typed comment with and without a space,
    // an empty comment, a second '=' inside a string, and no comment. UpdateWorld counts in the
    // instance's own field and copies it to a global, while hooked and cleaned are globals shared
    // by all instances. Pair puts its first argument in the tens, so swapped arguments would show:
    // 3 and 4 give 34, not 43.
    const char* const Counter = "Script.count = 0 -- int Count\n"
                                "Script.speed = 1.5 --float\n"
                                "Script.a = 1 -- \n"
                                "Script.b = \"x=y\" -- int\n"
                                "Script.c = 2\n"
                                "function Script:UpdateWorld() self.count = self.count + 1; counted = self.count end\n"
                                "function Script:Update(extra) hooked = (hooked or 0) + 1 end\n"
                                "function Script:Pair(a, b) pair = a * 10 + b end\n"
                                "function Script:Cleanup() cleaned = (cleaned or 0) + 1 end\n";
}

TEST_F(ComponentTest, AddingAScriptTwiceGivesNullTheSecondTime)
{
    const std::string path = Script("Objects/Door.lua", Counter);
    Pivot* pivot = Pivot::Create();
    Component* first = pivot->AddComponent(path);
    ASSERT_NE(first, nullptr);
    // The pointer handed back adds no reference for the caller, so the test must not release it.
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_TRUE(output.Contains("Loading component \"" + path + "\"..."));
    // The loading line has been checked; clearing it keeps the captured text to what follows.
    output.Clear();
    EXPECT_EQ(pivot->AddComponent(path), nullptr);
    // Folder and letter case both differ here, yet the component is refused: one entity holds one
    // component per script name, compared without case.
    EXPECT_EQ(pivot->AddComponent(Script("Other/DOOR.lua", Counter)), nullptr) << "same script name";
    EXPECT_EQ(pivot->CountComponents(), 1);
    EXPECT_EQ(pivot->GetComponent("Door"), first);
    EXPECT_EQ(pivot->GetComponent("door"), first);
    EXPECT_EQ(pivot->GetComponent("DOOR"), first);
    // The lookup key is the bare script name, so the full path that loaded the component finds
    // nothing.
    EXPECT_EQ(pivot->GetComponent(path), nullptr);
    pivot->Release();
}

TEST_F(ComponentTest, PropertyTypesAreScannedFromComments)
{
    Pivot* pivot = Pivot::Create();
    Component* component = pivot->AddComponent(Script("Counter.lua", Counter));
    ASSERT_NE(component, nullptr);
    // The types belong to the class and not to the instance, and this reference must not be used
    // after the pivot's release below.
    const auto& types = component->GetBase()->propertytypes;
    ASSERT_EQ(types.count("count"), 1u);
    EXPECT_EQ(types.at("count"), "int");
    EXPECT_EQ(types.at("speed"), "float");
    EXPECT_EQ(types.count("a"), 0u) << "an empty comment declares nothing";
    EXPECT_EQ(types.count("b"), 0u) << "two '=' declare nothing";
    EXPECT_EQ(types.count("c"), 0u) << "no comment declares nothing";
    pivot->Release();
}

TEST_F(ComponentTest, TheWorldCallsUpdateWorldOnEachInstance)
{
    const std::string path = Script("Counter.lua", Counter);
    Pivot* one = Pivot::Create();
    Pivot* two = Pivot::Create();
    Component* a = one->AddComponent(path);
    Component* b = two->AddComponent(path);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->GetBase(), b->GetBase()) << "the class is read once";
    world->Update();
    world->Update();
    // Two updates of two instances make four calls. A count kept on the class would have reached
    // 4; separate counts stop at 2, whichever instance ran last.
    EXPECT_EQ(GlobalNumber("counted"), 2.0) << "each instance has its own count";
    EXPECT_TRUE(one->CallFunction("Pair", 3, 4));
    EXPECT_EQ(GlobalNumber("pair"), 34.0);
    // The hook runs the script's Update function. The result of 1 also shows that the two world
    // updates before it did not call Update on these pivots.
    EXPECT_TRUE(a->CallHook(Hook::UpdateHook));
    EXPECT_EQ(GlobalNumber("hooked"), 1.0);
    EXPECT_FALSE(a->CallHook(5));
    EXPECT_FALSE(one->CallFunction("Missing"));
    one->Release();
    two->Release();
    // Cleanup ran once for two instances, so it belongs to the end of the class. The class table,
    // a global under the lower-case script name, is nil afterwards.
    EXPECT_EQ(GlobalNumber("cleaned"), 1.0) << "the class is reset when its last component goes";
    EXPECT_EQ(GlobalText("counter"), "<nil>");
}

TEST_F(ComponentTest, AnEntityWithoutComponentsCallsNothing)
{
    Pivot* pivot = Pivot::Create();
    EXPECT_FALSE(pivot->CallFunction("UpdateWorld"));
    EXPECT_EQ(pivot->GetComponent("anything"), nullptr);
    pivot->Release();
}

TEST_F(ComponentTest, DrawFunctionsMakeTheEntityRenderableOnce)
{
    Pivot* pivot = Pivot::Create();
    ASSERT_NE(pivot->AddComponent(Script("A.lua", "function Script:DrawEach() end\n")), nullptr);
    ASSERT_NE(pivot->AddComponent(Script("B.lua", "function Script:Draw() end\n")), nullptr);
    EXPECT_TRUE(pivot->renderable);
    // Two scripts each bring a draw function, but the entity is counted once, not once per script.
    EXPECT_EQ(pivot->renderablecount, 1);
    pivot->Release();
}

TEST_F(ComponentTest, InstanceTablesKnowTheirEntity)
{
    Pivot* pivot = Pivot::Create();
    // The script compares itself with the two places its entity lists it, directly and under
    // components, both by the lower-case script name. The nil test comes first because indexing a
    // nil entity would raise an error.
    ASSERT_NE(pivot->AddComponent(Script("Probe.lua", "function Script:Check() sameentity = tostring((self.entity ~= nil)"
                                                       " and (self.entity.probe == self)"
                                                       " and (self.entity.components.probe == self)) end\n")),
              nullptr);
    EXPECT_TRUE(pivot->CallFunction("Check"));
    EXPECT_EQ(GlobalText("sameentity"), "true");
    pivot->Release();
}

TEST_F(ComponentTest, FailedLoadsGiveNullAndTheirLines)
{
    Pivot* pivot = Pivot::Create();
    // Three ways to fail follow: source that does not parse, source that parses but raises an
    // error while it runs, and a file that does not exist.
    const std::string broken = Script("Broken.lua", "function Script:Update( end\n");
    EXPECT_EQ(pivot->AddComponent(broken), nullptr);
    EXPECT_TRUE(output.Contains("Lua Error:"));
    EXPECT_TRUE(output.Contains("Error: Failed to load component \"" + broken + "\""));
    const std::string failing = Script("Failing.lua", "error('refused')\n");
    EXPECT_EQ(pivot->AddComponent(failing), nullptr);
    EXPECT_TRUE(output.Contains("refused"));
    EXPECT_EQ(pivot->AddComponent(folder.Path("missing.lua")), nullptr);
    EXPECT_EQ(pivot->CountComponents(), 0);
    // A failed load leaves no asset behind in the driver, just as it leaves no component on the
    // entity.
    EXPECT_EQ(driver->CountAssets(), 0);
    pivot->Release();
}

TEST_F(ComponentTest, ValuesAreSetOnTheInstanceTable)
{
    Pivot* pivot = Pivot::Create();
    Pivot* other = Pivot::Create();
    // Lua cannot join booleans with '..', hence tostring around the last two; a missing name, f or
    // i would make the call fail instead of printing nil.
    Component* c = pivot->AddComponent(Script("Values.lua", "function Script:Show()"
                                                            " shown = self.name .. ',' .. self.f .. ',' .. self.i"
                                                            " .. ',' .. tostring(self.b) .. ',' .."
                                                            " tostring(self.target ~= nil) end\n"));
    ASSERT_NE(c, nullptr);
    c->SetString("name", "gate");
    // One half is exact in binary, so it prints as 0.5 even after passing from float to Lua's
    // number type.
    c->SetFloat("f", 0.5f);
    c->SetInt("i", 7);
    c->SetBool("b", true);
    c->SetObject("target", other);
    EXPECT_TRUE(c->CallFunction("Show"));
    EXPECT_EQ(GlobalText("shown"), "gate,0.5,7,true,true");
    other->Release();
    EXPECT_TRUE(c->CallFunction("Show")) << "the object was not owned by the script: it reads as null now";
    pivot->Release();
}

TEST_F(ComponentTest, OutputsCallTheirConnectionsInOrder)
{
    const std::string source = Script("Switch.lua", "function Script:Value() return 5 end\n");
    // The string is emptied when the class is loaded, so the calls below append to a known start.
    const std::string target = Script("Lamp.lua", "calls = ''\n"
                                                   "function Script:On(a, b, c)"
                                                   " calls = calls .. 'on(' .. tostring(a) .. ',' .. tostring(b)"
                                                   " .. ',' .. tostring(c) .. ')' end\n"
                                                   "function Script:Off() calls = calls .. 'off' end\n");
    Pivot* switchentity = Pivot::Create();
    Pivot* lampentity = Pivot::Create();
    Component* s = switchentity->AddComponent(source);
    Component* l = lampentity->AddComponent(target);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(l, nullptr);
    Connection* on = s->AddConnection("Pressed", l, "On");
    s->AddConnection("Pressed", l, "Off");
    s->AddConnection("Released", l, "Off");
    on->SetArgument(s, "Value", 0);
    // Setting index 2 stretches the list to three and leaves index 1 as a gap. Both the gap and
    // the missing function arrive in the script as nil, and the call still goes ahead.
    on->SetArgument(s, "Missing", 2);
    EXPECT_EQ(on->CountArguments(), 3);
    output.Clear();
    s->CallOutputs("Pressed");
    EXPECT_EQ(GlobalText("calls"), "on(5,nil,nil)off") << "argument 1 unset, argument 2 without a function";
    EXPECT_TRUE(output.Contains("Warning: Componentis missing function \"Missing\"."));
    s->CallOutputs("Unknown");
    // An output name without connections calls nothing, so the text is unchanged.
    EXPECT_EQ(GlobalText("calls"), "on(5,nil,nil)off");
    EXPECT_EQ(s->GetOutputs().size(), 3u);
    // All three connections run between the same two components, so each end lists three, whatever
    // their output names.
    EXPECT_EQ(l->GetInputs().size(), 3u);

    // Deleting the target unlinks its connections from the source.
    lampentity->Release();
    EXPECT_TRUE(s->GetOutputs().empty());
    // With the lamp gone, this call must find no connection that still leads to it.
    s->CallOutputs("Pressed");
    switchentity->Release();
}

TEST_F(ComponentTest, DeletingAnArgumentsComponentClearsIt)
{
    Pivot* a = Pivot::Create();
    Pivot* b = Pivot::Create();
    Pivot* c = Pivot::Create();
    // An empty script still makes a component, and a sender needs no functions of its own to have
    // outputs.
    Component* sender = a->AddComponent(Script("Sender.lua", ""));
    Component* receiver = b->AddComponent(Script("Receiver.lua", "function Script:Take(v) taken = tostring(v) end\n"));
    Component* giver = c->AddComponent(Script("Giver.lua", "function Script:Give() return 9 end\n"));
    Connection* connection = sender->AddConnection("Out", receiver, "Take");
    // The value comes from a third component, neither sender nor receiver, so it can be deleted
    // while the connection stays.
    connection->SetArgument(giver, "Give", 0);
    sender->CallOutputs("Out");
    EXPECT_EQ(GlobalText("taken"), "9");
    c->Release();
    // The argument keeps its place in the list and loses only its object, so Take still runs and
    // receives nil instead of 9.
    EXPECT_EQ(connection->arguments[0]->object, nullptr);
    sender->CallOutputs("Out");
    EXPECT_EQ(GlobalText("taken"), "nil");
    a->Release();
    b->Release();
}

TEST_F(ComponentTest, CopiesGetTheirOwnComponents)
{
    Pivot* pivot = Pivot::Create();
    ASSERT_NE(pivot->AddComponent(Script("Counter.lua", Counter)), nullptr);
    Entity* copy = pivot->Copy(false);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->GetComponent("counter"), nullptr);
    // The copy has a component of its own under the same name, not a second pointer to the
    // original's.
    EXPECT_NE(copy->GetComponent("counter"), pivot->GetComponent("counter"));
    copy->Release();
    pivot->Release();
}

TEST_F(ComponentTest, TheComponentTableForgetsDeadEntities)
{
    Pivot* pivot = Pivot::Create();
    ASSERT_NE(pivot->AddComponent(Script("Counter.lua", Counter)), nullptr);
    pivot->Release();
    // Counting with pairs finds entries under any kind of key, so an entry left behind for the
    // released pivot would show.
    Interpreter::ExecuteString("remaining = 0 for k, v in pairs(componenttable) do remaining = remaining + 1 end");
    EXPECT_EQ(GlobalNumber("remaining"), 0.0);
}

TEST_F(ComponentTest, SameFileNamesInTwoFoldersKeepTheirOwnClasses)
{
    // Both files claim the same global, item, and the second load takes it over. Releasing the
    // first entity must not clear a name that now belongs to the other class.
    const std::string first = Script("one/Item.lua", "function Script:Which() which = 'one' end\n");
    const std::string second = Script("two/Item.lua", "function Script:Which() which = 'two' end\n");
    Pivot* a = Pivot::Create();
    Pivot* b = Pivot::Create();
    ASSERT_NE(a->AddComponent(first), nullptr);
    ASSERT_NE(b->AddComponent(second), nullptr);
    a->Release();
    Interpreter::ExecuteString("itemtype = type(item)");
    EXPECT_EQ(GlobalText("itemtype"), "table") << "the second class keeps its global";
    Pivot* c = Pivot::Create();
    // The second class is still held by b, so this load has to reach that class and not the one
    // from the first folder.
    ASSERT_NE(c->AddComponent(second), nullptr);
    c->CallFunction("Which");
    EXPECT_EQ(GlobalText("which"), "two");
    b->Release();
    c->Release();
}

namespace
{
    // The count outlives a single test, so the test sets it to zero before installing the
    // callback.
    int callbacks = 0;
    void CountCallback(Event*) { ++callbacks; }
}

TEST_F(ComponentTest, InputEventsReachTheComponentsOfTheCurrentWorld)
{
    // Each line starts with the instance's tag, so the log shows who was called and in what order.
    // The log may be nil at the start, which the 'or' covers.
    const std::string path = Script("Input.lua", "function Script:Log(text) log = (log or '') .. self.tag .. text .. ';' end\n"
                                                 "function Script:OnKeyDown(a, b) self:Log(' down ' .. a .. ' ' .. b) end\n"
                                                 "function Script:OnKeyUp(a, b) self:Log(' up ' .. a .. ' ' .. b) end\n"
                                                 "function Script:OnMouseMove(x, y) self:Log(' move ' .. x .. ' ' .. y) end\n");
    Pivot* a = Pivot::Create();
    Pivot* b = Pivot::Create();
    for (auto [pivot, tag] : {std::pair<Pivot*, const char*>{a, "a"}, {b, "b"}})
    {
        Component* component = pivot->AddComponent(path);
        ASSERT_NE(component, nullptr);
        component->SetString("tag", tag);
    }
    callbacks = 0;
    System::SetCallback(System::EventCallback, &CountCallback);

    // The world's entity list holds the newest first.
    struct Case
    {
        Event event;
        const char* log;
    };
    // Key handlers get the key and a 0: the 5 and 6 given with KeyUp are not passed on. Mouse
    // moves drop the 3 and cut the position towards zero, so -3.2 becomes -3 and not -4. The last
    // two events find no handler in this script and leave the log nil.
    const Case cases[] = {
        {Event(Event::KeyDown, nullptr, 65), "b down 65 0;a down 65 0;"},
        {Event(Event::KeyUp, nullptr, 27, 5, 6), "b up 27 0;a up 27 0;"},
        {Event(Event::MouseMove, nullptr, 3, 12.7f, -3.2f), "b move 12 -3;a move 12 -3;"},
        {Event(Event::MouseDown, nullptr, 1, 4, 4), "<nil>"},
        {Event(Event::WindowSize, nullptr, 0, 640, 480), "<nil>"},
    };
    for (const Case& c : cases)
    {
        // Without this reset, an event that calls nothing would still show the previous case's
        // text.
        Interpreter::ExecuteString("log = nil");
        Event event(c.event);
        event.Emit();
        EXPECT_EQ(GlobalText("log"), c.log) << event.Debug();
    }
    // One call per event, including the two that reached no script.
    EXPECT_EQ(callbacks, 5);

    // Without a current world no script is called; the callback still is.
    World::SetCurrent(nullptr);
    Interpreter::ExecuteString("log = nil");
    Event(Event::KeyDown, nullptr, 65).Emit();
    EXPECT_EQ(GlobalText("log"), "<nil>");
    EXPECT_EQ(callbacks, 6);
    // The world must be current again before the next pivot is made and the next key is sent, or
    // its script would not be called.
    World::SetCurrent(world);

    // A script that deletes an entity the walk has not reached yet.
    Pivot* first = Pivot::Create();
    ASSERT_NE(first->AddComponent(Script("Remover.lua", "function Script:OnKeyDown() victim:Release() end\n")),
              nullptr);
    // The pushed object becomes the global victim, which the remover's script releases during the
    // event.
    Interpreter::PushObject(b);
    Interpreter::SetGlobal("victim");
    Interpreter::ExecuteString("log = nil");
    Event(Event::KeyDown, nullptr, 66).Emit();
    EXPECT_EQ(GlobalText("log"), "a down 66 0;");
    // Only first and a remain: the script's release really destroyed b, which is why b is not
    // released again at the end.
    EXPECT_EQ(world->CountEntities(), 2);

    // The callback is set on System and not on this fixture, so it is removed here to keep later
    // tests from counting into it.
    System::SetCallback(System::EventCallback, HookFunction(nullptr));
    Event::Flush();
    first->Release();
    a->Release();
}
