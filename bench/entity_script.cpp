// 10,000 entities moved and turned once per frame from a Lua loop through
// the bindings against the same calls made from C++. One iteration is one
// frame over every entity; the ratio of a pair's times is what the script
// interface costs on top of the engine's own work:
//   ScriptFrame / NativeFrame: e:Move, e:Turn and e:GetPosition (a new
//     collectable Vec3 for each entity);
//   ScriptMoveTurn / NativeMoveTurn: e:Move and e:Turn alone.

#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "scene/Pivot.h"
#include "scene/World.h"
#include "scripting/Interpreter.h"

#include "lua.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <unistd.h>
#include <vector>

using namespace Quorvane;

namespace
{
    constexpr int Entities = 10000;

    // One headless driver, one world with the entities and one script state
    // for the whole program; the script's table "entities" holds them.
    std::vector<Pivot*>& Prepare()
    {
        static std::vector<Pivot*> pivots;
        if (!pivots.empty()) return pivots;
        if (chdir(QUORVANE_ASSETS_DIR) != 0) std::abort();
        new HeadlessGraphicsDriver();
        World::Create();
        Interpreter::Reset();
        lua_State* L = Interpreter::L;
        lua_createtable(L, Entities, 0);
        for (int n = 0; n < Entities; ++n)
        {
            Pivot* pivot = Pivot::Create();
            pivot->SetPosition(static_cast<float>(n % 100), 0.0f, static_cast<float>(n / 100));
            pivots.push_back(pivot);
            Interpreter::PushObject(pivot);
            lua_rawseti(L, -2, n + 1);
        }
        lua_setglobal(L, "entities");
        return pivots;
    }

    // Runs the chunk (one frame over every entity) once per iteration.
    void RunScript(benchmark::State& state, const char* frame)
    {
        Prepare();
        lua_State* L = Interpreter::L;
        if (luaL_loadstring(L, frame) != 0) std::abort();
        const int function = lua_gettop(L);
        for (auto _ : state)
        {
            lua_pushvalue(L, function);
            if (lua_pcall(L, 0, 1, 0) != 0)
            {
                state.SkipWithError(lua_tostring(L, -1));
                break;
            }
            benchmark::DoNotOptimize(lua_tonumber(L, -1));
            lua_pop(L, 1);
        }
        lua_settop(L, function - 1);
        state.SetItemsProcessed(state.iterations() * Entities);
    }

    void ScriptFrame(benchmark::State& state)
    {
        RunScript(state, "local list, sum = entities, 0 "
                         "for i = 1, #list do local e = list[i] "
                         "e:Move(0, 0, 0.01) e:Turn(0, 1, 0) sum = sum + e:GetPosition().x end "
                         "return sum");
    }

    void ScriptMoveTurn(benchmark::State& state)
    {
        RunScript(state, "local list = entities "
                         "for i = 1, #list do local e = list[i] e:Move(0, 0, 0.01) e:Turn(0, 1, 0) end "
                         "return 0");
    }

    void NativeFrame(benchmark::State& state)
    {
        std::vector<Pivot*>& pivots = Prepare();
        for (auto _ : state)
        {
            float sum = 0.0f;
            for (Pivot* e : pivots)
            {
                e->Move(0.0f, 0.0f, 0.01f);
                e->Turn(0.0f, 1.0f, 0.0f);
                sum += e->GetPosition().x;
            }
            benchmark::DoNotOptimize(sum);
        }
        state.SetItemsProcessed(state.iterations() * Entities);
    }

    void NativeMoveTurn(benchmark::State& state)
    {
        std::vector<Pivot*>& pivots = Prepare();
        for (auto _ : state)
        {
            for (Pivot* e : pivots)
            {
                e->Move(0.0f, 0.0f, 0.01f);
                e->Turn(0.0f, 1.0f, 0.0f);
            }
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(state.iterations() * Entities);
    }
}

BENCHMARK(ScriptFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(NativeFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(ScriptMoveTurn)->Unit(benchmark::kMillisecond);
BENCHMARK(NativeMoveTurn)->Unit(benchmark::kMillisecond);
