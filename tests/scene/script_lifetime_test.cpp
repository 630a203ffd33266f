// Scripts that end what the engine is ending: an entity's "Delete" that
// clears or releases its own world, makes a world that is being destroyed
// current again, or loads a prefab while no world is current; matrix hooks
// that release children while their parent dies; a class's "Cleanup" that
// loads the prefab being torn down. Each function runs once, the program
// goes on, and nothing reads what has gone (the suite also runs this
// program under AddressSanitizer and LeakSanitizer).

#include "foundation/Hook.h"
#include "foundation/ObjectWatch.h"
#include "geometry/Model.h"
#include "geometry/ModelWriter.h"
#include "maps/Map.h"
#include "maps/SceneWriter.h"
#include "scene/Entity.h"
#include "scene/Pivot.h"
#include "scene/World.h"
#include "scripting/Interpreter.h"
#include "scripting/ScriptObjects.h"
#include "scripting/ScriptTest.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "sound/SoundTesting.h"
#include "support/CaptureOutput.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Finds the map's entities by name; worlds and sounds the scripts make
    // are listed so that the test gives every one of them back at its end.
    const char* const Helpers = R"(
named = {} worlds = {} deletes = {} made = {}
function OnEntity(entity) named[entity:GetKeyValue("name")] = entity end
function NewWorld() local w = World:Create() table.insert(worlds, w) return w end
-- Counts "Delete" calls by a key (a script name, a component's table).
function Counted(key) deletes[key] = (deletes[key] or 0) + 1 return deletes[key] end
function Finish()
    for _, w in ipairs(worlds) do pcall(w.Release, w) end
    for _, e in ipairs(made) do pcall(e.Release, e) end
    if beep then beep:Release() end
end
)";

    class ScriptLifetimeTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_NO_FATAL_FAILURE(StartScripts(folder.Path()));
            driver = new HeadlessGraphicsDriver();
            folder.Put("beep.wav", Wave::Pcm(1, MixRate, 16, Wave::Sine(MixRate / 10, MixRate)));
            ASSERT_TRUE(Interpreter::ExecuteString(Helpers));
        }

        void TearDown() override
        {
            EXPECT_TRUE(Interpreter::ExecuteString("Finish()"));
            World::SetCurrent(nullptr);
            delete driver;
            working.Restore();
        }

        static void Lua(const std::string& text) { EXPECT_TRUE(Interpreter::ExecuteString(text)) << text; }

        // A global as text ("nil" when it is nil).
        static std::string Global(const std::string& expression)
        {
            EXPECT_TRUE(Interpreter::ExecuteString("probe = tostring(" + expression + ")"));
            const int size = Interpreter::GetStackSize();
            Interpreter::GetGlobal("probe");
            std::string value = Interpreter::IsString(-1) ? Interpreter::ToString(-1) : "?";
            Interpreter::SetStackSize(size);
            return value;
        }

        // A map of one entity "actor" carrying the scripts, each a file of
        // the folder, under a pivot "parent"; and a lone pivot "bystander".
        void WriteActor(const std::vector<std::pair<std::string, std::string>>& scripts, const std::string& name = "actor.map")
        {
            SceneWriter writer;
            SceneWriter::Record parent(SceneWriter::PivotKind);
            parent.name = "parent";
            SceneWriter::Record actor(SceneWriter::PivotKind);
            actor.name = "actor";
            for (const auto& script : scripts)
            {
                folder.Put(script.first, script.second);
                actor.scripts.push_back({script.first, {}});
            }
            parent.children.push_back(actor);
            writer.Add(parent);
            SceneWriter::Record bystander(SceneWriter::PivotKind);
            bystander.name = "bystander";
            writer.Add(bystander);
            folder.Put(name, writer.Write());
        }

        // "debris.pfb": a pivot "debris" carrying "Debris.lua".
        void WriteDebris(const std::string& script)
        {
            folder.Put("Debris.lua", script);
            SceneWriter writer;
            SceneWriter::Record debris(SceneWriter::PivotKind);
            debris.name = "debris";
            debris.scripts.push_back({"Debris.lua", {}});
            writer.Add(debris);
            folder.Put("debris.pfb", writer.Write());
        }

        // Printed lines that hold the text.
        int Lines(const std::string& text) const
        {
            int count = 0;
            for (const std::string& line : output.Lines())
                if (line.find(text) != std::string::npos) ++count;
            return count;
        }

        TempFolder folder;
        WorkingFolder working;
        LoopbackSound mixer;
        HeadlessGraphicsDriver* driver = nullptr;
        CapturePrint output;
    };
}

// Each component's "Delete" ends the entity's world, its parent or itself,
// after giving the entity character physics and a sound. The entity goes
// once: every "Delete" runs exactly once, the character and the sound go
// with the entity, and the frames after it run.
TEST_F(ScriptLifetimeTest, ADeleteThatEndsItsOwnWorldRunsOnce)
{
    struct Case
    {
        const char* name;
        // Run by the first component's first "Delete".
        const char* ending;
        bool worldsurvives;
    };
    const Case cases[] = {
        {"clears the world by force", "home:Clear(true)", true},
        {"releases the world", "home:Release()", false},
        {"raises an error whose handler clears the world", "error('gone')", true},
        {"releases its parent", "named.parent:Release()", true},
        {"releases itself again", "self.entity:Release()", true},
        {"clears the world twice", "home:Clear(true) home:Clear(false)", true},
    };
    // Both components give the entity a new character and a sound in
    // every call; "A" (called first) ends things in its first.
    const std::string body = "    self.entity:SetPhysicsMode(Entity.RigidBodyPhysics)\n"
                             "    self.entity:SetPhysicsMode(Entity.CharacterPhysics)\n"
                             "    self.entity:EmitSound(beep, 10, 1, 1, true)\n";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteActor({{"A.lua", "function Script:Delete()\n" + body +
                                  "    if Counted('A') == 1 then " + c.ending + " end\n"
                                  "end\n"},
                    {"B.lua", "function Script:Delete()\n    Counted('B')\n" + body + "end\n"}});
        Lua("deletes = {} named = {} cleared = false "
            "function LuaErrorHandler(message) "
            "  if not cleared then cleared = true home:Clear(true) end "
            "  return message "
            "end "
            "home = NewWorld() "
            "beep = beep or Sound:Load('beep.wav') "
            "Map:Load('actor.map', 'OnEntity') "
            "named.actor:SetMass(1) "
            "home:Update() "
            "named.actor:Release()");
        EXPECT_EQ(Global("deletes.A"), "1");
        EXPECT_EQ(Global("deletes.B"), "1");
        // No source of the entity holds the sound any more.
        EXPECT_EQ(Global("beep:GetRefCount()"), "1");
        if (c.worldsurvives)
        {
            World* home = World::GetCurrent();
            ASSERT_NE(home, nullptr);
            // The characters of the entity went with it.
            EXPECT_TRUE(home->charactercontrollers.empty());
            Lua("for frame = 1, 3 do home:Update() end");
            Lua("home:Release()");
        }
        EXPECT_EQ(World::GetCurrent(), nullptr);
        Lua("worlds = {}");
    }
}

// A world's release deletes an entity whose "Delete" makes that world
// current again (alone, or after another) and makes a pivot: the world
// does not become current, and what comes after finds no freed world.
TEST_F(ScriptLifetimeTest, AWorldBeingReleasedDoesNotBecomeCurrentAgain)
{
    WriteActor({{"Recall.lua", "function Script:Delete()\n"
                             "    World:SetCurrent(other)\n"
                             "    World:SetCurrent(home)\n"
                             "    during = World:GetCurrent() == other\n"
                             "    local p = Pivot:Create()\n"
                             "    table.insert(made, p)\n"
                             "end\n"}});
    for (const bool withother : {false, true})
    {
        SCOPED_TRACE(withother ? "another world current first" : "no other world");
        Lua(std::string("made = {} other = ") + (withother ? "NewWorld()" : "nil") +
            " home = NewWorld() Map:Load('actor.map', 'OnEntity') home:Release()");
        // The current world is the one the script made current, or none.
        EXPECT_EQ(Global("during"), "true");
        if (withother)
        {
            World* other = World::GetCurrent();
            ASSERT_NE(other, nullptr);
            EXPECT_EQ(Global("World:GetCurrent() == other"), "true");
            // The pivot made in the "Delete" joined the world current then.
            EXPECT_EQ(other->CountEntities(), 1);
            Lua("World:SetCurrent(nil)");
        }
        EXPECT_EQ(World::GetCurrent(), nullptr);
        EXPECT_EQ(Global("World:GetCurrent()"), "nil");
        // Made with no world current: it belongs to none.
        Lua("loose = Pivot:Create() table.insert(made, loose)");
        Entity* loose = nullptr;
        {
            const int size = Interpreter::GetStackSize();
            Interpreter::GetGlobal("loose");
            loose = dynamic_cast<Entity*>(Interpreter::ToObject(-1));
            Interpreter::SetStackSize(size);
        }
        ASSERT_NE(loose, nullptr);
        EXPECT_EQ(loose->world, nullptr);
        Lua("Finish() worlds = {} made = {}");
    }
}

namespace
{
    // The matrix hooks of the grandchildren: the first clears the world by
    // force, the second releases what the case names.
    World* hookworld = nullptr;
    Entity* hookvictim = nullptr;
    int hookcalls = 0;
    void ClearWorld(Object*)
    {
        ++hookcalls;
        if (hookworld) hookworld->Clear(true);
    }
    void ReleaseVictim(Object*)
    {
        ++hookcalls;
        if (Entity* victim = hookvictim)
        {
            hookvictim = nullptr;
            victim->Release();
        }
    }
}

// A parent with two children, each with a child: as the parent lets its
// first child go, that child's child's matrix hook clears the world by
// force, which frees the parent; as the parent's destructor lets the other
// child go, the other grandchild's hook releases that child or itself.
TEST_F(ScriptLifetimeTest, HooksReleaseChildrenWhileTheirParentDies)
{
    for (const char* victim : {"child", "grandchild"})
    {
        SCOPED_TRACE(std::string("the hook releases the ") + victim);
        World* world = World::Create();
        hookworld = world;
        hookcalls = 0;
        // Made first, so that the clear reaches the parent first.
        Pivot* first = Pivot::Create();
        Pivot* firstchild = Pivot::Create(first);
        Pivot* second = Pivot::Create();
        Pivot* secondchild = Pivot::Create(second);
        Pivot* parent = Pivot::Create();
        second->SetParent(parent);
        first->SetParent(parent);
        firstchild->AddHook(Hook::UpdateMatrixHook, &ClearWorld);
        secondchild->AddHook(Hook::UpdateMatrixHook, &ReleaseVictim);
        hookvictim = std::string(victim) == "child" ? static_cast<Entity*>(second) : secondchild;
        CallGuard alive(first, second, secondchild);
        parent->Release();
        EXPECT_EQ(hookcalls, 2);
        EXPECT_FALSE(alive.Alive());
        EXPECT_EQ(world->CountEntities(), 0);
        hookworld = nullptr;
        world->Release();
    }
}

// The last instance of a prefab goes, and with it the template's
// component, whose class's "Cleanup" loads the same prefab: the load reads
// the file again, and the game goes on with the new instance.
TEST_F(ScriptLifetimeTest, ACleanupLoadsThePrefabBeingTornDown)
{
    WriteDebris("function Script:Delete() Counted(self) end\n"
                "function Script:Cleanup()\n"
                "    cleanups = (cleanups or 0) + 1\n"
                "    if not again then again = Prefab:Load('debris.pfb') table.insert(made, again) end\n"
                "end\n");
    Lua("home = NewWorld() "
        "local first = Prefab:Load('debris.pfb') "
        "first:Release()");
    EXPECT_EQ(Global("cleanups"), "1");
    EXPECT_EQ(Global("again and again:GetKeyValue('name')"), "debris");
    EXPECT_EQ(Lines("Loading prefab"), 2);
    // The new base is cached: a further load reads nothing.
    Lua("local more = Prefab:Load('debris.pfb') table.insert(made, more)");
    EXPECT_EQ(Lines("Loading prefab"), 2);
    EXPECT_EQ(World::GetCurrent()->CountEntities(), 2);
    EXPECT_FALSE(output.Contains("Error:"));
    // Every "Delete" ran once (the instances, the first template).
    Lua("Finish() worlds = {} made = {} "
        "bad = 0 for _, n in pairs(deletes) do if n ~= 1 then bad = bad + 1 end end");
    EXPECT_EQ(Global("bad"), "0");
}

// Prefab:Load while no world is current, from a script and from a
// "Delete" run by a world's release: the error line, nil, and the game
// goes on (a later load with a world works).
TEST_F(ScriptLifetimeTest, APrefabLoadWithoutACurrentWorldIsRefused)
{
    WriteDebris("function Script:Cleanup() cleanups = (cleanups or 0) + 1 end\n");
    WriteActor({{"Spawner.lua", "function Script:Delete()\n"
                                "    spawned = Prefab:Load('debris.pfb')\n"
                                "    spawnedtype = type(spawned)\n"
                                "end\n"}});
    Lua("World:SetCurrent(nil) loaded = Prefab:Load('debris.pfb')");
    EXPECT_EQ(Global("loaded"), "nil");
    EXPECT_EQ(Lines("Error: No current world to load the prefab into."), 1);
    EXPECT_FALSE(output.Contains("Loading prefab"));

    Lua("home = NewWorld() Map:Load('actor.map', 'OnEntity') home:Release()");
    EXPECT_EQ(Global("spawnedtype"), "nil");
    EXPECT_EQ(Lines("Error: No current world to load the prefab into."), 2);

    Lua("home = NewWorld() loaded = Prefab:Load('debris.pfb')");
    EXPECT_EQ(Global("loaded:GetKeyValue('name')"), "debris");
    EXPECT_EQ(World::GetCurrent()->CountEntities(), 1);
    // The instance and the template go with the world and the prefab; the
    // class's "Cleanup" runs.
    Lua("Finish() worlds = {}");
    EXPECT_EQ(Global("cleanups"), "1");
}

// Every function that makes an entity hands the script the entity's one
// reference, which the script's Release gives back: the entity goes, and
// so does the script's count of it.
TEST_F(ScriptLifetimeTest, EveryEntityCreatorHandsTheScriptItsReference)
{
    Model* box = Model::Box();
    const std::vector<unsigned char> bytes = ModelWriter::Build(box);
    box->Release();
    folder.Put("box.mdl", std::string(bytes.begin(), bytes.end()));
    WriteDebris("");
    Lua("home = NewWorld() a = Pivot:Create() b = Pivot:Create() a:SetMass(1) b:SetMass(1)");
    const char* const creators[] = {"Pivot:Create()",
                                    "Camera:Create()",
                                    "DirectionalLight:Create()",
                                    "PointLight:Create()",
                                    "SpotLight:Create()",
                                    "Sprite:Create()",
                                    "Model:Box()",
                                    "Model:Box(2)",
                                    "Model:Box(1, 2, 3)",
                                    "Model:Sphere()",
                                    "Model:Cone()",
                                    "Model:Cylinder()",
                                    "Model:Create()",
                                    "Model:Load('box.mdl')",
                                    "Attractor:Create()",
                                    "Emitter:Create(10)",
                                    "Listener:Create()",
                                    "a:Copy(false)",
                                    "a:Instance(false)",
                                    "Joint:Ball(0, 0, 0, a, b)",
                                    "Joint:Hinge(0, 0, 0, 0, 1, 0, a, b)",
                                    "Joint:Slider(0, 0, 0, 0, 1, 0, a, b)",
                                    "Joint:Fixed(0, 0, 0, a, b)",
                                    "Prefab:Load('debris.pfb')"};
    for (const char* creator : creators)
    {
        SCOPED_TRACE(creator);
        Lua(std::string("made = ") + creator);
        const int size = Interpreter::GetStackSize();
        Interpreter::GetGlobal("made");
        Entity* entity = dynamic_cast<Entity*>(Interpreter::ToObject(-1));
        Interpreter::SetStackSize(size);
        ASSERT_NE(entity, nullptr);
        EXPECT_EQ(entity->GetRefCount(), 1);
        EXPECT_EQ(ScriptObjects::CountReferences(entity), 1);
        CallGuard alive(entity);
        Lua("made:Release() made = nil");
        EXPECT_FALSE(alive.Alive());
    }
    // A failed load hands nothing.
    Lua("made = Model:Load('missing.mdl')");
    EXPECT_EQ(Global("made"), "nil");
    Lua("made = {}");
}

namespace
{
    // Ways a script gets a value back after the collector let it go. Each
    // takes make() (the value), free() (ends the value's object; nil where
    // the collection itself ends it) and use(k), and answers what use
    // answered ("ok", or the error), or "nothing found" when the value did
    // not come back.
    const char* const BringBack = R"(
local function answer(ok, message) return ok and "ok" or tostring(message) end
local function finally(free) if free then free() end end
-- The weak key stays for one cycle after the value's finalizer ran.
function WeakKey(make, free, use)
    local seen = setmetatable({}, {__mode = 'k'})
    seen[make()] = true
    collectgarbage()
    finally(free)
    for k in pairs(seen) do return answer(pcall(use, k)) end
    return "nothing found"
end
-- A finalizer of the script's own (a newer proxy's, run first) keeps it.
function Resurrect(make, free, use)
    local kept
    ;(function()
        local v = make()
        local p = newproxy(true)
        getmetatable(p).__gc = function() kept = v end
    end)()
    collectgarbage()
    finally(free)
    return kept and answer(pcall(use, kept)) or "nothing found"
end
-- A finalizer that puts it into a weak-valued table, which keeps it until
-- the next cycle.
function WeakValue(make, free, use)
    local values = setmetatable({}, {__mode = 'v'})
    ;(function()
        local v = make()
        local p = newproxy(true)
        getmetatable(p).__gc = function() values[1] = v end
    end)()
    collectgarbage()
    finally(free)
    return values[1] and answer(pcall(use, values[1])) or "nothing found"
end
-- A finalizer that ends the object and uses the value, run before the
-- value's own (the proxy is newer) or after it (older).
function FinalizerFirst(make, free, use)
    local found = "nothing found"
    ;(function()
        local v = make()
        local p = newproxy(true)
        getmetatable(p).__gc = function() finally(free) found = answer(pcall(use, v)) end
    end)()
    collectgarbage()
    return found
end
function FinalizerLast(make, free, use)
    local found = "nothing found"
    ;(function()
        local p = newproxy(true)
        local v = make()
        getmetatable(p).__gc = function() finally(free) found = answer(pcall(use, v)) end
    end)()
    collectgarbage()
    return found
end
-- The weak key in a coroutine, which yields between the collection and the
-- end of the object.
function Coroutine(make, free, use)
    local run = coroutine.wrap(function()
        local seen = setmetatable({}, {__mode = 'k'})
        seen[make()] = true
        collectgarbage()
        coroutine.yield()
        finally(free)
        for k in pairs(seen) do return answer(pcall(use, k)) end
        return "nothing found"
    end)
    run()
    return run()
end
-- A new world (the last one goes) with a pivot "parent" and its child "e".
function Stage()
    if world then pcall(world.Release, world) end
    world = NewWorld()
    parent = Pivot:Create()
    e = Pivot:Create(parent)
end
)";
}

// A value whose object has gone answers "invalid 'self'", whatever brought
// it back: a weak key, a weak-valued table or a finalizer of the script's
// own, in a coroutine or not, after the object was released, deleted with
// its parent or its world, or freed by the collector's own path; and while
// the object lives, the value brought back still reaches it.
TEST_F(ScriptLifetimeTest, ValuesBroughtBackByTheCollectorAnswerInvalidSelfOnceTheirObjectWent)
{
    struct Kind
    {
        const char* name;
        const char* make;
        // Nil where the value's collection frees the object.
        const char* free;
        const char* use;
    };
    const Kind kinds[] = {
        {"an entity's position, the entity released", "function() return e.position end", "function() e:Release() end",
         "function(k) return k.x end"},
        {"a row of an entity's matrix, the world released", "function() return e.mat.t end",
         "function() world:Release() end", "function(k) k.x = 5 end"},
        {"an entity deleted with its parent", "function() return Pivot:Create(parent) end",
         "function() parent:Release() end", "function(k) return k:GetPosition() end"},
        {"a value made with new and given to the collector",
         "function() local v = Vec3:new(1, 2, 3) tolua.takeownership(v) return v end", "nil",
         "function(k) return k.x end"},
        {"a row of a matrix made with new and given to the collector",
         "function() local m = Mat4:new(2) tolua.takeownership(m) return m.t end", "nil", "function(k) k.x = 5 end"},
        {"a value of the collector", "function() return Vec3(1, 2, 3) end", "nil", "function(k) return k.x end"},
        {"a row of a matrix of the collector", "function() return Mat4(2).t end", "nil", "function(k) k.x = 5 end"},
    };
    const char* const paths[] = {"WeakKey", "Resurrect", "WeakValue", "FinalizerFirst", "FinalizerLast", "Coroutine"};
    Lua(BringBack);
    for (const Kind& kind : kinds)
    {
        const bool collected = std::string(kind.free) == "nil";
        for (const std::string path : paths)
        {
            // A finalizer run before the value's own finds the value's
            // object alive when the collection is what frees it.
            if (collected && path == "FinalizerFirst") continue;
            SCOPED_TRACE(std::string(kind.name) + ", brought back by " + path);
            Lua("Stage() found = " + path + "(" + kind.make + ", " + kind.free + ", " + kind.use + ")");
            const std::string found = Global("found");
            EXPECT_NE(found.find("invalid 'self'"), std::string::npos) << found;
            if (collected) continue;
            // The same with the object alive.
            Lua("Stage() found = " + path + "(" + kind.make + ", nil, " + kind.use + ")");
            EXPECT_EQ(Global("found"), "ok");
        }
    }
}

// A finalizer of the script's own runs at whatever allocation a step of the
// collector falls on, also inside a function of the interface: here, with the
// collector set to run a whole cycle at every step and a step at every
// allocation, while a method turns a number into the text it takes (after it
// has converted its object), while a function makes the value of the object
// it returns, while tolua.cast looks up classes (each function is looked up
// first: the lookup would run the step), and while a matrix hands out a row
// (read in a function of its own, whose frame clears the proxy the
// finalizer's maker left on the stack). The finalizer releases that object: the method still works on
// it (the finalizer runs once it is done), and the value made for it answers
// "invalid 'self'".
TEST_F(ScriptLifetimeTest, AFinalizerRunInsideAFunctionEndsNothingTheFunctionWorksOn)
{
    const std::string eager = "collectgarbage('setpause', 0) collectgarbage('setstepmul', 0) collectgarbage() ";
    const std::string usual = "collectgarbage('setpause', 200) collectgarbage('setstepmul', 200) collectgarbage() ";
    Lua("material = Material:Create() "
        "local set = Material.SetFloat "
        "local function arm() "
        "  local p = newproxy(true) "
        "  getmetatable(p).__gc = function() seen = material:GetFloat('5') material:Release() end "
        "end " +
        eager + "arm() ok, message = pcall(set, material, 5, 1) " + usual);
    // The finalizer ran once the method was done.
    EXPECT_EQ(Global("seen"), "1");
    EXPECT_EQ(Global("ok"), "true") << Global("message");
    EXPECT_NE(Global("select(2, pcall(material.GetFloat, material, '5'))").find("invalid 'self'"), std::string::npos);

    Lua("released = false do local home = World:Create() end collectgarbage() collectgarbage() "
        "local get = World.GetCurrent "
        "local function arm() "
        "  local p = newproxy(true) "
        "  getmetatable(p).__gc = function() released = true World:GetCurrent():Release() end "
        "end " +
        eager + "arm() current = get(World) " + usual);
    EXPECT_EQ(Global("released"), "true");
    EXPECT_NE(Global("select(2, pcall(current.Update, current))").find("invalid 'self'"), std::string::npos);
    EXPECT_EQ(World::GetCurrent(), nullptr);

    // tolua.cast looks up the value's classes before it asks the object for
    // its own.
    Lua("home = NewWorld() pivot = Pivot:Create() released = false "
        "local cast = tolua.cast "
        "local function arm() "
        "  local p = newproxy(true) "
        "  getmetatable(p).__gc = function() released = true pivot:Release() end "
        "end " +
        eager + "arm() cast = cast(pivot, 'Entity') " + usual);
    EXPECT_EQ(Global("released"), "true");
    EXPECT_NE(Global("select(2, pcall(Entity.GetPosition, cast))").find("invalid 'self'"), std::string::npos);

    // A matrix of the collector hands out its first row; the finalizer takes
    // the matrix from the collector and releases it.
    Lua("matrix = Mat4(2) released = false "
        "local function read(m) return m.t end "
        "local function arm() "
        "  local p = newproxy(true) "
        "  getmetatable(p).__gc = function() "
        "    released = true tolua.releaseownership(matrix) matrix:Release() "
        "  end "
        "end " +
        eager + "arm() row = read(matrix) " + usual);
    EXPECT_EQ(Global("released"), "true");
    EXPECT_NE(Global("select(2, pcall(function() return row.x end))").find("invalid 'self'"), std::string::npos);
}
