// Scripts and hooks that release what the engine is working on, during real
// frames of World::Update and World::Render, on the headless and on the
// OpenGL 2 driver, for an entity with one and with two components.
//
// The table: every function and hook the engine calls (the component
// functions of the README's table with "Delete" and "Cleanup", a
// connection's target and argument functions, the map's load hook, a
// prefab's "Start", the function of a region walk, every per-object hook
// kind, the camera's pre- and post-render hooks, the navigation hook, a
// camera's render run from inside a draw and a second world rendered from a
// draw) releases one victim: the actor itself, its parent, its sibling, the
// camera, its world, everything (the world cleared by force), a character,
// an entity of another world drawn through the same batch, or an entity of
// no world drawn as the sibling's child. The frames go on, exactly the
// released entities are gone, nothing reaches the actor once it is gone and
// the script stack is balanced. The rows named "Walking..." make the actor
// a character that stands on the floor overlapping the other character.

#include "foundation/Asset.h"
#include "foundation/Event.h"
#include "foundation/ObjectWatch.h"
#include "foundation/System.h"
#include "foundation/Time.h"
#include "geometry/Model.h"
#include "geometry/ModelWriter.h"
#include "graphics/Material.h"
#include "graphics/Buffer.h"
#include "graphics/OpenGL2Testing.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "maps/Map.h"
#include "maps/Prefab.h"
#include "maps/SceneWriter.h"
#include "scene/Camera.h"
#include "scene/Pivot.h"
#include "scene/World.h"
#include "scripting/Interpreter.h"
#include "support/CaptureOutput.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // The functions that release, named as the scripts know them. Component
    // functions of the actor ("Cleanup" is its class's), the target
    // ("Fired") and argument ("Value") functions of a connection that ends
    // at the actor, the map's load hook ("OnLoad"), "Start" of a prefab
    // loaded after the map, the function a region walk started from the
    // actor's "UpdateWorld" calls for the actor's parent ("Walk"), the
    // actor's draw running a render of the camera ("RenderInDraw": the
    // release comes in the nested render's "DrawEach") or of the other world
    // ("WorldInDraw"), and the C++ hooks: the actor's, the UpdateMatrix hook
    // of the actor's child (run as the actor falls), the camera's pre- and
    // post-render hooks and the global navigation hook.
    const char* const Callbacks[] = {
        "Start",           "UpdateWorld",    "UpdatePhysics",      "Collision",           "Draw",
        "DrawEach",        "PostRender",     "Delete",             "Cleanup",             "OnKeyDown",
        "OnKeyUp",         "OnMouseMove",    "Fired",              "Value",               "OnLoad",
        "PrefabStart",     "Walk",           "RenderInDraw",       "WorldInDraw",         "UpdateHook",
        "UpdatePhysicsHook", "DrawHook",     "DrawEachHook",       "UpdateMatrixHook",    "CollisionHook",
        "PostRenderHook",  "CameraPreRenderHook", "CameraPostRenderHook", "NavMeshHook",
        // The actor a character: its "UpdatePhysics", its "Collision" called
        // by a character's move (its own or the other character's) and by a
        // contact record with a body (the floor), and its collision hook.
        "WalkingUpdatePhysics", "WalkingCollision", "WalkingBodyCollision", "WalkingCollisionHook"};

    // What they release, by name: "world" clears the actor's world by
    // force, "ownworld" releases it.
    const char* const Victims[] = {"actor",     "parent", "sibling", "camera", "ownworld",
                                   "world",     "character", "other", "orphan"};

    // The entities whose survival the table checks.
    const std::set<std::string> Everyone = {"camera",   "parent", "actor",   "sibling",   "rider",  "receiver",
                                            "trigger",  "watcher", "walker", "character", "other",  "orphan"};

    // The actor's world holds all of them but the other world's box and
    // the orphan (the sibling's child, of no world).
    std::set<std::string> Gone(const std::string& victim, const std::string& callback)
    {
        std::set<std::string> gone;
        if (victim == "world" || victim == "ownworld")
            gone = {"camera", "parent", "actor", "sibling", "rider", "receiver", "trigger", "watcher", "walker",
                    "character", "orphan"};
        else if (victim == "parent")
            gone = {"parent", "actor", "sibling", "rider", "orphan"};
        else if (victim == "actor")
            gone = {"actor", "rider"};
        else if (victim == "sibling")
            gone = {"sibling", "orphan"};
        else
            gone = {victim};
        // The trigger released the actor to run these.
        if (callback == "Delete" || callback == "Cleanup")
        {
            gone.insert("actor");
            gone.insert("rider");
        }
        return gone;
    }

    const char* const Helpers = R"(
acted = false late = 0 updates = 0 postrenders = 0 actordead = false released = false inner = false
-- "Delete" calls by component, with the name of the component's entity.
deletes = {}
function CountDelete(instance)
    local entry = deletes[instance] or {name = instance.entity:GetKeyValue("name"), calls = 0}
    entry.calls = entry.calls + 1
    deletes[instance] = entry
end
-- deletereport: the components that did not run it once; deletedcounts:
-- how many components of the actor, trigger, receiver and watcher ran it.
function SumDeletes()
    local instances, wrong = {}, {}
    for _, entry in pairs(deletes) do
        instances[entry.name] = (instances[entry.name] or 0) + 1
        if entry.calls ~= 1 then wrong[#wrong + 1] = entry.name .. " ran it " .. entry.calls .. " times" end
    end
    table.sort(wrong)
    deletereport = table.concat(wrong, ", ")
    deletedcounts = tostring(instances.actor) .. " " .. tostring(instances.trigger) .. " " ..
                    tostring(instances.receiver) .. " " .. tostring(instances.watcher)
end
local wanted, found
local function Search(e)
    if e:GetKeyValue("name") == wanted then found = e end
    for i = 0, e:CountChildren() - 1 do Search(e:GetChild(i)) end
end
function Collect(e) Search(e) end
local function Find(name)
    if named and named[name] then return named[name] end
    wanted, found = name, nil
    home:ForEachEntityInAABBDo(AABB(Vec3(-600, -600, -600), Vec3(600, 600, 600)), "Collect")
    return found
end
FindEntity = Find
-- A prefab's scripts run while no world is current: what they release is
-- found before the prefab loads.
local victim
function Resolve() victim = Find(what) end
-- Once, in the function the case names.
function Act(where)
    if where ~= mode or acted then return end
    acted = true
    if what == "world" then home:Clear(true) return end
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
        home:Update()
        home:Render()
    end
end
-- Counts calls that reach the actor's components after it died.
function Enter() if actordead then late = late + 1 end end
function OnLoad(entity) if entity:GetKeyValue("name") == "actor" then Act("OnLoad") end end
function Visit(entity) if entity:GetKeyValue("name") == "parent" then Act("Walk") end end
function Walk()
    if mode == "Walk" and not acted then
        home:ForEachEntityInAABBDo(AABB(Vec3(-600, -600, -600), Vec3(600, 600, 600)), "Visit")
    end
end
)";

    const char* const ActorScript = R"(
function Script:Start() Enter() Act("Start") end
function Script:Draw(camera)
    Enter()
    if mode == "WorldInDraw" and not acted then
        otherworld:Render()
        Act("WorldInDraw")
    end
    Act("Draw")
end
function Script:DrawEach()
    Enter()
    if inner then Act("RenderInDraw") end
    Act("DrawEach")
end
function Script:UpdateWorld()
    Enter()
    self.component:CallOutputs("Out")
    Act("UpdateWorld")
    Walk()
end
function Script:UpdatePhysics() Enter() Act("UpdatePhysics") Act("WalkingUpdatePhysics") end
function Script:Collision(other)
    Enter()
    local character = other:GetPhysicsMode() == Entity.CharacterPhysics
    Act("Collision")
    Act(character and "WalkingCollision" or "WalkingBodyCollision")
end
function Script:PostRender() Enter() Act("PostRender") end
function Script:Delete() CountDelete(self) Enter() Act("Delete") end
function Script:Cleanup() Act("Cleanup") end
function Script:OnKeyDown() Enter() Act("OnKeyDown") end
function Script:OnKeyUp() Enter() Act("OnKeyUp") end
function Script:OnMouseMove() Enter() Act("OnMouseMove") end
function Script:Fired(value) Enter() Act("Fired") end
function Script:Value() Enter() Act("Value") return 1 end
)";

    // The actor's second component (after "actor" in script-name order): it
    // only reads what it is given, so that a freed object handed to it
    // shows.
    const char* const SecondScript = R"(
function Script:Start() Enter() end
function Script:Draw(camera) Enter() camera:GetPosition() end
function Script:DrawEach() Enter() self.entity:GetPosition() end
function Script:UpdateWorld() Enter() self.entity:GetPosition() end
function Script:UpdatePhysics() Enter() self.entity:GetPosition() end
function Script:Collision(other) Enter() other:GetPosition() end
function Script:PostRender() Enter() end
function Script:Delete() CountDelete(self) Enter() self.entity:GetPosition() end
function Script:OnKeyDown() Enter() end
function Script:OnKeyUp() Enter() end
function Script:OnMouseMove() Enter() end
)";

    int clockvalue = 0;
    std::string hooked;

    // A hook's call: the hooks of an entity die with it, so none is late.
    void Act(const char* where) { EXPECT_TRUE(Interpreter::ExecuteString(std::string("Act('") + where + "')")); }

    // The C++ hooks, in the forms their ids define.
    void ObjectHook(Object*) { Act(hooked.c_str()); }
    void CollisionHook(Object*, Entity*, float*, float*, float) { Act(hooked.c_str()); }
    void NavigationHook() { Act("NavMeshHook"); }
    void ActorDied(Object*) { EXPECT_TRUE(Interpreter::ExecuteString("actordead = true")); }

    // The actor's draw hook of "RenderInDraw": a render of the camera that
    // is rendering, once, inside its draw.
    bool renderedinside = false;
    void RenderInside(Object*)
    {
        Camera* camera = Camera::GetRendering();
        if (renderedinside || !camera) return;
        renderedinside = true;
        EXPECT_TRUE(Interpreter::ExecuteString("inner = true"));
        camera->Render(nullptr);
        EXPECT_TRUE(Interpreter::ExecuteString("inner = false"));
    }

    // The driver a case runs on.
    enum class DriverKind
    {
        Headless,
        OpenGL2
    };

    class ReleaseSceneTest : public ::testing::Test
    {
    protected:
        void SetUp() override { Start(DriverKind::Headless); }

        void Start(DriverKind kind)
        {
            char buffer[4096];
            ASSERT_NE(getcwd(buffer, sizeof(buffer)), nullptr);
            saved = buffer;
            if (kind == DriverKind::Headless)
            {
                headless = new HeadlessGraphicsDriver();
                target = headless->CreateBuffer(200, 100, 1, true, 0);
                ASSERT_NE(target, nullptr);
                target->Enable();
            }
            else
            {
                OpenGL2GraphicsDriver* driver = RequireOpenGL2();
                ASSERT_NE(driver, nullptr);
                window = std::make_unique<TestWindow>(64, 64);
                ASSERT_NE(window->context, nullptr);
                // The default material and its lit shader, from the assets:
                // every instance of a batch is then lit, so the batch reads
                // each instance's entity.
                ASSERT_EQ(chdir(QUORVANE_ASSETS_DIR), 0);
                Material* material = driver->GetDefaultMaterial();
                ASSERT_TRUE(material && material->GetShader(0));
            }
            WriteScene();
            Time::SetClock([] { return clockvalue; });
        }

        void TearDown() override
        {
            Time::SetClock(nullptr);
            if (target) target->Release();
            delete headless;
            window.reset();
            EXPECT_EQ(chdir(saved.c_str()), 0);
        }

        // The scene: a camera looking at a parent with two boxes (the
        // scripted actor, which falls onto the floor carrying a child, the
        // rider, and a sibling drawn before it), a trigger whose output
        // reaches the actor's "Fired" with the actor's "Value" as argument,
        // a receiver the actor's output reaches, a watcher that counts the
        // frames' passes and moves the walker (whose navigation tiles the
        // moves rebuild) and a character standing on the floor. In the
        // scenes of the "Walking..." rows the actor is a character too,
        // beside the other one and into it by 0.3.
        void WriteScene()
        {
            Model* box = Model::Box();
            const std::vector<unsigned char> bytes = ModelWriter::Build(box);
            box->Release();
            folder.Put("box.mdl", std::string(bytes.begin(), bytes.end()));
            folder.Put("Actor.lua", ActorScript);
            folder.Put("Second.lua", SecondScript);
            // The trigger also releases the actor, for the cases of its
            // "Delete" and its class's "Cleanup".
            folder.Put("Trigger.lua", "function Script:UpdateWorld()\n"
                                      "    if (mode == 'Delete' or mode == 'Cleanup') and not released then\n"
                                      "        released = true\n"
                                      "        FindEntity('actor'):Release()\n"
                                      "        return\n"
                                      "    end\n"
                                      "    self.component:CallOutputs('Fire')\n"
                                      "end\n"
                                      "function Script:Delete() CountDelete(self) end\n");
            folder.Put("Receiver.lua", "function Script:Receive() end\n"
                                       "function Script:Delete() CountDelete(self) end\n");
            // The watcher keeps a second world, when asked to, stepping with
            // this one.
            folder.Put("Watcher.lua", "function Script:UpdateWorld()\n"
                                      "    updates = updates + 1\n"
                                      "    walker:Move(0.01, 0, 0)\n"
                                      "    if stepother then otherworld:Update() end\n"
                                      "end\n"
                                      "function Script:PostRender() postrenders = postrenders + 1 end\n"
                                      "function Script:Delete() CountDelete(self) end\n");
            folder.Put("Loader.lua", "function Script:Start() Act('PrefabStart') end\n"
                                     "function Script:Delete() CountDelete(self) end\n");

            for (const char* name : {"scene.map", "scene2.map", "walking.map", "walking2.map"})
            {
                const std::string file = name;
                const bool two = file.find('2') != std::string::npos;
                const bool walking = file.rfind("walking", 0) == 0;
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
                if (two) actor.scripts.push_back({"Second.lua", {}});
                actor.connections.push_back({"Actor.lua", "Out", 2, "Receiver.lua", "Receive", {}});
                if (walking)
                {
                    actor.physicsmode = Entity::CharacterPhysics;
                    actor.position = Vec3(-0.3f, -0.4f, 0.0f);
                }
                // Children are listed newest first: the sibling, read last,
                // is drawn first.
                SceneWriter::Record sibling = named(SceneWriter::ModelKind, "sibling", 5);
                sibling.modelpath = "box.mdl";
                sibling.position = Vec3(0.8f, 0.0f, 0.0f);
                parent.children.push_back(actor);
                parent.children.push_back(sibling);
                writer.Add(parent);

                SceneWriter::Record trigger = named(SceneWriter::PivotKind, "trigger", 6);
                trigger.scripts.push_back({"Trigger.lua", {}});
                trigger.connections.push_back(
                    {"Trigger.lua", "Fire", 4, "Actor.lua", "Fired", {{4, "Actor.lua", "Value"}}});
                writer.Add(trigger);
                writer.Add(named(SceneWriter::PivotKind, "watcher", 7)).scripts.push_back({"Watcher.lua", {}});
                SceneWriter::Record walker = named(SceneWriter::PivotKind, "walker", 8);
                walker.navigation = true;
                walker.position = Vec3(-4.0f, 0.0f, 3.0f);
                writer.Add(walker);
                SceneWriter::Record character = named(SceneWriter::PivotKind, "character", 9);
                character.physicsmode = Entity::CharacterPhysics;
                character.mass = 1.0f;
                // Under the actor, which lands on it: the character records its
                // contacts with the actor and the floor in every step.
                character.position = Vec3(-0.8f, -0.4f, 0.0f);
                writer.Add(character);
                folder.Put(file, writer.Write());
            }

            SceneWriter prefab;
            SceneWriter::Record loader(SceneWriter::PivotKind);
            loader.name = "loader";
            loader.id = 1;
            loader.scripts.push_back({"Loader.lua", {}});
            prefab.Add(loader);
            folder.Put("loader.pfb", prefab.Write());
        }

        static void SetGlobal(const char* name, Object* object)
        {
            Interpreter::PushObject(object);
            Interpreter::SetGlobal(name);
        }

        static Entity* Named(World* world, const std::string& name)
        {
            Entity* found = nullptr;
            world->entities.ForEach([&](Entity* entity) {
                if (entity->GetKeyValue("name") == name) found = entity;
            });
            return found;
        }

        // Loads the scene into a new world and runs the frames, each
        // milliseconds long, with a key press, a key release and a mouse
        // move before each update. Answers the names of the table's
        // entities that are left. setup runs in the new script state before
        // the scene loads.
        std::set<std::string> Run(const std::string& callback, const std::string& victim, int milliseconds,
                                  bool twocomponents = false, bool nested = false, const std::string& setup = "")
        {
            EXPECT_EQ(chdir(QUORVANE_ASSETS_DIR), 0);
            Interpreter::Reset();
            EXPECT_EQ(chdir(folder.Path().c_str()), 0);
            EXPECT_TRUE(Interpreter::ExecuteString(Helpers));
            EXPECT_TRUE(Interpreter::ExecuteString("mode = '" + callback + "' what = '" + victim +
                                                   "' nested = " + (nested ? "true" : "false")));
            hooked = callback;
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
            SetGlobal("home", world);
            CallGuard worldalive(world);
            clockvalue = 1000;
            Time::Reset();
            Time::Update();
            const int flags = Asset::LoadQuiet | Map::LoadScripts;

            // An entity of no world, drawn through the actor's batch as the
            // sibling's child.
            World::SetCurrent(nullptr);
            Model* orphan = Model::Load(folder.Path("box.mdl"), flags);
            EXPECT_NE(orphan, nullptr);
            if (orphan) orphan->SetKeyValue("name", "orphan");
            // Another world, with a camera and a box that shares the
            // actor's surface.
            World* otherworld = World::Create();
            Model* other = Model::Load(folder.Path("box.mdl"), flags);
            EXPECT_NE(other, nullptr);
            if (other)
            {
                other->SetKeyValue("name", "other");
                other->SetPosition(0.0f, 0.0f, 4.0f);
            }
            Camera::Create();
            World::SetCurrent(world);
            SetGlobal("otherworld", otherworld);
            SetGlobal("other", other);
            SetGlobal("orphan", orphan);
            EXPECT_TRUE(Interpreter::ExecuteString("named = {other = other, orphan = orphan}"));
            CallGuard otherworldalive(otherworld);
            CallGuard otheralive(other);
            CallGuard orphanalive(orphan);
            if (!setup.empty())
            {
                EXPECT_TRUE(Interpreter::ExecuteString(setup));
            }
            if (callback == "NavMeshHook") System::AddHook(Hook::NavMeshHook, &NavigationHook);

            const std::string scene = callback.rfind("Walking", 0) == 0 ? "walking" : "scene";
            EXPECT_TRUE(Map::Load(folder.Path(scene + (twocomponents ? "2.map" : ".map")), "OnLoad", nullptr, flags));
            if (worldalive.Alive())
            {
                SetGlobal("walker", Named(world, "walker"));
                Entity* actor = Named(world, "actor");
                Entity* sibling = Named(world, "sibling");
                if (orphanalive.Alive() && sibling)
                {
                    orphan->SetParent(sibling, false);
                    orphan->SetPosition(0.0f, 1.0f, 0.0f);
                }
                if (actor)
                {
                    actor->AddHook(Hook::DestroyHook, &ActorDied);
                    Pivot* rider = Pivot::Create(actor);
                    rider->SetKeyValue("name", "rider");
                    if (callback == "UpdateMatrixHook") rider->AddHook(Hook::UpdateMatrixHook, &ObjectHook);
                    const std::pair<const char*, int> kinds[] = {{"UpdateHook", Hook::UpdateHook},
                                                                  {"UpdatePhysicsHook", Hook::UpdatePhysicsHook},
                                                                  {"DrawHook", Hook::DrawHook},
                                                                  {"DrawEachHook", Hook::DrawEachHook},
                                                                  {"PostRenderHook", Hook::PostRenderHook}};
                    for (const auto& kind : kinds)
                        if (callback == kind.first) actor->AddHook(kind.second, &ObjectHook);
                    if (callback == "CollisionHook" || callback == "WalkingCollisionHook")
                        actor->AddHook(Hook::CollisionHook, &CollisionHook);
                    renderedinside = false;
                    if (callback == "RenderInDraw") actor->AddHook(Hook::DrawHook, &RenderInside);
                }
                if (Entity* camera = Named(world, "camera"))
                {
                    if (callback == "CameraPreRenderHook") camera->AddHook(Hook::CameraPreRenderHook, &ObjectHook);
                    if (callback == "CameraPostRenderHook") camera->AddHook(Hook::CameraPostRenderHook, &ObjectHook);
                }
            }
            // Gone with its would-be parent: it goes too.
            if (orphanalive.Alive() && !orphan->GetParent()) orphan->Release();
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
            if (callback == "NavMeshHook") System::RemoveHook(Hook::NavMeshHook, &NavigationHook);
            if (prefab && prefabalive.Alive()) prefab->Release();
            std::set<std::string> names;
            if (otheralive.Alive()) names.insert("other");
            if (orphanalive.Alive()) names.insert("orphan");
            if (worldalive.Alive())
            {
                auto add = [&](Entity* entity, auto& self) -> void {
                    const std::string name = entity->GetKeyValue("name");
                    if (Everyone.count(name) && name != "orphan")
                    {
                        EXPECT_TRUE(names.insert(name).second) << name;
                    }
                    entity->kids.ForEach([&](Entity* child) { self(child, self); });
                };
                world->entities.ForEach([&](Entity* entity) {
                    if (!entity->GetParent()) add(entity, add);
                });
                if (victim == "ownworld")
                    EXPECT_TRUE(Interpreter::ExecuteString("ownworld:Release()"));
                else
                    world->Release();
            }
            if (otherworldalive.Alive()) otherworld->Release();
            return names;
        }

        // Every component of the scene ran its "Delete" exactly once: the
        // actor's one or two, the trigger's, the receiver's and the
        // watcher's (and the prefab's, when it loaded).
        static void ExpectOneDeleteEach(bool twocomponents)
        {
            EXPECT_TRUE(Interpreter::ExecuteString("SumDeletes()"));
            EXPECT_EQ(Global("deletereport"), "");
            EXPECT_EQ(Global("deletedcounts"), twocomponents ? "2 1 1 1" : "1 1 1 1");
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
        HeadlessGraphicsDriver* headless = nullptr;
        Buffer* target = nullptr;
        std::unique_ptr<TestWindow> window;
        CapturePrint output;
    };

    // One callback of the table, on one driver, with one or two components
    // on the actor.
    using TableCase = std::tuple<DriverKind, int, const char*>;

    class CallbackReleaseTest : public ReleaseSceneTest, public ::testing::WithParamInterface<TableCase>
    {
    protected:
        void SetUp() override { Start(std::get<0>(GetParam())); }
    };

    // The victims to run: all of them, or the one named by
    // QUORVANE_RELEASE_VICTIM (to run one row in a process of its own).
    std::vector<std::string> ChosenVictims()
    {
        const char* only = std::getenv("QUORVANE_RELEASE_VICTIM");
        if (only && *only) return {only};
        return std::vector<std::string>(std::begin(Victims), std::end(Victims));
    }
}

namespace
{
    // "<callback>_<components>", the same on both drivers.
    std::string CaseName(const ::testing::TestParamInfo<TableCase>& info)
    {
        return std::string(std::get<2>(info.param)) + "_" + std::to_string(std::get<1>(info.param));
    }
}

TEST_P(CallbackReleaseTest, ReleasesInTheCallbackLeaveTheRestRunning)
{
    [[maybe_unused]] const DriverKind driver = std::get<0>(GetParam());
    const bool two = std::get<1>(GetParam()) == 2;
    const std::string callback = std::get<2>(GetParam());
    // The headless driver with one component runs every frame length; the
    // other combinations, and every one under the sanitizers, the shortest
    // and a long one.
#ifdef QUORVANE_SANITIZED_TABLE
    const bool every = false;
#else
    const bool every = driver == DriverKind::Headless && !two;
#endif
    const std::vector<int> lengths = every ? std::vector<int>{16, 33, 50, 100} : std::vector<int>{16, 50};
    for (const std::string& victim : ChosenVictims())
    {
        std::set<std::string> expected = Everyone;
        for (const std::string& name : Gone(victim, callback)) expected.erase(name);
        for (int milliseconds : lengths)
        {
            SCOPED_TRACE(callback + " releases " + victim + ", frames of " + std::to_string(milliseconds) + " ms");
            EXPECT_EQ(Run(callback, victim, milliseconds, two), expected);
            // The function ran, and nothing reached the actor once it was
            // gone.
            EXPECT_EQ(Global("acted"), "true");
            EXPECT_EQ(Global("late"), "0");
            ExpectOneDeleteEach(two);
            // Calls cut short leave the script stack as every call does.
            EXPECT_EQ(Interpreter::GetStackSize(), 1);
            // The frames went on around the release: the watcher's update
            // and post-render ran in every one of them.
            if (!Gone(victim, callback).count("watcher"))
            {
                EXPECT_EQ(Global("updates"), std::to_string(Frames));
                EXPECT_EQ(Global("postrenders"), std::to_string(Frames));
            }
            EXPECT_FALSE(output.Contains("Lua Error"));
            output.Clear();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Headless, CallbackReleaseTest,
                         ::testing::Combine(::testing::Values(DriverKind::Headless), ::testing::Values(1, 2),
                                            ::testing::ValuesIn(Callbacks)),
                         CaseName);

INSTANTIATE_TEST_SUITE_P(OpenGL2, CallbackReleaseTest,
                         ::testing::Combine(::testing::Values(DriverKind::OpenGL2), ::testing::Values(1, 2),
                                            ::testing::ValuesIn(Callbacks)),
                         CaseName);

TEST_F(ReleaseSceneTest, AFunctionThatReleasesItsEntityAndRunsAFrameOfItsOwn)
{
    // The inner frame steps the simulation and dispatches its contacts (the
    // outer dispatch's records then name bodies freed in between; from a
    // character's "Collision", it steps the character whose move called it,
    // and deletes the bodies freed meanwhile), renders
    // with the camera whose render is running, and walks the lists the
    // outer frame is walking.
    std::set<std::string> expected = Everyone;
    for (const std::string& name : Gone("actor", "")) expected.erase(name);
    for (const char* callback : {"Draw", "UpdateWorld", "Collision", "WalkingCollision", "PostRender", "Delete"})
    {
        for (int milliseconds : {16, 33, 50, 100})
        {
            SCOPED_TRACE(std::string(callback) + ", frames of " + std::to_string(milliseconds) + " ms");
            EXPECT_EQ(Run(callback, "actor", milliseconds, false, true), expected);
            EXPECT_EQ(Global("acted"), "true");
            EXPECT_EQ(Global("late"), "0");
            ExpectOneDeleteEach(false);
            EXPECT_EQ(Interpreter::GetStackSize(), 1);
        }
    }
}

TEST_F(ReleaseSceneTest, TheMatrixHookOfAFallingBoxsChildReleasesTheChild)
{
    // The hook runs as the physics places the falling actor, whose child
    // follows; the table's row releases the actor (the child's parent).
    std::set<std::string> expected = Everyone;
    expected.erase("rider");
    for (int milliseconds : {16, 33, 50, 100})
    {
        SCOPED_TRACE("frames of " + std::to_string(milliseconds) + " ms");
        EXPECT_EQ(Run("UpdateMatrixHook", "rider", milliseconds), expected);
        EXPECT_EQ(Global("acted"), "true");
        ExpectOneDeleteEach(false);
        EXPECT_EQ(Interpreter::GetStackSize(), 1);
        EXPECT_FALSE(output.Contains("Lua Error"));
        output.Clear();
    }
}

TEST_F(ReleaseSceneTest, ACollisionFunctionRunsAnotherWorldsFrame)
{
    // The other world's frame dispatches its contacts inside this world's
    // dispatch, and its box's collision function then releases the box and
    // steps that world again, all while the outer dispatch still walks the
    // records the other world left: the freed box must outlast it.
    folder.Put("Other.lua", "function Script:Collision()\n"
                            "    if freed or not armed then return end\n"
                            "    freed = true\n"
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
    const std::string setup = "stepother = true "
                              "local home = World:GetCurrent() World:SetCurrent(otherworld) "
                              "Map:Load('other.map', '') World:SetCurrent(home)";
    for (int milliseconds : {16, 33, 50, 100})
    {
        SCOPED_TRACE("frames of " + std::to_string(milliseconds) + " ms");
        EXPECT_EQ(Run("Collision", "otherworld", milliseconds, false, false, setup), Everyone);
        EXPECT_EQ(Global("acted"), "true");
        ExpectOneDeleteEach(false);
        EXPECT_EQ(Global("freed"), "true");
        EXPECT_FALSE(output.Contains("Lua Error"));
        output.Clear();
    }
}
