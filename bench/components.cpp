// One World::Update over 10,000 entities that each carry one script
// component whose UpdateWorld adds to a field, against a Lua loop calling the
// same function on 10,000 plain tables (the plainest code doing the work).
//
// A frame of 10,000 "Collision" calls (the other entity, two new vectors and
// the speed handed to each), against the same calls made with the Lua API
// alone: a protected call of the function with a plain table as self, a
// userdata for the entity and two new userdata of three floats.

#include "foundation/math/Vec3.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "scene/Component.h"
#include "scene/Pivot.h"
#include "scene/World.h"
#include "scripting/Interpreter.h"

#include "lua.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>
#include <vector>

using namespace Quorvane;

namespace
{
    constexpr int Count = 10000;
    const char* const Body = "function Script:UpdateWorld() self.total = self.total + 1 end\n";
    const char* const CollisionBody =
        "function Script:Collision(entity, position, normal, speed) self.total = self.total + 1 end\n";

    // The measured update, kept out of line for callgrind's
    // --toggle-collect ('*MeasuredUpdate*').
    __attribute__((noinline)) void MeasuredUpdate(World* world) { world->Update(); }

    void BM_WorldUpdateComponents(benchmark::State& state)
    {
        if (chdir(QUORVANE_ASSETS_DIR) != 0) state.SkipWithError("no assets folder");
        static auto* driver = new HeadlessGraphicsDriver();
        (void)driver;
        Interpreter::Reset();
        World* world = World::Create();
        const std::string path = "/tmp/quorvane_bench_counter.lua";
        std::ofstream(path) << "Script.total = 0\n" << Body;
        std::vector<Pivot*> pivots;
        for (int n = 0; n < Count; ++n)
        {
            Pivot* pivot = Pivot::Create();
            pivot->AddComponent(path);
            pivots.push_back(pivot);
        }
        // The first update steps the simulation and takes the pivots off
        // the update-physics list (they have no "UpdatePhysics").
        world->Update();
        for (auto _ : state) MeasuredUpdate(world);
        state.SetItemsProcessed(state.iterations() * Count);
        world->Release();
        std::remove(path.c_str());
    }
    BENCHMARK(BM_WorldUpdateComponents)->Unit(benchmark::kMillisecond);

    void BM_LuaLoopOverTables(benchmark::State& state)
    {
        if (chdir(QUORVANE_ASSETS_DIR) != 0) state.SkipWithError("no assets folder");
        Interpreter::Reset();
        Interpreter::ExecuteString(std::string("Script = {}\n") + Body +
                                   "objects = {}\n"
                                   "for n = 1, 10000 do objects[n] = setmetatable({total = 0}, {__index = Script}) end\n"
                                   "function run() for n = 1, #objects do local o = objects[n]; o:UpdateWorld() end end\n");
        for (auto _ : state)
        {
            const int size = Interpreter::GetStackSize();
            Interpreter::GetGlobal("run");
            Interpreter::Invoke(0, 0);
            Interpreter::SetStackSize(size);
        }
        state.SetItemsProcessed(state.iterations() * Count);
    }
    BENCHMARK(BM_LuaLoopOverTables)->Unit(benchmark::kMillisecond);

    void BM_CollisionCalls(benchmark::State& state)
    {
        if (chdir(QUORVANE_ASSETS_DIR) != 0) state.SkipWithError("no assets folder");
        static auto* driver = new HeadlessGraphicsDriver();
        (void)driver;
        Interpreter::Reset();
        World* world = World::Create();
        const std::string path = "/tmp/quorvane_bench_collision.lua";
        std::ofstream(path) << "Script.total = 0\n" << CollisionBody;
        std::vector<Component*> components;
        for (int n = 0; n < Count; ++n) components.push_back(Pivot::Create()->AddComponent(path));
        Pivot* other = Pivot::Create();
        const Vec3 normal(0, 1, 0);
        for (auto _ : state)
        {
            for (int n = 0; n < Count; ++n)
                components[n]->CallFunction("Collision", other, Vec3(static_cast<float>(n), 0, 1), normal, 2.5f);
        }
        state.SetItemsProcessed(state.iterations() * Count);
        world->Release();
        std::remove(path.c_str());
    }
    BENCHMARK(BM_CollisionCalls)->Unit(benchmark::kMillisecond);

    int NewPlainVector(lua_State* L, float x, float y, float z)
    {
        auto* v = static_cast<float*>(lua_newuserdata(L, 3 * sizeof(float)));
        v[0] = x;
        v[1] = y;
        v[2] = z;
        luaL_getmetatable(L, "PlainVec3");
        lua_setmetatable(L, -2);
        return 1;
    }

    void BM_PlainLuaCollisionCalls(benchmark::State& state)
    {
        if (chdir(QUORVANE_ASSETS_DIR) != 0) state.SkipWithError("no assets folder");
        Interpreter::Reset();
        lua_State* L = Interpreter::L;
        luaL_newmetatable(L, "PlainVec3");
        lua_pop(L, 1);
        Interpreter::ExecuteString(std::string("Script = {}\n") + CollisionBody +
                                   "objects = {}\n"
                                   "for n = 1, 10000 do objects[n] = setmetatable({total = 0}, {__index = Script}) end\n");
        const int base = lua_gettop(L);
        lua_getglobal(L, "objects");
        const int objects = lua_gettop(L);
        lua_newuserdata(L, sizeof(void*));
        const int other = lua_gettop(L);
        for (auto _ : state)
        {
            for (int n = 0; n < Count; ++n)
            {
                lua_rawgeti(L, objects, n + 1);
                lua_getfield(L, -1, "Collision");
                lua_insert(L, -2);
                lua_pushvalue(L, other);
                NewPlainVector(L, static_cast<float>(n), 0, 1);
                NewPlainVector(L, 0, 1, 0);
                lua_pushnumber(L, 2.5f);
                if (lua_pcall(L, 5, 0, 0) != 0) lua_pop(L, 1);
            }
        }
        lua_settop(L, base);
        state.SetItemsProcessed(state.iterations() * Count);
    }
    BENCHMARK(BM_PlainLuaCollisionCalls)->Unit(benchmark::kMillisecond);
}
