// Script text given to Interpreter::ExecuteString, in a new script state for
// each input. Script errors are fine; the engine must survive whatever the
// text does.
//
// Bounds that belong to the script, not to the engine: each input may run a
// million Lua instructions and allocate 64 MB, after which it gets a script
// error; the standard functions that end the process, run programs, change
// files or read the terminal (os.exit, os.execute, os.remove, os.rename,
// os.tmpname, io, debug.debug, debug.sethook) are removed.
//
// Ends on purpose: the error model ends the process with exit code 1 when an
// engine runtime error is raised inside a script call. The harness's error
// callback (which Debug::Error runs first) sees such an error, keeps the
// input under <work>/ended/, prints "==fuzz== ended on purpose: <message>"
// and exits with code 3 instead; run-target.sh counts that as a clean end of
// the process and goes on with a new one. Any other end (a sanitizer report,
// a signal, an exit from elsewhere) is reported by libFuzzer as a crash.

#include "Fuzz.h"

#include "foundation/System.h"
#include "scripting/Interpreter.h"

#include "lua.hpp"

#include <cstdio>
#include <filesystem>
#include <functional>

#include <unistd.h>

using namespace Quorvane;

namespace
{
    const uint8_t* current = nullptr;
    size_t currentSize = 0;

    constexpr size_t MemoryBudget = 64u << 20;
    constexpr long InstructionBudget = 1000000;
    constexpr int CountStep = 1000;

    size_t used = 0;
    size_t limit = 0;
    long instructions = 0;

    void* LimitedAlloc(void*, void* block, size_t oldsize, size_t newsize)
    {
        if (newsize == 0)
        {
            std::free(block);
            used -= oldsize;
            return nullptr;
        }
        if (newsize > oldsize && used + (newsize - oldsize) > limit) return nullptr;
        void* grown = std::realloc(block, newsize);
        if (grown) used = used + newsize - oldsize;
        return grown;
    }

    void CountingHook(lua_State* L, lua_Debug* info)
    {
        if (info->event == LUA_HOOKCOUNT)
        {
            instructions += CountStep;
            if (instructions > InstructionBudget) luaL_error(L, "instruction budget used up");
            return;
        }
        Interpreter::DebugHook(L, info);
    }

    void OnError(const char* message)
    {
        if (!Interpreter::invoking) return; // thrown as RuntimeError, and caught by the engine
        if (const char* work = std::getenv("QUORVANE_FUZZ_WORK"))
        {
            std::string folder = std::string(work) + "/ended";
            std::filesystem::create_directories(folder);
            std::string bytes(reinterpret_cast<const char*>(current), currentSize);
            std::string path = folder + "/ended-" + std::to_string(std::hash<std::string>()(bytes));
            Fuzz::WriteFile(path, bytes.data(), bytes.size());
        }
        std::fprintf(stderr, "==fuzz== ended on purpose: %s\n", message);
        std::fflush(stderr);
        std::_Exit(3);
    }
}

void Fuzz::Setup()
{
    // "Scripts/Error.lua" is found from the assets folder.
    if (chdir(QUORVANE_ASSETS_DIR) != 0) Fail("cannot enter the assets folder");
    System::SetCallback(System::ErrorCallback, &OnError);
}

void Fuzz::WriteSeeds(Seeds& seeds)
{
    seeds.Add("arith", "local a = 1 + 2 * 3 ^ 2 % 5 return a .. 'x'");
    seeds.Add("tables", "t = {1, 2, x = {y = 'z'}} for k, v in pairs(t) do t[k] = tostring(v) end");
    seeds.Add("strings", "s = string.format('%d %s %q', 1, 'a', 'b\\n') s = s:rep(3):gsub('a', '%%1'):upper()");
    seeds.Add("closures", "local function f(n) if n < 2 then return n end return f(n - 1) + f(n - 2) end x = f(15)");
    seeds.Add("coroutines", "local c = coroutine.wrap(function(a) local b = coroutine.yield(a + 1) return b * 2 end) c(1) c(2)");
    seeds.Add("errors", "pcall(error, {}) pcall(error, 'x', 2) error(setmetatable({}, {__tostring = function() return 'e' end}))");
    seeds.Add("metatables", "p = newproxy(true) getmetatable(p).__gc = function() x = 1 end setmetatable(_G, {__index = function() return 1 end})");
    seeds.Add("engine", "o = Object x = Object.Vec3Class print(Object.GetAddress(nil)) dofile('Scripts/Error.lua') require('Scripts/Error.lua')");
    seeds.Add("loaders", "f = loadstring('return 1') g = load(function() return nil end) h = loadstring('\\27Lua')");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    current = data;
    currentSize = size;
    Interpreter::Reset();
    lua_State* L = Interpreter::L;
    Interpreter::ExecuteString(
        "os.exit, os.execute, os.remove, os.rename, os.tmpname, io, debug.debug, debug.sethook = nil");
    used = static_cast<size_t>(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + static_cast<size_t>(lua_gc(L, LUA_GCCOUNTB, 0));
    limit = used + MemoryBudget;
    lua_setallocf(L, &LimitedAlloc, nullptr);
    instructions = 0;
    lua_sethook(L, &CountingHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE | LUA_MASKCOUNT, CountStep);

    Interpreter::ExecuteString(std::string(reinterpret_cast<const char*>(data), size));
    Interpreter::CollectGarbage();
    return 0;
}
