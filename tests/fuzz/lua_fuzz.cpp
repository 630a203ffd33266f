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
// Ends on purpose: an engine runtime error raised inside a script call ends
// the process by design; the harness counts that as a clean end (see
// Fuzz::EndOnPurposeInScriptCalls).

#include "Fuzz.h"

#include "scripting/Interpreter.h"

#include <unistd.h>

using namespace Quorvane;

namespace
{
    constexpr size_t MemoryBudget = 64u << 20;
    constexpr long InstructionBudget = 1000000;
}

void Fuzz::Setup()
{
    // "Scripts/Error.lua" is found from the assets folder.
    if (chdir(QUORVANE_ASSETS_DIR) != 0) Fail("cannot enter the assets folder");
    EndOnPurposeInScriptCalls();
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
    Fuzz::SetInput(data, size);
    Interpreter::Reset();
    Fuzz::SandboxScript(Interpreter::L);
    Fuzz::LimitScript(Interpreter::L, MemoryBudget, InstructionBudget, true);

    Interpreter::ExecuteString(std::string(reinterpret_cast<const char*>(data), size));
    Interpreter::CollectGarbage();
    return 0;
}
