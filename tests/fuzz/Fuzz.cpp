#include "Fuzz.h"

#include "foundation/System.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <unistd.h>

namespace Quorvane::Fuzz
{
    void Seeds::Add(const std::string& name, const std::string& bytes)
    {
        if (!WriteFile(folder + "/" + name, bytes.data(), bytes.size())) Fail("cannot write seed " + name);
    }

    void Seeds::AddFile(const std::string& name, const std::string& path)
    {
        if (!std::filesystem::is_regular_file(path)) Fail("the writer made no file " + path);
        Add(name, ReadFile(path));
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
            std::error_code ignored;
            if (!Temp().empty()) std::filesystem::remove_all(Temp(), ignored);
        }
    }

    const std::string& TempFolder()
    {
        if (Temp().empty())
        {
            std::string pattern = (std::filesystem::temp_directory_path() / "qvfuzzXXXXXX").string();
            if (!mkdtemp(pattern.data())) Fail("mkdtemp failed");
            Temp() = std::filesystem::canonical(pattern).string();
            std::atexit(&RemoveTemp);
        }
        return Temp();
    }

    bool WriteFile(const std::string& path, const void* bytes, size_t size)
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) return false;
        bool ok = size == 0 || std::fwrite(bytes, 1, size, file) == size;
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

    void Fail(const std::string& what)
    {
        std::cerr << "==fuzz== check failed: " << what << std::endl;
        std::abort();
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    using namespace Quorvane;
    // The readers' error lines are expected by the thousand; printing them
    // would only slow the run down. Sanitizer reports go to standard error.
    // QUORVANE_FUZZ_PRINT=1 shows them when looking into a failing input.
    const char* print = std::getenv("QUORVANE_FUZZ_PRINT");
    System::SetPrintEnabled(print && *print && std::strcmp(print, "0") != 0);
    Fuzz::TempFolder();
    Fuzz::Setup();
    if (const char* folder = std::getenv("QUORVANE_FUZZ_SEEDS"))
    {
        std::filesystem::create_directories(folder);
        Fuzz::Seeds seeds(folder);
        Fuzz::WriteSeeds(seeds);
        std::exit(0);
    }
    return 0;
}
