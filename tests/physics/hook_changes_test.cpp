// Random changes from every hook a frame calls, as a seeded game. A world
// holds a floor, walls, a mesh ramp, a trigger zone and about a dozen actors
// (boxes, hulls, cones, cylinders, spheres, compounds, characters, fast
// throws, static blocks), each with C++ hooks for "Collision", "Update",
// "UpdatePhysics" and "UpdateMatrix", half of them also with a Lua component
// whose "Collision", "UpdateWorld" and "UpdatePhysics" functions do the same.
// A call may change the physics mode, shape, parent, visibility, collision
// type, mass or swept mode of its entity, of the other entity of a contact
// or of any actor, place or throw it, run a frame of the world from inside
// the call, make an actor, or release its entity, another actor or the
// world, a few of these in one call. Between frames the game does the same.
// Frames are of irregular length (20 to 144 frames a second); a world that
// was released is replaced. After 300 frames the hooks calm down, and a box
// dropped onto a new slab must come to rest on it: the simulation still
// works. Script values of released entities answer "invalid 'self'".
//
// Nothing may be read after it is freed: the program also runs under the
// sanitizers (sanitized.physics_hook_changes). The suite runs a set of
// seeds; QUORVANE_HOOK_SEEDS=first-last runs those seeds instead, and
// QUORVANE_FULL_HOOK_CHANGES=1 seeds 1 to 1200, in the first case (the others
// are skipped). A seed plays the same game alone or in a range.

#include "physics/PhysicsTesting.h"

#include "foundation/Hook.h"
#include "foundation/ObjectWatch.h"
#include "geometry/Brush.h"
#include "geometry/Surface.h"
#include "scene/Component.h"
#include "scripting/Interpreter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    constexpr int Frames = 300;

    // Where a change comes from: the four hooks, and the game between frames.
    enum Source { FromCollision, FromUpdate, FromUpdatePhysics, FromUpdateMatrix, FromGame, Sources };
    const char* const SourceNames[] = {"Collision", "Update", "UpdatePhysics", "UpdateMatrix", "game"};

    // What a change does, with its weight in the draw.
    enum Action
    {
        Mode, NewShape, Parent, Visibility, Type, Mass, Swept, Place, Throw, NestedFrame, Spawn,
        ReleaseTarget, ReleaseActor, ReleaseWorld, Actions
    };
    const char* const ActionNames[] = {"mode",   "shape",  "parent", "visibility",     "type",
                                       "mass",   "swept",  "place",  "throw",          "frame",
                                       "spawn",  "release", "release another", "release the world"};
    constexpr std::array<double, Actions> Weights = {3, 3, 2, 2, 2, 3, 2, 2, 2, 2, 1, 1, 1, 0.06};

    // The chance that one call of each source changes anything: collisions
    // are heard once a contact point, matrix hooks once a move.
    constexpr std::array<double, Sources> Rates = {0.03, 0.02, 0.01, 0.05, 0.5};

    // The Lua side: the component's functions hand their calls to Chaos,
    // which draws the same changes with the C library's generator (seeded
    // with the game's seed); every change runs in a protected call, and the
    // errors are kept for the test to read. A value whose entity is gone
    // answers "invalid 'self'".
    const char* const ChaosScript = R"(
function Script:Start() actors[#actors + 1] = self.entity end
function Script:Collision(entity, position, normal, speed) Chaos(self.entity, entity, 'Collision') end
function Script:UpdateWorld() Chaos(self.entity, nil, 'UpdateWorld') end
function Script:UpdatePhysics() Chaos(self.entity, nil, 'UpdatePhysics') end
)";

    const char* const ChaosFunctions = R"(
rates = {Collision = 0.01, UpdateWorld = 0.02, UpdatePhysics = 0.01}
calm = false
depth = 0
actors = {}
own = {}
-- Counts over the seeds of a case.
luachanges = luachanges or 0
luaframes = luaframes or 0
luareleases = luareleases or 0
errors = errors or 0
strangeerror = strangeerror or ''
for _, from in pairs({'Collision', 'UpdateWorld', 'UpdatePhysics'}) do _G['from' .. from] = _G['from' .. from] or 0 end
shapes = {Shape:Box(), Shape:Sphere(), Shape:Cone(), Shape:Cylinder(), Shape:Box(0, 0, 0, 0, 0, 0, 2, 0.3, 1)}
local modes = {0, Entity.RigidBodyPhysics, Entity.CharacterPhysics}
local function pick(list) return list[math.random(#list)] end
-- A live actor, or nil; values of actors gone are dropped on the way.
local function someone()
    for try = 1, 3 do
        if #actors == 0 then return nil end
        local n = math.random(#actors)
        local actor = actors[n]
        if pcall(actor.GetMass, actor) then return actor end
        table.remove(actors, n)
    end
end
local function within(entity, ancestor)
    while entity do
        if entity == ancestor then return true end
        entity = entity:GetParent()
    end
    return false
end
local changes = {
    function(t) t:SetPhysicsMode(pick(modes)) end,
    function(t) if math.random() < 0.2 then t:SetShape(nil) else t:SetShape(pick(shapes)) end end,
    function(t)
        local parent = someone()
        if parent and within(parent, t) then parent = nil end
        if math.random() < 0.5 then t:SetParent(parent, true) else t:SetParent(parent, false) t:SetScale(1, 1, 1) end
    end,
    function(t) if t:Hidden() then t:Show() else t:Hide() end end,
    function(t) t:SetCollisionType(math.random(0, 5)) end,
    function(t) t:SetMass(pick({0, 0.5, 1, 4})) end,
    function(t) t:SetSweptCollisionMode(math.random() < 0.5) end,
    function(t) t:SetPosition(math.random() * 16 - 8, 0.5 + math.random() * 3, math.random() * 16 - 8, true) end,
    function(t) t:AddForce(math.random() * 6000 - 3000, math.random() * 1000, math.random() * 6000 - 3000) end,
    function(t)
        local world = World:GetCurrent()
        if depth >= 2 or not world then return end
        depth = depth + 1
        luaframes = luaframes + 1
        Time:Step()
        world:Update()
        depth = depth - 1
    end,
    -- The script releases what it made: its own actors and the world.
    function(t)
        if #own == 0 then return end
        local actor = table.remove(own, math.random(#own))
        luareleases = luareleases + 1
        actor:Release()
    end,
    function(t)
        if math.random() < 0.03 and gameworld then
            local world = gameworld
            gameworld = nil
            luareleases = luareleases + 1
            world:Release()
        end
    end,
    function(t)
        if #own >= 8 then return end
        local actor = Pivot:Create()
        actor:SetShape(pick(shapes))
        actor:SetPosition(math.random() * 16 - 8, 0.5 + math.random() * 3, math.random() * 16 - 8, true)
        actor:SetMass(1)
        own[#own + 1] = actor
        actors[#actors + 1] = actor
    end,
}
function Chaos(entity, other, from)
    if calm or math.random() >= rates[from] then return end
    _G['from' .. from] = _G['from' .. from] + 1
    for n = 1, math.random(1, 3) do
        local target = entity
        local r = math.random()
        if other and r < 0.4 then target = other elseif r > 0.8 then target = someone() or entity end
        luachanges = luachanges + 1
        local ok, message = pcall(pick(changes), target)
        if not ok then
            errors = errors + 1
            if not string.find(tostring(message), "invalid 'self'", 1, true) then strangeerror = tostring(message) end
        end
    end
end
)";

    // The fixtures' box maker, for the game.
    struct Boxes : SimulationTest
    {
        using SimulationTest::ShapedBox;
    };

    class Game;
    Game* game = nullptr;

    // The seeded game: its world, actors, shapes and generator, and what it
    // did.
    class Game
    {
    public:
        Game(unsigned seed, const std::string& script) : random(seed), script(script)
        {
            game = this;
            // A compound (a box away from the body's origin), and a mesh.
            shapes = {Shape::Box(), Shape::Sphere(), Shape::Cone(), Shape::Cylinder(),
                      Shape::Box(0, 0.4f, 0, 0, 0, 0, 2, 0.3f, 1)};
            Surface* surface = Surface::Create();
            const float corners[][3] = {{-1, 0, -1}, {1, 0.3f, -1}, {1, 0, 1}, {-1, 0.3f, 1}, {0, 0.6f, 0}};
            for (const auto& c : corners) surface->AddVertex(c[0], c[1], c[2]);
            for (const auto& t : {std::array<int, 3>{0, 4, 1}, {1, 4, 2}, {2, 4, 3}, {3, 4, 0}})
                surface->AddTriangle(t[0], t[2], t[1]);
            mesh = Shape::PolyMesh(surface);
            surface->Release();
        }

        ~Game()
        {
            if (World* world = worlds.Count() ? worlds[0] : nullptr) world->Release();
            for (Shape* shape : shapes) shape->Release();
            mesh->Release();
            game = nullptr;
        }

        World* CurrentWorld() const { return worlds.Count() ? worlds[0] : nullptr; }

        bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; }
        int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }
        float Between(float low, float high) { return std::uniform_real_distribution<float>(low, high)(random); }

        // Any entity of the world (the ground, the script's own, ...), or
        // null.
        Entity* SomeActor()
        {
            World* world = CurrentWorld();
            const int count = world ? world->CountEntities() : 0;
            return count > 0 ? world->GetEntity(Below(count)) : nullptr;
        }

        int LiveActors()
        {
            int count = 0;
            for (size_t n = 0; n < actors.Count(); ++n) count += actors[n] ? 1 : 0;
            return count;
        }

        // A new world with its ground and actors; the old actors' list is
        // started again.
        void NewWorld()
        {
            // The script makes the world, so that it may release it.
            worlds.Clear();
            actors.Clear();
            Interpreter::ExecuteString("actors = {} own = {} gameworld = World:Create()");
            World* world = World::GetCurrent();
            worlds.Add(world);
            ++worldsmade;
            Ground(Boxes::ShapedBox(0, -0.5f, 0, 40, 1, 40, 0));
            for (float x : {-12.0f, 12.0f}) Ground(Boxes::ShapedBox(x, 1.5f, 0, 1, 4, 24, 0));
            for (float z : {-12.0f, 12.0f}) Ground(Boxes::ShapedBox(0, 1.5f, z, 24, 4, 1, 0));
            Pivot* ramp = Pivot::Create();
            ramp->SetShape(mesh);
            ramp->SetScale(4, 2, 4);
            ramp->SetPosition(-6, 0, 6);
            Ground(ramp);
            Pivot* zone = Boxes::ShapedBox(6, 1, -6, 3, 2, 3, 0);
            zone->SetCollisionType(Collision::Trigger);
            Ground(zone);
            for (int n = 0; n < 12; ++n) SpawnActor();
        }

        // A part of the ground: its contacts are heard too, and may change
        // the other entity (never the ground itself).
        void Ground(Entity* entity) { entity->AddHook(Hook::CollisionHook, &HeardByGround); }

        void SpawnActor()
        {
            Entity* actor = nullptr;
            const int kind = Below(9);
            switch (kind)
            {
            case 0: actor = MakeSolid(Solid::Box); break;
            case 1: actor = MakeSolid(Solid::Crate); break;
            case 2: actor = MakeSolid(Solid::Cone); break;
            case 3: actor = MakeSolid(Solid::Cylinder); break;
            case 4: actor = MakeSolid(Solid::Sphere); break;
            case 5:
                actor = Pivot::Create();
                actor->SetShape(shapes[4]);
                break;
            case 6: actor = Pivot::Create(); break;
            default: actor = MakeSolid(Solid::Box); break;
            }
            actor->SetPosition(Between(-9, 9), Between(0.5f, 4), Between(-9, 9), true);
            actor->SetMass(kind == 8 ? 0.0f : 1.0f);
            if (kind == 6) actor->SetPhysicsMode(Entity::CharacterPhysics);
            if (kind == 7)
            {
                // Thrown fast at a wall.
                actor->SetSweptCollisionMode(Chance(0.5));
                actor->AddForce(Between(-1, 1) * 3000, 0, Between(-1, 1) * 3000);
            }
            actor->AddHook(Hook::CollisionHook, &Heard);
            actor->AddHook(Hook::UpdateHook, &Updated);
            actor->AddHook(Hook::UpdatePhysicsHook, &UpdatedPhysics);
            actor->AddHook(Hook::UpdateMatrixHook, &Moved);
            if (Chance(0.5)) actor->AddComponent(script);
            actors.Add(actor);
        }

        // One call of a source: maybe a few changes, of the entity, the
        // other of a contact or any actor, until one of them or the world
        // is gone.
        void Act(Entity* self, Entity* other, Source source)
        {
            if (calm || !Chance(Rates[source])) return;
            World* world = CurrentWorld();
            if (!world) return;
            ++calls[source];
            CallGuard guard(world, self, other);
            const int count = 1 + Below(3);
            for (int n = 0; n < count && guard.Alive(); ++n)
            {
                const double r = Between(0, 1);
                Entity* target = self;
                if ((other && r < 0.4) || !self) target = other;
                if (r > 0.8 || !target) target = SomeActor();
                Do(DrawAction(), target, world);
            }
        }

        Action DrawAction()
        {
            std::discrete_distribution<int> draw(Weights.begin(), Weights.end());
            return static_cast<Action>(draw(random));
        }

        void Do(Action action, Entity* target, World* world)
        {
            const bool whole = action == NestedFrame || action == Spawn || action == ReleaseActor ||
                               action == ReleaseWorld;
            if (!target && !whole) return;
            ++done[action];
            switch (action)
            {
            case Mode:
                target->SetPhysicsMode(std::array<int, 3>{0, Entity::RigidBodyPhysics, Entity::CharacterPhysics}[Below(3)]);
                break;
            case NewShape:
            {
                const int n = Below(7);
                if (n < 5)
                    target->SetShape(shapes[static_cast<size_t>(n)]);
                else if (n == 5)
                    target->SetShape(mesh);
                else
                    target->SetShape(nullptr);
                break;
            }
            case Parent:
            {
                Entity* parent = Chance(0.3) ? nullptr : SomeActor();
                for (Entity* up = parent; up; up = up->GetParent())
                    if (up == target) parent = nullptr;
                // Parented keeping its local scale, it takes the scale of
                // its new parent, and chains of such moves would take
                // scales out of any sensible range: it is given back a
                // scale of 1.
                if (Chance(0.5))
                {
                    target->SetParent(parent, true);
                }
                else
                {
                    // Moving it runs matrix hooks, which may release it.
                    CallGuard alive(target);
                    target->SetParent(parent, false);
                    if (alive.Alive()) target->SetScale(1, 1, 1);
                }
                break;
            }
            case Visibility:
                if (target->Hidden())
                    target->Show();
                else
                    target->Hide();
                break;
            case Type: target->SetCollisionType(Below(6)); break;
            case Mass: target->SetMass(std::array<float, 4>{0, 0.5f, 1, 4}[Below(4)]); break;
            case Swept: target->SetSweptCollisionMode(Chance(0.5)); break;
            case Place: target->SetPosition(Between(-8, 8), Between(0.5f, 3.5f), Between(-8, 8), true); break;
            case Throw: target->AddForce(Between(-3000, 3000), Between(0, 1000), Between(-3000, 3000)); break;
            case NestedFrame:
                if (depth >= 2) break;
                ++depth;
                ++nested;
                GameClock::Advance(FrameLength());
                world->Update();
                --depth;
                break;
            case Spawn:
                if (LiveActors() < 24) SpawnActor();
                break;
            case ReleaseTarget: target->Release(); break;
            case ReleaseActor:
                if (Entity* actor = SomeActor()) actor->Release();
                break;
            case ReleaseWorld: world->Release(); break;
            case Actions: break;
            }
        }

        // 20 to 144 frames a second, irregularly.
        int FrameLength() { return std::array<int, 6>{7, 12, 17, 17, 33, 50}[Below(6)]; }

        // The game: frames, with changes between them, and a new world
        // whenever one was released.
        void Play(int frames)
        {
            for (int frame = 0; frame < frames; ++frame)
            {
                if (!CurrentWorld()) NewWorld();
                if (LiveActors() < 8) SpawnActor();
                if (Entity* actor = SomeActor())
                {
                    Act(actor, nullptr, FromGame);
                    if (!CurrentWorld()) continue;
                }
                GameClock::Advance(FrameLength());
                CurrentWorld()->Update();
            }
            if (!CurrentWorld()) NewWorld();
        }

        static void Heard(Object* self, Entity* other, float*, float*, float)
        {
            game->Act(static_cast<Entity*>(self), other, FromCollision);
        }
        static void HeardByGround(Object*, Entity* other, float*, float*, float)
        {
            game->Act(nullptr, other, FromCollision);
        }
        static void Updated(Object* self) { game->Act(static_cast<Entity*>(self), nullptr, FromUpdate); }
        static void UpdatedPhysics(Object* self)
        {
            game->Act(static_cast<Entity*>(self), nullptr, FromUpdatePhysics);
        }
        static void Moved(Object* self) { game->Act(static_cast<Entity*>(self), nullptr, FromUpdateMatrix); }

        std::mt19937 random;
        std::string script;
        std::vector<Shape*> shapes;
        Shape* mesh = nullptr;
        // The world being played (one entry, null once released).
        WatchedList<World> worlds;
        WatchedList<Entity> actors;
        bool calm = false;
        int depth = 0;
        int nested = 0;
        int worldsmade = 0;
        std::array<int, Sources> calls{};
        std::array<int, Actions> done{};
    };

    // The seeds a case runs: the suite's own, or those of the environment.
    struct Seeds
    {
        unsigned first;
        unsigned last;
    };

    void PrintTo(const Seeds& seeds, std::ostream* out) { *out << seeds.first << "-" << seeds.last; }

    // Each range holds seeds on which the sanitizers caught a body or a
    // library body read after it was freed, before the dispatch, the
    // contacts and the placement forgot freed bodies: a body in the moved
    // list (21), a library body named by a sweep contact, deleted at the end
    // of a dispatch (94, 162) or by a build (89, 165, 166) and read by the
    // waking walk or by another body leaving the library (164), a body read
    // by the placement after a matrix hook released it (209); and a child
    // of a scaled parent that shrank with every placement (92, 93).
    const Seeds SuiteSeeds[] = {{19, 24}, {89, 94}, {162, 167}, {205, 210}};

    // The seeds of QUORVANE_HOOK_SEEDS ("first-last"), or the full sweep
    // (seeds 1 to 1200) with QUORVANE_FULL_HOOK_CHANGES=1, if either is set.
    bool FromEnvironment(Seeds& seeds)
    {
        const char* text = std::getenv("QUORVANE_HOOK_SEEDS");
        char dash = 0;
        Seeds chosen{};
        if (text && std::sscanf(text, "%u%c%u", &chosen.first, &dash, &chosen.last) == 3 && dash == '-' &&
            chosen.first <= chosen.last)
        {
            seeds = chosen;
            return true;
        }
        const char* full = std::getenv("QUORVANE_FULL_HOOK_CHANGES");
        if (!full || !*full || std::string(full) == "0") return false;
        seeds = Seeds{1, 1200};
        return true;
    }

    class HookChangesTest : public ScriptedPhysicsTest, public ::testing::WithParamInterface<Seeds>
    {
    protected:
        void SetUp() override
        {
            ASSERT_NO_FATAL_FAILURE(ScriptedPhysicsTest::SetUp());
            folder.Put("Chaos.lua", ChaosScript);
        }

        // Plays one seed; adds what it did to the totals.
        void Play(unsigned seed)
        {
            SCOPED_TRACE(::testing::Message() << "seed " << seed);
            ASSERT_TRUE(Interpreter::ExecuteString(std::string(ChaosFunctions) + "math.randomseed(" +
                                                   std::to_string(seed) + ")\n"));
            std::srand(seed);
            // Each seed plays the same game whether it runs alone or after
            // others: the game time starts again.
            GameClock::Now() = 1000;
            Time::Reset();
            Game played(seed, folder.Path("Chaos.lua"));
            played.Play(Frames);
            // Every script value of a released entity answered "invalid
            // 'self'"; nothing else went wrong in the scripts.
            EXPECT_EQ(GlobalText("strangeerror"), "");
            // The hooks calm down; the world simulates as before: a box
            // dropped onto a new slab away from everything rests on it.
            played.calm = true;
            ASSERT_TRUE(Interpreter::ExecuteString("calm = true"));
            World* world = played.CurrentWorld();
            World::SetCurrent(world);
            Pivot* slab = Boxes::ShapedBox(100, -0.5f, 100, 4, 1, 4, 0);
            Pivot* box = Boxes::ShapedBox(100, 2, 100, 1, 1, 1, 1);
            CallGuard alive(world, slab, box);
            for (int frame = 0; frame < 90 && alive.Alive(); ++frame)
            {
                GameClock::Advance(17);
                world->Update();
            }
            ASSERT_TRUE(alive.Alive());
            EXPECT_NEAR(box->GetPosition(true).y, 0.5f, 0.05f);
            for (size_t n = 0; n < played.actors.Count(); ++n)
                if (Entity* actor = played.actors[n])
                {
                    const Vec3 p = actor->GetPosition(true);
                    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
                }
            for (int s = 0; s < Sources; ++s) calls[s] += played.calls[s];
            for (int a = 0; a < Actions; ++a) done[a] += played.done[a];
            worlds += played.worldsmade;
            nested += played.nested;
            Interpreter::ExecuteString("for _, shape in ipairs(shapes) do shape:Release() end shapes = {}");
        }

        std::array<int, Sources> calls{};
        std::array<int, Actions> done{};
        int worlds = 0;
        int nested = 0;
    };

    TEST_P(HookChangesTest, TheGameGoesOn)
    {
        Seeds seeds = GetParam();
        if (FromEnvironment(seeds) && GetParam().first != SuiteSeeds[0].first)
            GTEST_SKIP() << "the seeds chosen by the environment run in the first case";
        for (unsigned seed = seeds.first; seed <= seeds.last; ++seed) Play(seed);
        // Every source changed something, every change was made, worlds
        // were released and frames run from inside calls; so did the
        // scripts.
        for (int s = 0; s < Sources; ++s) EXPECT_GT(calls[s], 0) << SourceNames[s];
        for (int a = 0; a < Actions; ++a) EXPECT_GT(done[a], 0) << ActionNames[a];
        EXPECT_GT(worlds, static_cast<int>(seeds.last - seeds.first + 1));
        EXPECT_GT(nested, 0);
        for (const char* from : {"fromCollision", "fromUpdateWorld", "fromUpdatePhysics"})
            EXPECT_GT(GlobalNumber(from), 0) << from;
        EXPECT_GT(GlobalNumber("luaframes"), 0);
        EXPECT_GT(GlobalNumber("luareleases"), 0);
    }

    INSTANTIATE_TEST_SUITE_P(Seeds, HookChangesTest, ::testing::ValuesIn(SuiteSeeds));
}
