// The breakpoints file: pairs of lines, a script path and a comma-separated
// list of line numbers; a piece that is not a number is line 0. Whatever the
// file holds, reading it adds breakpoints and nothing else may happen.

#include "Fuzz.h"

#include "foundation/FileSystem.h"
#include "foundation/Stream.h"
#include "scripting/Interpreter.h"

using namespace Quorvane;

namespace
{
    std::string path;
}

void Fuzz::Setup() { path = TempFolder() + "/breakpoints.txt"; }

void Fuzz::WriteSeeds(Seeds& seeds)
{
    std::string file = TempFolder() + "/seed.txt";
    Stream* out = FileSystem::WriteFile(file);
    if (!out) Fail("cannot write " + file);
    out->WriteLine("Scripts/Main.lua");
    out->WriteLine("1, 2, 0x1F, 40");
    out->WriteLine("c:\\game\\scripts\\Other.LUA");
    out->WriteLine("");
    out->WriteLine("last.lua");
    out->Release();
    seeds.AddFile("lines", file);
    seeds.Add("unix-lines", "a.lua\n3,4\nb.lua\n0x10\n");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!Fuzz::WriteFile(path, data, size)) Fuzz::Fail("cannot write " + path);
    Interpreter::LoadBreakpoints(path);
    return 0;
}
