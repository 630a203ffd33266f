// Calls from Lua into the bound value classes against plain Lua C functions
// doing the same work, one million calls per run:
// - vec:Length() of a bound Vec3 against the same method of a plain userdata
//   of three floats (luaL_checkudata, sqrt);
// - Math:Abs(x) (argument tests of a static function) against a C function
//   in a plain table called the same way;
// - a + b of two Vec3 values (a collectable result) against a C function that
//   returns a new table {x, y, z}.
// The ratio of each pair is the cost of the binding frame.
//
// Member reads, measured against the same rows of another build of the
// engine (a member is a value that points into its owner and keeps it
// alive): a row of a matrix the collector owns (m.t.x), the same of one made
// with "new", which the script holds as it holds engine objects, and a row
// of a new matrix every time (Mat4(1).t), with the collector at work.

#include "scripting/Interpreter.h"

#include "lua.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace Quorvane;

namespace
{
    int PlainLength(lua_State* L)
    {
        const float* v = static_cast<const float*>(luaL_checkudata(L, 1, "PlainVec3"));
        lua_pushnumber(L, std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
        return 1;
    }

    int PlainNew(lua_State* L)
    {
        float* v = static_cast<float*>(lua_newuserdata(L, 3 * sizeof(float)));
        v[0] = static_cast<float>(luaL_checknumber(L, 1));
        v[1] = static_cast<float>(luaL_checknumber(L, 2));
        v[2] = static_cast<float>(luaL_checknumber(L, 3));
        luaL_getmetatable(L, "PlainVec3");
        lua_setmetatable(L, -2);
        return 1;
    }

    int PlainAbs(lua_State* L)
    {
        luaL_checktype(L, 1, LUA_TTABLE);
        lua_pushnumber(L, std::fabs(static_cast<float>(luaL_checknumber(L, 2))));
        return 1;
    }

    int PlainAdd(lua_State* L)
    {
        luaL_checktype(L, 1, LUA_TTABLE);
        luaL_checktype(L, 2, LUA_TTABLE);
        lua_createtable(L, 0, 3);
        for (const char* key : {"x", "y", "z"})
        {
            lua_getfield(L, 1, key);
            lua_getfield(L, 2, key);
            lua_pushnumber(L, static_cast<float>(lua_tonumber(L, -2) + lua_tonumber(L, -1)));
            lua_setfield(L, -4, key);
            lua_pop(L, 2);
        }
        return 1;
    }

    void Prepare()
    {
        if (Interpreter::L) return;
        if (chdir(QUORVANE_ASSETS_DIR) != 0) std::abort();
        Interpreter::Reset();
        lua_State* L = Interpreter::L;
        luaL_newmetatable(L, "PlainVec3");
        lua_newtable(L);
        lua_pushcfunction(L, &PlainLength);
        lua_setfield(L, -2, "Length");
        lua_setfield(L, -2, "__index");
        lua_pop(L, 1);
        lua_register(L, "PlainVec3", &PlainNew);
        lua_newtable(L);
        lua_pushcfunction(L, &PlainAbs);
        lua_setfield(L, -2, "Abs");
        lua_setglobal(L, "PlainMath");
        lua_register(L, "PlainAdd", &PlainAdd);
    }

    void Run(benchmark::State& state, const std::string& chunk)
    {
        Prepare();
        lua_State* L = Interpreter::L;
        if (luaL_loadstring(L, chunk.c_str()) != 0) std::abort();
        int function = lua_gettop(L);
        for (auto _ : state)
        {
            lua_pushvalue(L, function);
            if (lua_pcall(L, 0, 0, 0) != 0)
            {
                state.SkipWithError(lua_tostring(L, -1));
                break;
            }
        }
        lua_settop(L, function - 1);
        state.SetItemsProcessed(state.iterations() * 1000000);
    }

    void BoundLength(benchmark::State& state)
    {
        Run(state, "local v, n = Vec3(1, 2, 3), 0 for i = 1, 1000000 do n = n + v:Length() end");
    }

    void PlainLengthCall(benchmark::State& state)
    {
        Run(state, "local v, n = PlainVec3(1, 2, 3), 0 for i = 1, 1000000 do n = n + v:Length() end");
    }

    void BoundMathAbs(benchmark::State& state)
    {
        Run(state, "local n = 0 for i = 1, 1000000 do n = n + Math:Abs(-i) end");
    }

    void PlainMathAbs(benchmark::State& state)
    {
        Run(state, "local n = 0 for i = 1, 1000000 do n = n + PlainMath:Abs(-i) end");
    }

    void BoundAdd(benchmark::State& state)
    {
        Run(state, "local a, b, c = Vec3(1, 2, 3), Vec3(4, 5, 6) for i = 1, 1000000 do c = a + b end");
    }

    void PlainAddCall(benchmark::State& state)
    {
        Run(state, "local a, b, c = {x = 1, y = 2, z = 3}, {x = 4, y = 5, z = 6} "
                   "for i = 1, 1000000 do c = PlainAdd(a, b) end");
    }

    void MemberOfAKeptValue(benchmark::State& state)
    {
        Run(state, "local m, n = Mat4(1), 0 m.t.x = 2 for i = 1, 1000000 do n = n + m.t.x end");
    }

    void MemberOfAHeldValue(benchmark::State& state)
    {
        Run(state, "local m, n = Mat4:new(1), 0 for i = 1, 1000000 do n = n + m.t.x end m:Release()");
    }

    void MemberOfANewValue(benchmark::State& state)
    {
        Run(state, "local t for i = 1, 1000000 do t = Mat4(1).t end");
    }
}

BENCHMARK(BoundLength)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainLengthCall)->Unit(benchmark::kMillisecond);
BENCHMARK(BoundMathAbs)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainMathAbs)->Unit(benchmark::kMillisecond);
BENCHMARK(BoundAdd)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainAddCall)->Unit(benchmark::kMillisecond);
BENCHMARK(MemberOfAKeptValue)->Unit(benchmark::kMillisecond);
BENCHMARK(MemberOfAHeldValue)->Unit(benchmark::kMillisecond);
BENCHMARK(MemberOfANewValue)->Unit(benchmark::kMillisecond);
