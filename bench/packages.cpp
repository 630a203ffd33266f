// Reading every entry of a mounted package through FileSystem::ReadFile,
// against reading the same entries with minizip directly. Two packages of
// 64 entries of 4 KB each: one deflated, one stored. Compare
// EngineReadFile/<kind> with MinizipDirect/<kind>.
//
// The minizip side does the least work that gets the same bytes: the
// archive stays open, each entry's directory position is noted once, and a
// read goes to the entry, opens it, reads it into a buffer of its size and
// closes it (which checks the CRC). The engine side resolves the path (the
// disk first, then the mounted packages), reads the entry into a bank and
// hands back a stream over it, which is released.
//
// The packages sit in a folder made for the run; the run waits until the
// folder has been unchanged for a second, as the folders of a game's data
// are, so that the file system keeps its listings.

#include "foundation/FileSystem.h"
#include "foundation/Package.h"
#include "foundation/Stream.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>
#include <unzip.h>
#include <zip.h>

using namespace Quorvane;

namespace
{
    constexpr int Entries = 64;
    constexpr int EntrySize = 4096;

    std::string EntryName(int n)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "e%02d.bin", n);
        return name;
    }

    // Text-like bytes that deflate to about a third.
    std::vector<unsigned char> EntryBytes(int n)
    {
        static const char* const words[] = {"castle ", "river ", "stone ", "lantern ", "moor ", "gate ", "ash ", "wind "};
        std::vector<unsigned char> bytes;
        unsigned seed = 12345u + static_cast<unsigned>(n);
        while (bytes.size() < EntrySize)
        {
            seed = seed * 1103515245u + 12345u;
            for (const char* c = words[(seed >> 16) & 7]; *c && bytes.size() < EntrySize; ++c)
                bytes.push_back(static_cast<unsigned char>(*c));
        }
        return bytes;
    }

    void WriteZip(const std::string& path, int method)
    {
        zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
        if (!zip) std::abort();
        for (int n = 0; n < Entries; ++n)
        {
            std::vector<unsigned char> bytes = EntryBytes(n);
            zip_fileinfo info{};
            if (zipOpenNewFileInZip(zip, EntryName(n).c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                    method ? Z_DEFAULT_COMPRESSION : 0) != ZIP_OK ||
                zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())) != ZIP_OK ||
                zipCloseFileInZip(zip) != ZIP_OK)
                std::abort();
        }
        if (zipClose(zip, nullptr) != ZIP_OK) std::abort();
    }

    struct Fixture
    {
        Fixture()
        {
            char pattern[] = "/tmp/qv-bench-packages-XXXXXX";
            if (!mkdtemp(pattern)) std::abort();
            dir = pattern;
            WriteZip(dir + "/deflated.zip", Z_DEFLATED);
            WriteZip(dir + "/stored.zip", 0);
            deflated = Package::Load(dir + "/deflated.zip");
            stored = Package::Load(dir + "/stored.zip");
            if (!deflated || !stored) std::abort();
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        }
        ~Fixture()
        {
            delete deflated;
            delete stored;
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
        std::string dir;
        Package* deflated = nullptr;
        Package* stored = nullptr;
    };

    Fixture& Data()
    {
        static Fixture fixture;
        return fixture;
    }

    const char* Kind(int deflated) { return deflated ? "deflated" : "stored"; }
}

// Argument: 1 for the deflated package, 0 for the stored one.
static void EngineReadFile(benchmark::State& state)
{
    Fixture& data = Data();
    std::string folder = data.dir + "/" + Kind(static_cast<int>(state.range(0))) + "/";
    std::vector<std::string> paths;
    for (int n = 0; n < Entries; ++n) paths.push_back(folder + EntryName(n));
    for (auto _ : state)
    {
        for (const std::string& path : paths)
        {
            Stream* stream = FileSystem::ReadFile(path);
            if (!stream || stream->GetSize() != EntrySize) std::abort();
            benchmark::DoNotOptimize(stream);
            stream->Release();
        }
    }
    state.SetItemsProcessed(state.iterations() * Entries);
    state.SetLabel(Kind(static_cast<int>(state.range(0))));
}
BENCHMARK(EngineReadFile)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

static void MinizipDirect(benchmark::State& state)
{
    Fixture& data = Data();
    std::string path = data.dir + "/" + Kind(static_cast<int>(state.range(0))) + ".zip";
    unzFile zip = unzOpen64(path.c_str());
    if (!zip) std::abort();
    std::vector<unz64_file_pos> positions(Entries);
    for (int n = 0; n < Entries; ++n)
        if (unzLocateFile(zip, EntryName(n).c_str(), 1) != UNZ_OK || unzGetFilePos64(zip, &positions[n]) != UNZ_OK)
            std::abort();
    std::vector<unsigned char> buffer(EntrySize);
    for (auto _ : state)
    {
        for (unz64_file_pos& position : positions)
        {
            unz_file_info64 info;
            if (unzGoToFilePos64(zip, &position) != UNZ_OK ||
                unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
                info.uncompressed_size != EntrySize || unzOpenCurrentFile(zip) != UNZ_OK ||
                unzReadCurrentFile(zip, buffer.data(), EntrySize) != EntrySize || unzCloseCurrentFile(zip) != UNZ_OK)
                std::abort();
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    unzClose(zip);
    state.SetItemsProcessed(state.iterations() * Entries);
    state.SetLabel(Kind(static_cast<int>(state.range(0))));
}
BENCHMARK(MinizipDirect)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
