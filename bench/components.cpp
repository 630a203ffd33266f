// One World::Update over 10,000 entities that each carry one script
// component whose UpdateWorld adds to a field, against a Lua loop calling the
// same function on 10,000 plain tables (the plainest code doing the work).

#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "scene/Pivot.h"
#include "scene/World.h"
#include "scripting/Interpreter.h"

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
}
