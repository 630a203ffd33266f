// Scripts that release what the engine is working on: every function the
// engine calls into a script (component functions, entity hooks, the
// function of a region walk, connection targets and arguments, map and
// prefab load hooks) releasing its own entity, a sibling drawn before it,
// its parent, a connection's target, the camera, or clearing the world,
// during real frames of World::Update and World::Render. The frames go on,
// what was released is gone and nothing else is.

#include "foundation/Asset.h"
#include "foundation/Event.h"
#include "foundation/ObjectWatch.h"
#include "foundation/Time.h"
#include "geometry/Model.h"
#include "geometry/ModelWriter.h"
#include "graphics/Buffer.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "maps/Map.h"
#include "maps/Prefab.h"
#include "maps/SceneWriter.h"
#include "scene/Camera.h"
#include "scene/World.h"
#include "scripting/Interpreter.h"
#include "support/CaptureOutput.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // The functions that release, named as the scripts know them: the
    // actor's component functions, the target function ("Fired") and the
    // argument function ("Value") of a connection that ends at the actor,
    // the map's load hook, "Start" of a prefab loaded after the map, the
    // actor's update and draw hooks, and the function a region walk started
    // from the actor's "UpdateWorld" calls for the actor's parent.
    const char* const Callbacks[] = {"Draw",        "DrawEach",   "UpdateWorld", "UpdatePhysics", "Collision",
                                     "PostRender",  "OnKeyDown",  "OnKeyUp",     "OnMouseMove",   "Fired",
                                     "Value",       "Start",      "OnLoad",      "PrefabStart",   "UpdateHook",
                                     "DrawHook",    "Walk"};

    // What they release, by name; "world" clears the world by force.
    const char* const Victims[] = {"actor", "sibling", "parent", "receiver", "camera", "world"};

    const std::set<std::string> Everyone = {"camera", "parent", "actor", "sibling", "receiver", "trigger", "watcher"};

    // Who is gone once the victim is: a parent takes its children along.
    std::set<std::string> Gone(const std::string& victim)
    {
        if (victim == "world") return Everyone;
        if (victim == "parent") return {"parent", "actor", "sibling"};
        return {victim};
    }

    const char* const Helpers = R"(
acted = false late = 0 updates = 0 postrenders = 0
local wanted, found
local function Search(e)
    if e:GetKeyValue("name") == wanted then found = e end
    for i = 0, e:CountChildren() - 1 do Search(e:GetChild(i)) end
end
function Collect(e) Search(e) end
local function Find(name)
    wanted, found = name, nil
    World:GetCurrent():ForEachEntityInAABBDo(AABB(Vec3(-600, -600, -600), Vec3(600, 600, 600)), "Collect")
    return found
end
-- A prefab's scripts run while no world is current: what they release is
-- found before the prefab loads.
local world, victim
function Resolve() world, victim = World:GetCurrent(), Find(what) end
-- Once, in the function the case names.
function Act(where)
    if where ~= mode or acted then return end
    acted = true
    if what == "world" then (world or World:GetCurrent()):Clear(true) return end
    if what == "ownworld" then ownworld:Release() return end
    if what == "otherworld" then
        armed = true
        otherworld:Update()
        return
    end
    local e = victim or Find(what)
    if e then e:Release() end
    -- A whole frame of the world inside the engine's own.
    if nested then
        World:GetCurrent():Update()
        World:GetCurrent():Render()
    end
end
-- Counts calls that reach the actor after it is gone.
function Enter()
    if acted and (what == "actor" or what == "parent" or what == "world" or what == "ownworld") then
        late = late + 1
    end
end
function OnLoad(entity) if entity:GetKeyValue("name") == "actor" then Act("OnLoad") end end
function Visit(entity) if entity:GetKeyValue("name") == "parent" then Act("Walk") end end
function Walk()
    if mode == "Walk" and not acted then
        World:GetCurrent():ForEachEntityInAABBDo(AABB(Vec3(-600, -600, -600), Vec3(600, 600, 600)), "Visit")
    end
end
)";

    const char* const ActorScript = R"(
function Script:Start() Enter() Act("Start") end
function Script:Draw() Enter() Act("Draw") end
function Script:DrawEach() Enter() Act("DrawEach") end
function Script:UpdateWorld() Enter() self.component:CallOutputs("Out") Act("UpdateWorld") Walk() end
function Script:UpdatePhysics() Enter() Act("UpdatePhysics") end
function Script:Collision(other) Enter() Act("Collision") end
function Script:PostRender() Enter() Act("PostRender") end
function Script:OnKeyDown() Enter() Act("OnKeyDown") end
function Script:OnKeyUp() Enter() Act("OnKeyUp") end
function Script:OnMouseMove() Enter() Act("OnMouseMove") end
function Script:Fired(value) Enter() Act("Fired") end
function Script:Value() Enter() Act("Value") return 1 end
)";

    int clockvalue = 0;

    // The actor's update or draw hook.
    void ActorHook(Object*)
    {
        EXPECT_TRUE(Interpreter::ExecuteString("Enter() Act(mode)"));
    }

    class ReleaseSceneTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            char buffer[4096];
            ASSERT_NE(getcwd(buffer, sizeof(buffer)), nullptr);
            saved = buffer;
            driver = new HeadlessGraphicsDriver();
            target = driver->CreateBuffer(200, 100, 1, true, 0);
            ASSERT_NE(target, nullptr);
            target->Enable();
            WriteScene();
            Time::SetClock([] { return clockvalue; });
        }

        void TearDown() override
        {
            Time::SetClock(nullptr);
            target->Release();
            delete driver;
            EXPECT_EQ(chdir(saved.c_str()), 0);
        }

        // The scene: a camera looking at a parent with two boxes (the
        // scripted actor, which falls onto the floor, and a sibling drawn
        // before it), a trigger whose output reaches the actor's "Fired"
        // with the actor's "Value" as argument, a receiver the actor's
        // output reaches, and a watcher that counts the frames' passes.
        void WriteScene()
        {
            Model* box = Model::Box();
            const std::vector<unsigned char> bytes = ModelWriter::Build(box);
            box->Release();
            folder.Put("box.mdl", std::string(bytes.begin(), bytes.end()));
            folder.Put("Actor.lua", ActorScript);
            folder.Put("Trigger.lua", "function Script:UpdateWorld() self.component:CallOutputs('Fire') end\n");
            folder.Put("Receiver.lua", "function Script:Receive() end\n");
            // The watcher keeps a second world, when there is one, stepping
            // with this one.
            folder.Put("Watcher.lua", "function Script:UpdateWorld()\n"
                                      "    updates = updates + 1\n"
                                      "    if otherworld then otherworld:Update() end\n"
                                      "end\n"
                                      "function Script:PostRender() postrenders = postrenders + 1 end\n");
            folder.Put("Loader.lua", "function Script:Start() Act('PrefabStart') end\n");

            SceneWriter writer;
            auto named = [](int kind, const char* name, int id) {
                SceneWriter::Record record(kind);
                record.name = name;
                record.id = id;
                return record;
            };
            SceneWriter::Record camera = named(SceneWriter::CameraKind, "camera", 1);
            camera.position = Vec3(0.0f, 0.5f, -6.0f);
            writer.Add(camera);
            SceneWriter::Record floor(SceneWriter::BrushKind);
            floor.brush = SceneWriter::BoxBrush(Vec3(10, 1, 10));
            floor.position = Vec3(0.0f, -1.0f, 0.0f);
            writer.Add(floor);
            writer.Add(named(SceneWriter::PivotKind, "receiver", 2)).scripts.push_back({"Receiver.lua", {}});

            SceneWriter::Record parent = named(SceneWriter::PivotKind, "parent", 3);
            SceneWriter::Record actor = named(SceneWriter::ModelKind, "actor", 4);
            actor.modelpath = "box.mdl";
            actor.position = Vec3(-0.8f, 0.2f, 0.0f);
            actor.mass = 1.0f;
            actor.shapetype = 1;
            actor.scripts.push_back({"Actor.lua", {}});
            actor.connections.push_back({"Actor.lua", "Out", 2, "Receiver.lua", "Receive", {}});
            // Children are listed newest first: the sibling, read last, is
            // drawn first.
            SceneWriter::Record sibling = named(SceneWriter::ModelKind, "sibling", 5);
            sibling.modelpath = "box.mdl";
            sibling.position = Vec3(0.8f, 0.0f, 0.0f);
            parent.children.push_back(actor);
            parent.children.push_back(sibling);
            writer.Add(parent);

            SceneWriter::Record trigger = named(SceneWriter::PivotKind, "trigger", 6);
            trigger.scripts.push_back({"Trigger.lua", {}});
            trigger.connections.push_back({"Trigger.lua", "Fire", 4, "Actor.lua", "Fired", {{4, "Actor.lua", "Value"}}});
            writer.Add(trigger);
            writer.Add(named(SceneWriter::PivotKind, "watcher", 7)).scripts.push_back({"Watcher.lua", {}});
            folder.Put("scene.map", writer.Write());

            SceneWriter prefab;
            SceneWriter::Record loader = named(SceneWriter::PivotKind, "loader", 1);
            loader.scripts.push_back({"Loader.lua", {}});
            prefab.Add(loader);
            folder.Put("loader.pfb", prefab.Write());
        }

        // Loads the scene into a new world and runs the frames, each
        // milliseconds long, with a key press, a key release and a mouse
        // move before each update. Answers the names left in the world.
        // setup runs in the new script state before the scene loads.
        std::set<std::string> Run(const std::string& callback, const std::string& victim, int milliseconds,
                                  bool nested = false, const std::string& setup = "")
        {
            EXPECT_EQ(chdir(QUORVANE_ASSETS_DIR), 0);
            Interpreter::Reset();
            EXPECT_EQ(chdir(folder.Path().c_str()), 0);
            EXPECT_TRUE(Interpreter::ExecuteString(Helpers));
            EXPECT_TRUE(Interpreter::ExecuteString("mode = '" + callback + "' what = '" + victim + "' nested = " +
                                                   (nested ? "true" : "false")));
            if (!setup.empty())
            {
                EXPECT_TRUE(Interpreter::ExecuteString(setup));
            }
            // The world the script releases ("ownworld") is the script's own.
            World* world = nullptr;
            if (victim == "ownworld")
            {
                EXPECT_TRUE(Interpreter::ExecuteString("ownworld = World:Create()"));
                world = World::GetCurrent();
            }
            else
            {
                world = World::Create();
            }
            CallGuard worldalive(world);
            clockvalue = 1000;
            Time::Reset();
            Time::Update();
            const int flags = Asset::LoadQuiet | Map::LoadScripts;
            EXPECT_TRUE(Map::Load(folder.Path("scene.map"), "OnLoad", nullptr, flags));
            if (callback == "UpdateHook" || callback == "DrawHook")
            {
                world->entities.ForEach([&](Entity* entity) {
                    if (entity->GetKeyValue("name") != "actor") return;
                    entity->AddHook(callback == "UpdateHook" ? Hook::UpdateHook : Hook::DrawHook, ActorHook);
                });
            }
            if (callback == "PrefabStart")
            {
                EXPECT_TRUE(Interpreter::ExecuteString("Resolve()"));
            }
            Entity* prefab = Prefab::Load(folder.Path("loader.pfb"), flags | Asset::Unmanaged);
            // Clearing the world takes the prefab's instance along.
            CallGuard prefabalive(prefab);
            for (int frame = 0; frame < Frames && worldalive.Alive(); ++frame)
            {
                clockvalue += milliseconds;
                Time::Update();
                Event(Event::KeyDown, nullptr, 65).Emit();
                Event(Event::KeyUp, nullptr, 65).Emit();
                Event(Event::MouseMove, nullptr, 0, 10.0f, 20.0f).Emit();
                if (worldalive.Alive()) world->Update();
                if (worldalive.Alive()) world->Render();
            }
            Event::Flush();
            if (prefab && prefabalive.Alive()) prefab->Release();
            std::set<std::string> names;
            if (!worldalive.Alive()) return names;
            world->entities.ForEach([&](Entity* entity) {
                const std::string name = entity->GetKeyValue("name");
                if (Everyone.count(name))
                {
                    EXPECT_TRUE(names.insert(name).second) << name;
                }
            });
            if (victim == "ownworld")
                EXPECT_TRUE(Interpreter::ExecuteString("ownworld:Release()"));
            else
                world->Release();
            return names;
        }

        static std::string Global(const std::string& name)
        {
            const int size = Interpreter::GetStackSize();
            Interpreter::GetGlobal(name);
            std::string value = Interpreter::IsString(-1) ? Interpreter::ToString(-1)
                                : Interpreter::IsBool(-1) ? (Interpreter::ToBool(-1) ? "true" : "false")
                                                          : "other";
            Interpreter::SetStackSize(size);
            return value;
        }

        static constexpr int Frames = 16;
        std::string saved;
        TempFolder folder;
        HeadlessGraphicsDriver* driver = nullptr;
        Buffer* target = nullptr;
        CapturePrint output;
    };

    class CallbackReleaseTest : public ReleaseSceneTest, public ::testing::WithParamInterface<const char*>
    {
    };
}

TEST_P(CallbackReleaseTest, ReleasesInTheCallbackLeaveTheRestRunning)
{
    const std::string callback = GetParam();
    for (const char* victim : Victims)
    {
        std::set<std::string> expected = Everyone;
        for (const std::string& name : Gone(victim)) expected.erase(name);
        for (int milliseconds : {16, 33, 50, 100})
        {
            SCOPED_TRACE(callback + " releases " + victim + ", frames of " + std::to_string(milliseconds) + " ms");
            EXPECT_EQ(Run(callback, victim, milliseconds), expected);
            // The function ran, and nothing reached the actor once it was
            // gone.
            EXPECT_EQ(Global("acted"), "true");
            EXPECT_EQ(Global("late"), "0");
            // Calls cut short leave the script stack as every call does.
            EXPECT_EQ(Interpreter::GetStackSize(), 1);
            // The frames went on around the release: the watcher's update
            // and post-render ran in every one of them.
            if (std::string(victim) != "world")
            {
                EXPECT_EQ(Global("updates"), std::to_string(Frames));
                EXPECT_EQ(Global("postrenders"), std::to_string(Frames));
            }
            EXPECT_FALSE(output.Contains("Lua Error"));
            output.Clear();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Callbacks, CallbackReleaseTest, ::testing::ValuesIn(Callbacks),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_F(ReleaseSceneTest, AFunctionThatReleasesItsEntityAndRunsAFrameOfItsOwn)
{
    // The inner frame steps the simulation and dispatches its contacts (the
    // outer dispatch's records then name bodies freed in between), renders
    // with the camera whose render is running, and walks the lists the
    // outer frame is walking.
    std::set<std::string> expected = Everyone;
    expected.erase("actor");
    for (const char* callback : {"Draw", "UpdateWorld", "Collision", "PostRender"})
    {
        for (int milliseconds : {16, 33, 50, 100})
        {
            SCOPED_TRACE(std::string(callback) + ", frames of " + std::to_string(milliseconds) + " ms");
            EXPECT_EQ(Run(callback, "actor", milliseconds, true), expected);
            EXPECT_EQ(Global("acted"), "true");
            EXPECT_EQ(Global("late"), "0");
            EXPECT_EQ(Interpreter::GetStackSize(), 1);
        }
    }
}

TEST_F(ReleaseSceneTest, AScriptReleasesItsOwnWorldInsideTheWorldsFrame)
{
    // The world goes with everything in it, the simulation among them even
    // while its step is running; the frame ends there.
    for (const char* callback : {"Draw", "DrawEach", "UpdateWorld", "UpdatePhysics", "Collision", "PostRender",
                                 "OnKeyDown", "Fired", "Value", "Start", "OnLoad"})
    {
        for (int milliseconds : {16, 33, 50, 100})
        {
            SCOPED_TRACE(std::string(callback) + ", frames of " + std::to_string(milliseconds) + " ms");
            EXPECT_EQ(Run(callback, "ownworld", milliseconds), std::set<std::string>());
            EXPECT_EQ(World::GetCurrent(), nullptr);
            EXPECT_EQ(Global("acted"), "true");
            EXPECT_EQ(Global("late"), "0");
            EXPECT_EQ(Interpreter::GetStackSize(), 1);
            EXPECT_FALSE(output.Contains("Lua Error"));
            output.Clear();
        }
    }
}

TEST_F(ReleaseSceneTest, ACollisionFunctionRunsAnotherWorldsFrame)
{
    // The other world's frame dispatches its contacts inside this world's
    // dispatch, and its box's collision function then releases the box and
    // steps that world again, all while the outer dispatch still walks the
    // records the other world left: the freed box must outlast it.
    folder.Put("Other.lua", "function Script:Collision()\n"
                            "    if released or not armed then return end\n"
                            "    released = true\n"
                            "    self.entity:Release()\n"
                            "    Time:Step(60)\n"
                            "    otherworld:Update()\n"
                            "end\n");
    SceneWriter other;
    SceneWriter::Record floor(SceneWriter::BrushKind);
    floor.brush = SceneWriter::BoxBrush(Vec3(10, 1, 10));
    floor.position = Vec3(0.0f, -0.5f, 0.0f);
    other.Add(floor);
    // Resting on the floor from the first step on.
    SceneWriter::Record box(SceneWriter::ModelKind);
    box.modelpath = "box.mdl";
    box.position = Vec3(0.0f, 0.5f, 0.0f);
    box.mass = 1.0f;
    box.shapetype = 1;
    box.scripts.push_back({"Other.lua", {}});
    other.Add(box);
    folder.Put("other.map", other.Write());
    const std::string setup = "otherworld = World:Create() Map:Load('other.map', '')";
    for (int milliseconds : {16, 33, 50, 100})
    {
        SCOPED_TRACE("frames of " + std::to_string(milliseconds) + " ms");
        EXPECT_EQ(Run("Collision", "otherworld", milliseconds, false, setup), Everyone);
        EXPECT_EQ(Global("acted"), "true");
        EXPECT_EQ(Global("released"), "true");
        EXPECT_TRUE(Interpreter::ExecuteString("otherworld:Release()"));
        EXPECT_FALSE(output.Contains("Lua Error"));
        output.Clear();
    }
}
