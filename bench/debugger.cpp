// The cost of the debugger's hook on running scripts: the same script loop
// (a function call and a few lines per iteration) on a plain Lua state, on
// the engine's state with no debugger (no hook is installed then), and on
// the engine's state with a breakpoint on a line the loop runs but in another
// file (the hook runs on every call, return and line event). Compare each
// with PlainLua.
//
// Short calls: a one-line function called many times with the hook on, once
// with raw lua_pcall and once through Interpreter::Invoke, which makes the
// hook read the clock on the first event of every call from the engine.
// Compare ShortCallsInvokeWithHook with ShortCallsRawPcallWithHook.

#include "scripting/Interpreter.h"

#include "lua.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

using namespace Quorvane;

namespace
{
    const char* const script =
        "local function add(a, b)\n"
        "  return a + b\n"
        "end\n"
        "local s = 0\n"
        "for i = 1, 10000 do\n"
        "  s = add(s, i)\n"
        "end\n"
        "return s\n";

    void Prepare()
    {
        if (Interpreter::L) return;
        std::filesystem::path assets = std::filesystem::path(__FILE__).parent_path().parent_path() / "assets";
        if (chdir(assets.c_str()) != 0) std::abort();
        Interpreter::Reset();
    }

    void RunLoop(benchmark::State& state, lua_State* L)
    {
        if (luaL_loadbuffer(L, script, std::strlen(script), "/bench/loop.lua") != 0) std::abort();
        int chunk = lua_gettop(L);
        for (auto _ : state)
        {
            lua_pushvalue(L, chunk);
            if (lua_pcall(L, 0, 1, 0) != 0) std::abort();
            benchmark::DoNotOptimize(lua_tonumber(L, -1));
            lua_pop(L, 1);
        }
        lua_settop(L, chunk - 1);
    }

    void PlainLua(benchmark::State& state)
    {
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        RunLoop(state, L);
        lua_close(L);
    }

    void EngineNoDebugger(benchmark::State& state)
    {
        Prepare();
        RunLoop(state, Interpreter::L);
    }

    void WithHookAndBreakpointElsewhere(benchmark::State& state)
    {
        Prepare();
        // Line 6 of another file: the loop's line matches, the file does not.
        Interpreter::AddBreakpoint("/bench/other.lua", 5);
        RunLoop(state, Interpreter::L);
        Interpreter::RemoveBreakpoint("/bench/other.lua", 5);
    }

    void ShortCalls(benchmark::State& state, bool invoke)
    {
        Prepare();
        lua_State* L = Interpreter::L;
        if (!Interpreter::ExecuteString("function Step(x) return x + 1 end")) std::abort();
        Interpreter::AddBreakpoint("/bench/other.lua", 0);
        for (auto _ : state)
        {
            int s = lua_gettop(L);
            lua_getglobal(L, "Step");
            lua_pushnumber(L, 1);
            if (invoke ? !Interpreter::Invoke(1, 1, 0) : lua_pcall(L, 1, 1, 0) != 0) std::abort();
            benchmark::DoNotOptimize(lua_tonumber(L, -1));
            lua_settop(L, s);
        }
        Interpreter::RemoveBreakpoint("/bench/other.lua", 0);
    }

    void ShortCallsRawPcallWithHook(benchmark::State& state) { ShortCalls(state, false); }
    void ShortCallsInvokeWithHook(benchmark::State& state) { ShortCalls(state, true); }
}

BENCHMARK(PlainLua)->Unit(benchmark::kMicrosecond);
BENCHMARK(EngineNoDebugger)->Unit(benchmark::kMicrosecond);
BENCHMARK(WithHookAndBreakpointElsewhere)->Unit(benchmark::kMicrosecond);
BENCHMARK(ShortCallsRawPcallWithHook)->Iterations(1000000);
BENCHMARK(ShortCallsInvokeWithHook)->Iterations(1000000);
