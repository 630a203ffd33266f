// Calling a one-line script function through Interpreter::Invoke against a
// raw lua_pcall on the same state, one million calls each. The ratio of the
// two times is the cost of the engine's call path (index checks, the invoking
// flag, the stack restore). No debugger is connected and no breakpoint is
// set, so the state carries no debug hook and neither side pays for one.

#include "scripting/Interpreter.h"

#include "lua.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

using namespace Quorvane;

namespace
{
    constexpr int calls = 1000000;

    void Prepare()
    {
        if (Interpreter::L) return;
        // The engine's assets (Scripts/Error.lua) sit beside this folder.
        std::filesystem::path assets = std::filesystem::path(__FILE__).parent_path().parent_path() / "assets";
        if (chdir(assets.c_str()) != 0) std::abort();
        Interpreter::Reset();
        if (!Interpreter::ExecuteString("function Step(x) return x + 1 end")) std::abort();
        if (lua_gethook(Interpreter::L)) std::abort();
    }

    void RawPcall(benchmark::State& state)
    {
        Prepare();
        lua_State* L = Interpreter::L;
        for (auto _ : state)
        {
            int s = lua_gettop(L);
            lua_getglobal(L, "Step");
            lua_pushnumber(L, 1);
            if (lua_pcall(L, 1, 1, 0) != 0) std::abort();
            benchmark::DoNotOptimize(lua_tonumber(L, -1));
            lua_settop(L, s);
        }
    }

    void InterpreterInvoke(benchmark::State& state)
    {
        Prepare();
        lua_State* L = Interpreter::L;
        for (auto _ : state)
        {
            int s = Interpreter::GetStackSize();
            Interpreter::GetGlobal("Step");
            Interpreter::PushInt(1);
            if (!Interpreter::Invoke(1, 1, 0)) std::abort();
            benchmark::DoNotOptimize(lua_tonumber(L, -1));
            Interpreter::SetStackSize(s);
        }
    }

    // The whole call protocol of the engine: the error handler is pushed and
    // passed to the call.
    void CallProtocol(benchmark::State& state)
    {
        Prepare();
        for (auto _ : state)
        {
            int s = Interpreter::GetStackSize();
            Interpreter::GetGlobal("LuaErrorHandler");
            int h = Interpreter::GetStackSize();
            Interpreter::GetGlobal("Step");
            if (Interpreter::IsFunction(-1))
            {
                Interpreter::PushInt(1);
                if (!Interpreter::Invoke(1, 0, -(Interpreter::GetStackSize() - h + 1))) std::abort();
            }
            Interpreter::SetStackSize(s);
        }
    }

    // The same protocol made with raw library calls.
    void RawProtocol(benchmark::State& state)
    {
        Prepare();
        lua_State* L = Interpreter::L;
        for (auto _ : state)
        {
            int s = lua_gettop(L);
            lua_getglobal(L, "LuaErrorHandler");
            int h = lua_gettop(L);
            lua_getglobal(L, "Step");
            if (lua_isfunction(L, -1))
            {
                lua_pushnumber(L, 1);
                if (lua_pcall(L, 1, 0, h) != 0) std::abort();
            }
            lua_settop(L, s);
        }
    }
}

BENCHMARK(RawPcall)->Iterations(calls);
BENCHMARK(InterpreterInvoke)->Iterations(calls);
BENCHMARK(RawProtocol)->Iterations(calls);
BENCHMARK(CallProtocol)->Iterations(calls);
