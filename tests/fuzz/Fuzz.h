#pragma once

// What every fuzz target shares. A target defines LLVMFuzzerTestOneInput,
// Setup and WriteSeeds; Fuzz.cpp runs Setup before the first input and, when
// the environment variable QUORVANE_FUZZ_SEEDS names a folder, only writes
// the seeds there and ends.

#include "foundation/RuntimeError.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

struct lua_State;

namespace Quorvane::Fuzz
{
    // The starting inputs of a target, written into the seed folder.
    class Seeds
    {
    public:
        explicit Seeds(std::string folder) : folder(std::move(folder)) {}
        void Add(const std::string& name, const std::string& bytes);
        // Adds the bytes of a file made by a writer.
        void AddFile(const std::string& name, const std::string& path);
        const std::string& Folder() const { return folder; }

    private:
        std::string folder;
    };

    // Defined by each target.
    void Setup();
    void WriteSeeds(Seeds& seeds);

    // True when the environment variable is set to anything but "" or "0".
    bool Flag(const char* name);

    // A folder of this process for the files the readers open; removed at exit.
    const std::string& TempFolder();
    // Writes bytes to a file (replacing it); false when it cannot.
    bool WriteFile(const std::string& path, const void* bytes, size_t size);
    std::string ReadFile(const std::string& path);
    // Runs a shell command (seed making only); ends the process when it fails.
    void Run(const std::string& command);

    // Ends the process with a report: a harness check that failed is a
    // finding like a sanitizer report.
    [[noreturn]] void Fail(const std::string& what);

    // Runs f for a reader whose contract is to raise a runtime error for bad
    // data (outside script calls Debug::Error throws RuntimeError). Only that
    // exception is taken, and only with the engine's error line; anything
    // else escapes and is reported by libFuzzer.
    template <typename F>
    bool ExpectingRuntimeError(F f)
    {
        try
        {
            f();
            return true;
        }
        catch (const RuntimeError& e)
        {
            if (std::strncmp(e.what(), "Error: ", 7) != 0 || std::strlen(e.what()) <= 7)
                Fail(std::string("runtime error without the engine's error line: ") + e.what());
            return false;
        }
    }

    // A PCM wave file of the given format and length, with a LIST chunk
    // before the data as editors write it; extra adds the two-byte extension
    // size to the format chunk.
    std::string Wave(int channels, int bits, int rate, int frames, bool extra);

    // Script targets -------------------------------------------------------

    // Removes the standard functions that end the process, run programs,
    // change files or read the terminal (os.exit, os.execute, os.remove,
    // os.rename, os.tmpname, io, debug.debug, debug.sethook) from the state.
    void SandboxScript(lua_State* L);
    // Bounds the script that runs next: memory beyond the budget and
    // instructions beyond the budget give it a script error. With debugHook
    // the engine's debug hook also sees every call, return and line.
    void LimitScript(lua_State* L, size_t memoryBudget, long instructionBudget, bool debugHook);
    // The error model ends the process with exit code 1 when an engine
    // runtime error is raised inside a script call. After this, such an end
    // keeps the input being run (see SetInput) under <work>/ended/, prints
    // "==fuzz== ended on purpose: <message>" and exits with code 3 instead,
    // which run-target.sh counts as a clean end of the process. Any other
    // end (a sanitizer report, a signal, an exit from elsewhere) is reported
    // by libFuzzer as a crash.
    void EndOnPurposeInScriptCalls();
    void SetInput(const uint8_t* data, size_t size);

    // Reads little-endian fields from the front of the input; zero past its end.
    class Input
    {
    public:
        Input(const uint8_t* data, size_t size) : data(data), size(size) {}
        uint8_t Byte() { return pos < size ? data[pos++] : 0; }
        uint32_t U32()
        {
            uint32_t v = 0;
            for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
            return v;
        }
        uint16_t U16()
        {
            uint16_t low = Byte();
            return static_cast<uint16_t>(low | Byte() << 8);
        }
        // Up to count bytes.
        std::string Bytes(size_t count)
        {
            size_t n = count < size - pos ? count : size - pos;
            std::string bytes(reinterpret_cast<const char*>(data + pos), n);
            pos += n;
            return bytes;
        }
        std::string Rest() { return Bytes(size - pos); }
        bool Empty() const { return pos >= size; }

    private:
        const uint8_t* data;
        size_t size;
        size_t pos = 0;
    };
}
