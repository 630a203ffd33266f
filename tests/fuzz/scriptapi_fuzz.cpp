// The script interface under hostile calls: a Lua driver (scriptapi_fuzz.lua,
// which describes what it calls and with what) walks every class table the
// bindings register, their accessor tables, events and collectors, the
// "tolua" table and the global loaders, and calls them with argument lists
// whose choices are read from the input bytes, so coverage guides them.
// Between calls it lets values go as weak keys or to finalizers of its own
// and takes back what those bring back after the collection (values whose
// objects may have died meanwhile). Each
// input runs in a new script state; a sanitizer report, a crash, a hang
// (libFuzzer's -timeout) or a leak is a finding.
//
// Running it: like every target, through the test suite (fuzz.scriptapi, a
// few seconds) or longer with
//   FUZZ_SECONDS=1200 scripts/fuzz.sh scriptapi
// which goes on after a finding in a new process and keeps every failing
// input under <build>/fuzz-runs/scriptapi/crashes/ with the log of its
// process. The counts of the run (calls, functions called and those that
// passed their argument tests, outcomes by kind) are printed at the end and
// kept in the work folder's "summary".
//
// Looking into a failing input:
//   QUORVANE_FUZZ_TRACE=calls.lua fuzz_scriptapi <input>
// writes the input's call sequence as a script (run-target.sh does this for
// every failing input, next to it, as <input>.lua), and
//   QUORVANE_FUZZ_LUA=1 fuzz_scriptapi calls.lua
// runs such a script (or any other, cut down by hand) in the same setting,
// with the registry, which traces name values through, as the global
// FUZZ_REGISTRY (scripts themselves cannot reach it).
//
// The setting: with an X display (DISPLAY set, as under the test suite's
// Xvfb) the OpenGL 2 driver draws on it, and the inputs make real windows,
// contexts and off-screen buffers, whose functions are chosen more often
// than others. Each input starts either with the driver's state after
// start-up (its hidden background context current) or, for half of the
// inputs, with a small hidden window's context current that the host keeps
// (scripts cannot release it); without a display the headless
// graphics driver (QUORVANE_FUZZ_HEADLESS=1 chooses it even with one). A
// failing input is run again in the setting it failed in. Then OpenAL
// Soft's null device, and a scratch
// folder as the working folder, with a copy of the engine's assets and a few
// files made by the engine's writers (fuzz.wav, fuzz.tex, fuzz.mdl, and
// fuzz.map, seen by a camera, whose entities (boxes with two components,
// characters, two of them set into each other, the camera itself) run Scripts/fuzz.lua: in every function
// the engine calls it releases an entity, clears the world or raises an
// error, and in every one of them that runs in a frame ("UpdateWorld",
// "UpdatePhysics", "Collision", "Draw", "DrawEach", "PostRender", "Delete",
// "Cleanup" and the camera's "Render") it lets the driver make calls from
// there during the driver's frames, as it does from "Start" while the
// driver loads the map). The engine's
// clock is a counter that sleeping advances, started afresh for each input.
// File-system calls that write get relative paths without ".." (the driver
// rewrites the others), so nothing outside the scratch folder changes; it is
// restored after an input that wrote. Debug:Error and Debug:Assert are never
// called; an engine runtime error inside a script call, which ends the
// process by design, ends the input here and counts as a clean end (see
// OnEngineError).

#include "Fuzz.h"

#include "foundation/Object.h"
#include "foundation/System.h"
#include "foundation/Time.h"
#include "geometry/Model.h"
#include "geometry/ModelWriter.h"
#include "graphics/Context.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Texture.h"
#include "graphics/Window.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "maps/SceneWriter.h"
#include "scene/World.h"
#include "scripting/Interpreter.h"

#include "lua.hpp"

#include <sanitizer/allocator_interface.h>
#include <sanitizer/lsan_interface.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

using namespace Quorvane;
namespace fs = std::filesystem;

namespace
{
    constexpr size_t MemoryBudget = 256u << 20;
    constexpr long InstructionBudget = 200000000;

    GraphicsDriver* graphics = nullptr;
    // Drawing on the display with the OpenGL 2 driver (see the setting).
    bool display = false;
    // The host's own window context there.
    Window* hostwindow = nullptr;
    // The current world when an input starts, emptied after it (a new world
    // costs more than most inputs: the physics world is large).
    World* world = nullptr;
    std::string driver;
    // The probe's lines (what a script can reach and the argument lists),
    // by kind of callable.
    std::map<std::string, std::vector<std::string>> callables;
    std::string pristine;
    std::string scratch;
    bool dirty = true;
    bool scriptInput = false;
    std::FILE* traceFile = nullptr;

    struct Totals
    {
        std::map<std::string, long> counts;
        std::set<std::string> called;
        std::set<std::string> reached;
        double seconds = 0;
        long processes = 0;
        long functions = 0;
    };
    // This process's counts since the last save, and in all.
    Totals pending;
    Totals process;

    // Copies a folder, following links (the build's assets folder links to
    // the sources), so that nothing written in the copy reaches them.
    // libFuzzer's timer signal may interrupt a copy, which is then tried
    // again.
    void CopyTree(const fs::path& from, const fs::path& to)
    {
        fs::create_directories(to);
        for (const fs::directory_entry& entry : fs::directory_iterator(from))
        {
            fs::path target = to / entry.path().filename();
            if (entry.is_directory())
            {
                CopyTree(entry.path(), target);
                continue;
            }
            if (!entry.is_regular_file()) continue;
            std::error_code error;
            for (int attempt = 0; attempt < 100; ++attempt)
            {
                error.clear();
                fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, error);
                if (error != std::errc::interrupted) break;
            }
            if (error) Fuzz::Fail("cannot copy " + entry.path().string() + ": " + error.message());
        }
    }

    void WriteFixtures(const std::string& folder)
    {
        std::string wave = Fuzz::Wave(1, 16, 22050, 400, true);
        if (!Fuzz::WriteFile(folder + "/fuzz.wav", wave.data(), wave.size())) Fuzz::Fail("cannot write fuzz.wav");

        Texture* texture = Texture::Create(4, 4);
        if (!texture || !texture->Save(folder + "/fuzz.tex")) Fuzz::Fail("cannot write fuzz.tex");
        texture->Release();

        Model* model = Model::Box();
        Model::Box(0.5f, model)->SetPosition(0, 1, 0);
        std::vector<unsigned char> bytes = ModelWriter::Build(model);
        if (!Fuzz::WriteFile(folder + "/fuzz.mdl", bytes.data(), bytes.size())) Fuzz::Fail("cannot write fuzz.mdl");
        model->Release();

        // The map's entities run an entity script that does, in every
        // function the engine calls, what a careless script might (the
        // camera that draws an entity loses or gains its post effects in
        // the middle of its render); in each
        // of those that runs in a frame ("UpdateWorld", "UpdatePhysics",
        // "Collision", "Draw", "DrawEach", "PostRender", "Delete", the
        // class's "Cleanup" and a camera's "Render") the driver then makes
        // calls of its own (FuzzInside, set during the driver's frames).
        // Boxes carry the script twice (as fuzz.lua and fuzz2.lua: two
        // components, called one after the other).
        const char* const script = R"(
Script.step = 0 -- int Step
local function Inside() if FuzzInside then FuzzInside() end end
function Script:Start() Inside() end
local function Act(self, other)
    self.step = self.step + 1
    local k = self.step % 9
    if k == 1 then collectgarbage()
    elseif k == 2 then error("raised by an entity script")
    elseif k == 3 and other then other:Release()
    elseif k == 4 and self.entity then self.entity:SetParent(nil)
    elseif k == 5 and self.entity then self.entity:Release()
    elseif k == 6 then local w = World:GetCurrent() if w then w:Clear(true) end
    elseif k == 7 and other and other.ClearPostEffects then other:ClearPostEffects()
    elseif k == 8 and other and other.AddPostEffect then
        local effect = Shader:Load("Shaders/PostProcess/Invert.shader")
        if effect then other:AddPostEffect(effect) effect:Release() end
    end
end
function Script:UpdateWorld() Act(self) Inside() end
function Script:UpdatePhysics() Act(self) Inside() end
function Script:PostRender() Act(self) Inside() end
function Script:Draw(camera) Act(self, camera) Inside() end
function Script:DrawEach() Act(self) Inside() end
function Script:Render() Act(self) Inside() end
function Script:Collision(entity) Act(self, entity) Inside() end
function Script:Delete() Act(self) Inside() end
function Script:Cleanup() Act(self) Inside() end
)";
        for (const char* name : {"/Scripts/fuzz.lua", "/Scripts/fuzz2.lua"})
            if (!Fuzz::WriteFile(folder + name, script, std::strlen(script)))
                Fuzz::Fail(std::string("cannot write ") + name);
        SceneWriter writer;
        SceneWriter::Script scripted{"Scripts/fuzz.lua", {}};
        // A camera that sees the boxes, so that renders draw them; its
        // script's "Render" runs at the start of every render.
        SceneWriter::Record camera(SceneWriter::CameraKind);
        camera.position = Vec3(0.0f, 1.0f, -5.0f);
        camera.scripts.push_back(scripted);
        writer.Add(camera);
        SceneWriter::Record pivot(SceneWriter::PivotKind);
        pivot.name = "pivot";
        pivot.scripts.push_back(scripted);
        // Two boxes that fall onto a floor and onto each other, each with
        // two components.
        SceneWriter::Record box(SceneWriter::ModelKind);
        box.modelpath = "fuzz.mdl";
        box.mass = 1.0f;
        box.shapetype = 1;
        box.scripts.push_back(scripted);
        box.scripts.push_back({"Scripts/fuzz2.lua", {}});
        pivot.children.push_back(box);
        writer.Add(pivot);
        box.position = Vec3(0.2f, 0.8f, 0.0f);
        writer.Add(box);
        // Characters standing on the floor: one under the boxes, and two
        // beside them set into each other, whose moves call each other's
        // "Collision" as they part.
        SceneWriter::Record character(SceneWriter::PivotKind);
        character.physicsmode = 2;
        character.mass = 1.0f;
        character.scripts.push_back(scripted);
        character.position = Vec3(1.0f, -0.4f, 0.0f);
        writer.Add(character);
        character.position = Vec3(1.5f, -0.4f, 0.0f);
        writer.Add(character);
        character.position = Vec3(0.2f, -0.4f, 0.0f);
        writer.Add(character);
        SceneWriter::Record floor(SceneWriter::BrushKind);
        floor.brush = SceneWriter::BoxBrush(Vec3(10, 1, 10));
        floor.position = Vec3(0.0f, -1.0f, 0.0f);
        writer.Add(floor);
        writer.Add(SceneWriter::Record(SceneWriter::PointLightKind));
        std::string scene = writer.Write();
        if (!Fuzz::WriteFile(folder + "/fuzz.map", scene.data(), scene.size())) Fuzz::Fail("cannot write fuzz.map");
    }

    void RestoreScratch()
    {
        if (chdir(pristine.c_str()) != 0) Fuzz::Fail("cannot leave the scratch folder");
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
        CopyTree(pristine, scratch);
        dirty = false;
    }

    // The blocks allocated while an input runs, by any thread (the allocator
    // calls Allocated for each), so that those of an input that ended on
    // purpose can be left out of the leak checks. A fixed array: the hook
    // must not allocate.
    constexpr size_t MaxAllocations = 1u << 22;
    const volatile void** allocations = nullptr;
    std::atomic<size_t> allocationCount{0};
    std::atomic<bool> tracking{false};

    void Allocated(const volatile void* block, size_t)
    {
        if (!tracking.load(std::memory_order_relaxed)) return;
        size_t n = allocationCount.fetch_add(1, std::memory_order_relaxed);
        if (n < MaxAllocations) allocations[n] = block;
    }

    void Freed(const volatile void*) {}

    void IgnoreLeftovers()
    {
        size_t n = std::min(allocationCount.load(), MaxAllocations);
        for (size_t i = 0; i < n; ++i)
            if (__sanitizer_get_ownership(allocations[i])) __lsan_ignore_object(const_cast<const void*>(allocations[i]));
        if (allocationCount.load() > MaxAllocations)
            std::fprintf(stderr, "==fuzz== too many blocks to leave out of the leak checks: %zu\n",
                         allocationCount.load());
    }

    // The engine's clock: a counter that sleeping advances, so that frames
    // are exact and waits take no time.
    int clockNow = 0;
    int FuzzClock() { return clockNow; }
    void FuzzDelay(int ms)
    {
        if (ms > 0) clockNow += ms;
    }

    // The graphics driver of the setting; a driver that cannot start on the
    // display ends the run.
    GraphicsDriver* MakeGraphics()
    {
        if (!display) return new HeadlessGraphicsDriver();
        GraphicsDriver::SetCurrent(nullptr);
        GraphicsDriver* made = GraphicsDriver::GetCurrent();
        if (!made) Fuzz::Fail("the OpenGL 2 driver did not start on the display");
        return made;
    }

    // Host functions of the driver ------------------------------------------

    // The outcomes of calls that passed the wrapper's argument tests.
    const char* const Reaching[] = {"success", "self", "other", "ended"};

    // The host functions take the driver's arguments as given (a Lua error
    // here would jump over the destructors of their locals).
    const char* Text(lua_State* L, int index)
    {
        const char* text = lua_tostring(L, index);
        return text ? text : "";
    }

    int Note(lua_State* L)
    {
        std::string kind = Text(L, 1);
        std::string name = Text(L, 2);
        // A call made from inside a callback of the engine's frames, noted
        // once more beside its outcome.
        if (kind == "inside")
        {
            ++pending.counts[kind];
            return 0;
        }
        ++pending.counts[kind];
        ++pending.counts["calls"];
        pending.called.insert(name);
        for (const char* reaching : Reaching)
            if (kind == reaching) pending.reached.insert(name);
        return 0;
    }

    int Trace(lua_State* L)
    {
        if (traceFile)
        {
            std::fprintf(traceFile, "%s\n", Text(L, 1));
            std::fflush(traceFile);
        }
        return 0;
    }

    int CountCallables(lua_State* L)
    {
        auto it = callables.find(Text(L, 1));
        lua_pushinteger(L, it == callables.end() ? 0 : static_cast<lua_Integer>(it->second.size()));
        return 1;
    }

    int Callable(lua_State* L)
    {
        auto it = callables.find(Text(L, 1));
        lua_Integer i = lua_tointeger(L, 2);
        if (it == callables.end() || i < 1 || i > static_cast<lua_Integer>(it->second.size())) return 0;
        const std::string& line = it->second[static_cast<size_t>(i - 1)];
        lua_pushlstring(L, line.data(), line.size());
        return 1;
    }

    int Dirty(lua_State*)
    {
        dirty = true;
        return 0;
    }

    // An engine runtime error inside a script call ends the process by
    // design. Here it ends the input instead: the error is thrown (as it is
    // outside script calls, so every entry point from Lua already turns it
    // into a Lua error), the driver sees it, makes no more calls and releases
    // what the input made, and the next input runs in the same process (a
    // process that ended would run the whole corpus again first, and these
    // ends come every few inputs). What the input still holds then is no
    // leak, since the process would have ended: every block it allocated
    // that is still allocated is left out of the leak checks (see Allocated).
    class EndedOnPurpose : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    bool ended = false;

    void OnEngineError(const char* message)
    {
        if (!Interpreter::invoking) return; // thrown as RuntimeError by the engine
        ended = true;
        throw EndedOnPurpose(message);
    }

    int Ended(lua_State* L)
    {
        lua_pushboolean(L, ended);
        return 1;
    }

    void PushHost(lua_State* L)
    {
        const luaL_Reg functions[] = {{"count", &CountCallables}, {"callable", &Callable}, {"note", &Note},
                                      {"trace", &Trace}, {"dirty", &Dirty}, {"ended", &Ended}};
        lua_createtable(L, 0, 7);
        for (const luaL_Reg& f : functions)
        {
            lua_pushcfunction(L, f.func);
            lua_setfield(L, -2, f.name);
        }
        lua_pushvalue(L, LUA_REGISTRYINDEX);
        lua_setfield(L, -2, "registry");
    }

    // Runs the driver as a script call, as a game runs its scripts (see
    // OnEngineError for what an engine runtime error does then). Answers its
    // first result.
    std::string RunDriver(const char* mode, const uint8_t* data, size_t size)
    {
        lua_State* L = Interpreter::L;
        int top = lua_gettop(L);
        if (luaL_loadbuffer(L, driver.data(), driver.size(), "@scriptapi_fuzz.lua") != 0)
            Fuzz::Fail(std::string("the driver does not compile: ") + lua_tostring(L, -1));
        lua_pushstring(L, mode);
        lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
        PushHost(L);
        lua_createtable(L, 0, 3);
        lua_pushboolean(L, traceFile != nullptr);
        lua_setfield(L, -2, "trace");
        lua_pushboolean(L, display);
        lua_setfield(L, -2, "display");
        std::string bytes(reinterpret_cast<const char*>(data), size);
        lua_pushinteger(L, static_cast<lua_Integer>(std::hash<std::string>()(bytes) % 1000003));
        lua_setfield(L, -2, "salt");
        bool previous = Interpreter::invoking;
        Interpreter::invoking = true;
        int status = lua_pcall(L, 4, 1, 0);
        Interpreter::invoking = previous;
        std::string answer;
        if (status != 0)
        {
            // Only the script's own budgets may stop the driver.
            const char* message = lua_tostring(L, -1);
            std::string text = message ? message : "(no message)";
            if (text.find("budget used up") == std::string::npos && text.find("not enough memory") == std::string::npos)
                Fuzz::Fail("the driver failed: " + text);
        }
        else if (lua_type(L, -1) == LUA_TSTRING)
            answer = lua_tostring(L, -1);
        lua_settop(L, top);
        return answer;
    }

    void OpenTrace()
    {
        const char* path = std::getenv("QUORVANE_FUZZ_TRACE");
        if (!path || !*path) return;
        if (traceFile) std::fclose(traceFile);
        traceFile = std::fopen(path, "w");
        if (!traceFile) Fuzz::Fail(std::string("cannot write the trace ") + path);
        std::fputs("-- The calls of one input of the script-interface fuzzer, in order. Run it with\n"
                   "--   QUORVANE_FUZZ_LUA=1 fuzz_scriptapi <this file>\n"
                   "local P, R = {}, nil\n"
                   "local REG = FUZZ_REGISTRY -- set by the fuzzer: scripts cannot reach the registry\n"
                   "local function pack(...) return {n = select(\"#\", ...), ...} end\n"
                   "local function V(i, f) local ok, v = pcall(f) if ok then P[i] = v end end\n",
                   traceFile);
        std::fflush(traceFile);
    }

    // The counts --------------------------------------------------------------

    long Count(const Totals& t, const char* kind)
    {
        auto it = t.counts.find(kind);
        return it == t.counts.end() ? 0 : it->second;
    }

    std::string Summary(const Totals& t)
    {
        long calls = Count(t, "calls");
        auto share = [&](const char* kind) {
            char text[96];
            std::snprintf(text, sizeof(text), "%ld (%.1f%%)", Count(t, kind),
                          calls ? 100.0 * Count(t, kind) / calls : 0.0);
            return std::string(text);
        };
        std::ostringstream out;
        out << "script interface: " << calls << " calls in " << static_cast<long>(t.seconds) << " s ("
            << static_cast<long>(t.seconds > 0 ? calls / t.seconds : 0) << " calls/s) in " << t.processes
            << " process(es); functions: " << t.called.size() << " of " << t.functions << " called, "
            << t.reached.size() << " passed their argument tests; successes " << share("success")
            << ", argument errors " << share("argument") << ", self errors " << share("self")
            << ", assignment errors " << share("assignment") << ", other Lua errors " << share("other")
            << ", ended on purpose " << share("ended") << "; made inside the map's callbacks "
            << share("inside");
        return out.str();
    }

    void Merge(Totals& into, const Totals& from)
    {
        for (const auto& [kind, n] : from.counts) into.counts[kind] += n;
        into.called.insert(from.called.begin(), from.called.end());
        into.reached.insert(from.reached.begin(), from.reached.end());
        into.seconds += from.seconds;
        into.processes += from.processes;
        into.functions = std::max(into.functions, from.functions);
    }

    // Adds the counts since the last save to the work folder's totals
    // (several processes may save at once) and writes the summary line there.
    // Saved now and then, so that a process that crashes loses little.
    void SaveTotals()
    {
        Merge(process, pending);
        const char* work = std::getenv("QUORVANE_FUZZ_WORK");
        if (work && Count(pending, "calls") > 0)
        {
            std::string path = std::string(work) + "/totals";
            int lock = open((path + ".lock").c_str(), O_CREAT | O_RDWR, 0644);
            if (lock >= 0) flock(lock, LOCK_EX);
            Totals all;
            std::ifstream in(path);
            std::string key, value;
            while (in >> key && std::getline(in >> std::ws, value))
            {
                if (key == "called") all.called.insert(value);
                else if (key == "reached") all.reached.insert(value);
                else if (key == "seconds") all.seconds = std::stod(value);
                else if (key == "processes") all.processes = std::stol(value);
                else if (key == "functions") all.functions = std::stol(value);
                else all.counts[key] = std::stol(value);
            }
            in.close();
            Merge(all, pending);
            std::ofstream out(path);
            out << "seconds " << all.seconds << "\nprocesses " << all.processes << "\nfunctions " << all.functions
                << "\n";
            for (const auto& [kind, n] : all.counts) out << kind << " " << n << "\n";
            for (const std::string& name : all.called) out << "called " << name << "\n";
            for (const std::string& name : all.reached) out << "reached " << name << "\n";
            out.close();
            std::ofstream(std::string(work) + "/summary") << Summary(all) << "\n";
            if (lock >= 0) close(lock);
        }
        long functions = pending.functions;
        pending = Totals();
        pending.functions = functions;
    }

    void SaveTotalsAtExit()
    {
        SaveTotals();
        if (Count(process, "calls") > 0) std::fprintf(stderr, "==fuzz== %s\n", Summary(process).c_str());
    }
}

void Fuzz::Setup()
{
    // A silent sound device, and a display only when there is one.
    const char* x = std::getenv("DISPLAY");
    display = x && *x && !Flag("QUORVANE_FUZZ_HEADLESS");
    if (!display) unsetenv("DISPLAY");
    setenv("ALSOFT_DRIVERS", "null", 1);
    // Mesa's rasteriser would start a thread per core.
    setenv("LP_NUM_THREADS", "1", 0);
    scriptInput = Flag("QUORVANE_FUZZ_LUA");
    graphics = MakeGraphics();
    std::fprintf(stderr, "==fuzz== graphics: %s\n", display ? "OpenGL 2 on the display" : "headless");
    world = World::Create();
    World::SetCurrent(world);

    driver = ReadFile(QUORVANE_FUZZ_DIR "/scriptapi_fuzz.lua");
    if (driver.empty()) Fail("cannot read the driver " QUORVANE_FUZZ_DIR "/scriptapi_fuzz.lua");

    pristine = TempFolder() + "/assets";
    scratch = TempFolder() + "/scratch";
    CopyTree(QUORVANE_BUILD_ASSETS_DIR, pristine);
    WriteFixtures(pristine);
    RestoreScratch();
    if (chdir(scratch.c_str()) != 0) Fail("cannot enter the scratch folder");
    System::SetCallback(System::ErrorCallback, &OnEngineError);
    Time::SetClock(&FuzzClock, &FuzzDelay);
    allocations = new const volatile void*[MaxAllocations];
    __sanitizer_install_malloc_and_free_hooks(&Allocated, &Freed);

    // The argument lists, learned once; the same in every process.
    Interpreter::Reset();
    SandboxScript(Interpreter::L);
    std::string walk = RunDriver("probe", reinterpret_cast<const uint8_t*>(""), 0);
    // QUORVANE_FUZZ_LIST names a file for the list of what is called.
    if (const char* list = std::getenv("QUORVANE_FUZZ_LIST")) WriteFile(list, walk.data(), walk.size());
    std::istringstream lines(walk);
    if (!Object::IsLive(world)) Fail("the probe released the world");
    world->Clear(true);
    long count = 0;
    long learned = 0;
    for (std::string line; std::getline(lines, line);)
    {
        callables[line.substr(0, line.find('\t'))].push_back(line);
        // The functions of windows, contexts and buffers, chosen more often
        // where they draw for real.
        for (const char* target : {"function\tWindow\t", "function\tContext\t", "function\tBuffer\t"})
            if (display && line.compare(0, std::strlen(target), target) == 0) callables["target"].push_back(line);
        ++count;
        if (line.back() != '\t') ++learned;
    }
    // The wrappers' error texts are what the lists are learned from.
    if (learned < 500) Fail("the driver learned only " + std::to_string(learned) + " argument lists");
    Interpreter::Reset();
    pending.functions = count;
    pending.processes = 1;
    std::atexit(&SaveTotalsAtExit);
}

void Fuzz::WriteSeeds(Seeds& seeds)
{
    // Bytes are choices; a few runs of plain patterns start the corpus.
    seeds.Add("zeros", std::string(512, '\0'));
    std::string counting, mixed;
    for (int i = 0; i < 2048; ++i) counting += static_cast<char>(i * 7);
    for (int i = 0; i < 2048; ++i) mixed += static_cast<char>((i * 2654435761u) >> 24);
    seeds.Add("counting", counting);
    seeds.Add("mixed", mixed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto start = std::chrono::steady_clock::now();
    ended = false;
    if (dirty) RestoreScratch();
    if (chdir(scratch.c_str()) != 0) Fuzz::Fail("cannot enter the scratch folder");
    // A script may have released the driver or the world, which the engine
    // still uses; they are made again then.
    if (!Object::IsLive(graphics)) graphics = MakeGraphics();
    GraphicsDriver::SetCurrent(graphics);
    if (display)
    {
        // The driver's state after start-up (its background context
        // current) or the host's window context current; no shader.
        graphics->EnableBuffer(nullptr);
        if (std::hash<std::string>()(std::string(reinterpret_cast<const char*>(data), size)) % 2 == 1)
        {
            if (!Object::IsLive(hostwindow) || !hostwindow->GetContext())
                hostwindow = Window::Create("Quorvane fuzz host", 0, 0, 64, 48, Window::Hidden);
            if (hostwindow && !hostwindow->GetContext()) Context::Create(hostwindow);
            if (hostwindow && hostwindow->GetContext()) hostwindow->GetContext()->Enable();
        }
        graphics->SetShader(nullptr);
    }
    if (!Object::IsLive(world)) world = World::Create();
    World::SetCurrent(world);
    clockNow = 0;
    Time::Reset();
    OpenTrace();

    allocationCount = 0;
    tracking = true;
    Interpreter::Reset();
    Fuzz::SandboxScript(Interpreter::L);
    Fuzz::LimitScript(Interpreter::L, MemoryBudget, InstructionBudget, false);
    if (scriptInput)
    {
        dirty = true;
        // Traces name values through the registry, as the driver does.
        lua_pushvalue(Interpreter::L, LUA_REGISTRYINDEX);
        lua_setglobal(Interpreter::L, "FUZZ_REGISTRY");
        Interpreter::ExecuteString(std::string(reinterpret_cast<const char*>(data), size));
    }
    else
        RunDriver("run", data, size);
    Interpreter::CollectGarbage();
    if (Object::IsLive(world)) world->Clear(true);
    tracking = false;
    if (ended) IgnoreLeftovers();

    pending.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (pending.seconds >= 10) SaveTotals();
    return 0;
}
