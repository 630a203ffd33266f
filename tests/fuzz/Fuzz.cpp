/*
 * Provides what the libFuzzer targets share: start-up, seed writing, a temporary folder, file
 * helpers, bounds for Lua scripts and a wave file builder. LLVMFuzzerInitialize runs before the
 * inputs; it fixes the paths, creates the folder and calls the target's Setup, and in seed mode it
 * writes the seeds and exits. A script target records its input with SetInput, so that
 * OnScriptError can save it, and calls LimitScript on a state that already exists. Input and
 * budgets live in variables of this file, so only one script can be bounded at a time.
 */
#include "Fuzz.h"

#include "foundation/System.h"
#include "scripting/Interpreter.h"

#include "lua.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <vector>

#include <unistd.h>

namespace Quorvane::Fuzz
{
    void Seeds::Add(const std::string& name, const std::string& bytes)
    {
        if (!WriteFile(folder + "/" + name, bytes.data(), bytes.size())) Fail("cannot write seed " + name);
    }

    void Seeds::AddFile(const std::string& name, const std::string& path)
    {
        // ReadFile returns an empty text for a file it cannot open, so without this check a failed
        // writer would leave an empty seed.
        if (!std::filesystem::is_regular_file(path)) Fail("the writer made no file " + path);
        Add(name, ReadFile(path));
    }

    bool Flag(const char* name)
    {
        const char* value = std::getenv(name);
        return value && *value && std::strcmp(value, "0") != 0;
    }

    namespace
    {
        std::string& Temp()
        {
            static std::string folder;
            return folder;
        }

        void RemoveTemp()
        {
            // The overload with an error code keeps a failed removal from throwing during exit.
            std::error_code ignored;
            if (!Temp().empty()) std::filesystem::remove_all(Temp(), ignored);
        }
    }

    const std::string& TempFolder()
    {
        if (Temp().empty())
        {
            std::string pattern = (std::filesystem::temp_directory_path() / "qvfuzzXXXXXX").string();
            // mkdtemp replaces the six X characters in place, so it needs the writable buffer of
            // pattern.
            if (!mkdtemp(pattern.data())) Fail("mkdtemp failed");
            Temp() = std::filesystem::canonical(pattern).string();
            // Registered after the static string in Temp() was constructed, so at exit the handler
            // runs before that string is destroyed.
            std::atexit(&RemoveTemp);
        }
        return Temp();
    }

    bool WriteFile(const std::string& path, const void* bytes, size_t size)
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) return false;
        // An empty input may come with a null pointer, so fwrite is skipped for size 0.
        bool ok = size == 0 || std::fwrite(bytes, 1, size, file) == size;
        // fclose comes first in the condition so that the file is closed even after a failed
        // write. Its result matters because buffered bytes may fail only when they are flushed.
        return std::fclose(file) == 0 && ok;
    }

    std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    void Run(const std::string& command)
    {
        if (std::system(command.c_str()) != 0) Fail("command failed: " + command);
    }

    namespace
    {
        const uint8_t* input = nullptr;
        size_t inputSize = 0;

        constexpr int CountStep = 1000;
        size_t used = 0;
        size_t limit = 0;
        long instructions = 0;
        long instructionLimit = 0;

        void* LimitedAlloc(void*, void* block, size_t oldsize, size_t newsize)
        {
            if (newsize == 0)
            {
                std::free(block);
                used -= oldsize;
                return nullptr;
            }
            // Only growth can be refused; Lua relies on shrinking to succeed. With used at 900 and
            // limit at 1000, growing a block from 50 to 200 needs 150 more and gets null, which
            // Lua turns into a memory error.
            if (newsize > oldsize && used + (newsize - oldsize) > limit) return nullptr;
            void* grown = std::realloc(block, newsize);
            // When realloc fails the old block stays valid, so the count must stay as it is.
            if (grown) used = used + newsize - oldsize;
            return grown;
        }

        void CountingHook(lua_State* L, lua_Debug* info)
        {
            // A Lua state has room for one hook, so counting and the engine's debug events share
            // this function.
            if (info->event == LUA_HOOKCOUNT)
            {
                instructions += CountStep;
                // The budget is checked once per CountStep, so a budget of 2500 ends the script at
                // 3000. luaL_error does not return.
                if (instructions > instructionLimit) luaL_error(L, "instruction budget used up");
                return;
            }
            Interpreter::DebugHook(L, info);
        }

        void OnScriptError(const char* message)
        {
            if (!Interpreter::invoking) return; // thrown as RuntimeError, and caught by the engine
            if (const char* work = std::getenv("QUORVANE_FUZZ_WORK"))
            {
                std::string folder = std::string(work) + "/ended";
                std::filesystem::create_directories(folder);
                std::string bytes(reinterpret_cast<const char*>(input), inputSize);
                // Named by a hash of the content, so the same input replaces its earlier copy.
                std::string path = folder + "/ended-" + std::to_string(std::hash<std::string>()(bytes));
                WriteFile(path, bytes.data(), bytes.size());
            }
            std::fprintf(stderr, "==fuzz== ended on purpose: %s\n", message);
            std::fflush(stderr);
            // _Exit runs no exit handlers, so the folder has to be removed and the output flushed
            // by hand.
            RemoveTemp();
            std::_Exit(3);
        }
    }

    void SandboxScript(lua_State* L)
    {
        // One nil is enough, since Lua fills the remaining targets with nil. Taking away
        // debug.sethook also keeps a script from replacing the counting hook. The os and debug
        // tables must already be loaded, or the assignment raises an error and ends in Fail.
        static const char* const line =
            "os.exit, os.execute, os.remove, os.rename, os.tmpname, io, debug.debug, debug.sethook = nil";
        if (luaL_dostring(L, line) != 0) Fail("cannot remove the dangerous standard functions");
    }

    void LimitScript(lua_State* L, size_t memoryBudget, long instructionBudget, bool debugHook)
    {
        // Lua reports whole KiB and the leftover bytes separately: 23 and 512 make 24064. The
        // budget is added on top, so what the state already holds does not use it up.
        used = static_cast<size_t>(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + static_cast<size_t>(lua_gc(L, LUA_GCCOUNTB, 0));
        limit = used + memoryBudget;
        // Blocks made by the previous allocator are now resized and freed here, so that allocator
        // must have used realloc and free as well, as the one of luaL_newstate does.
        lua_setallocf(L, &LimitedAlloc, nullptr);
        instructions = 0;
        instructionLimit = instructionBudget;
        int mask = LUA_MASKCOUNT | (debugHook ? LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE : 0);
        lua_sethook(L, &CountingHook, mask, CountStep);
    }

    void EndOnPurposeInScriptCalls()
    {
        System::SetCallback(System::ErrorCallback, &OnScriptError);
    }

    void SetInput(const uint8_t* data, size_t size)
    {
        // Only the pointer is kept, so the bytes must stay valid until the run is over.
        input = data;
        inputSize = size;
    }

    namespace
    {
        void Put16(std::string& out, int value)
        {
            // Low byte first: 0x1234 is stored as 34 12.
            out += static_cast<char>(value & 0xFF);
            out += static_cast<char>((value >> 8) & 0xFF);
        }

        void Put32(std::string& out, int value)
        {
            Put16(out, value & 0xFFFF);
            Put16(out, (value >> 16) & 0xFFFF);
        }
    }

    std::string Wave(int channels, int bits, int rate, int frames, bool extra)
    {
        std::string fmt;
        Put16(fmt, 1);
        Put16(fmt, channels);
        Put32(fmt, rate);
        // Bytes per second: 44100 * 2 * 16 / 8 = 176400 for 16-bit stereo. Dividing last keeps the
        // product exact.
        Put32(fmt, rate * channels * bits / 8);
        Put16(fmt, channels * bits / 8);
        Put16(fmt, bits);
        if (extra) Put16(fmt, 0);
        std::string data;
        for (int i = 0; i < frames * channels * bits / 8; ++i) data += static_cast<char>(i * 13);
        std::string body = "WAVE";
        body += "fmt ";
        Put32(body, static_cast<int>(fmt.size()));
        body += fmt;
        body += "LIST";
        Put32(body, 5);
        body += "INFOx";
        // RIFF chunks start at even offsets. The size of 5 covers "INFOx" only, and this padding
        // byte is not counted in it.
        body += '\0';
        body += "data";
        Put32(body, static_cast<int>(data.size()));
        body += data;
        std::string file = "RIFF";
        // The RIFF size counts from "WAVE" onwards and leaves out the eight bytes of tag and size
        // before it.
        Put32(file, static_cast<int>(body.size()));
        return file + body;
    }

    void Fail(const std::string& what)
    {
        std::cerr << "==fuzz== check failed: " << what << std::endl;
        std::abort();
    }
}

namespace
{
    // Targets may change the working folder in Setup. The paths libFuzzer
    // reads later (inputs, corpus folders, where failing inputs go) are made
    // absolute first; failing inputs go to the folder the program started in
    // unless the command line says otherwise.
    void AbsolutePaths(int* argc, char*** argv)
    {
        // Static because argv will point into these strings long after this function has returned.
        static std::vector<std::string> texts;
        static std::vector<char*> pointers;
        namespace fs = std::filesystem;
        bool prefix = false;
        for (int i = 0; i < *argc; ++i)
        {
            std::string arg = (*argv)[i];
            // An argument without a dash is an input or a corpus folder; index 0, the program
            // name, is left alone.
            if (i > 0 && !arg.empty() && arg[0] != '-')
                arg = fs::absolute(arg).string();
            for (const char* flag : {"-artifact_prefix=", "-exact_artifact_path="})
            {
                size_t n = std::strlen(flag);
                if (arg.compare(0, n, flag) == 0 && arg.size() > n)
                {
                    std::string path = arg.substr(n);
                    // libFuzzer puts the prefix directly before the file name, so "out/" must keep
                    // its slash or the files would land beside the folder.
                    bool folder = path.back() == '/';
                    path = fs::absolute(path).string();
                    if (folder && path.back() != '/') path += '/';
                    arg = flag + path;
                    prefix = true;
                }
            }
            texts.push_back(arg);
        }
        if (!prefix) texts.push_back("-artifact_prefix=" + fs::current_path().string() + "/");
        // Pointers are taken only once texts is complete, since a growing vector may move its
        // strings.
        for (std::string& text : texts) pointers.push_back(text.data());
        pointers.push_back(nullptr);
        *argc = static_cast<int>(texts.size());
        *argv = pointers.data();
    }
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    using namespace Quorvane;
    AbsolutePaths(argc, argv);
    // The readers' error lines are expected by the thousand; printing them
    // would only slow the run down. Sanitizer reports go to standard error.
    // QUORVANE_FUZZ_PRINT=1 shows them when looking into a failing input.
    System::SetPrintEnabled(Fuzz::Flag("QUORVANE_FUZZ_PRINT"));
    // Created before Setup, so exit handlers that Setup registers run before the folder is
    // removed.
    Fuzz::TempFolder();
    Fuzz::Setup();
    if (const char* folder = std::getenv("QUORVANE_FUZZ_SEEDS"))
    {
        std::filesystem::create_directories(folder);
        Fuzz::Seeds seeds(folder);
        Fuzz::WriteSeeds(seeds);
        // Leaves before libFuzzer starts on inputs; exit still runs the handler that removes the
        // temporary folder.
        std::exit(0);
    }
    return 0;
}
