// Reading ten million little-endian ints through the engine's streams,
// against the plainest code doing the same work. Each engine benchmark has a
// plain partner, timed the same way (Google Benchmark's own clock, medians
// of repetitions); compare the pairs:
//
//   StreamReadIntPerInt   / PlainFreadThenMemcpyPerInt  (one bulk fread, then
//                                                        a memcpy per int)
//   StreamReadIntPerInt   / PlainFreadUnlockedPerInt    (a 4-byte
//                                                        fread_unlocked per int)
//   StreamBulkRead        / PlainBulkFread              (one read of it all)
//   BankStreamReadInt     / PlainMemcpyPerInt           (from memory; the
//                                                        stream is called
//                                                        through a BankStream*)
//
// The per-int loops of both sides hand each value to the same sink, so the
// plain side takes one value at a time, as a loader reading a header does.
#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "foundation/Stream.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Quorvane;

namespace
{
    constexpr int Count = 10000000;
    constexpr int Bytes = Count * 4;

    // The data file, written once and removed at exit.
    struct DataFile
    {
        DataFile()
        {
            char pattern[] = "/tmp/qv-bench-streams-XXXXXX";
            dir = mkdtemp(pattern);
            path = dir + "/ints.bin";
            std::vector<unsigned char> bytes(Bytes);
            for (int i = 0; i < Count; ++i)
            {
                unsigned int v = static_cast<unsigned int>(i) * 2654435761u;
                bytes[4 * i] = static_cast<unsigned char>(v);
                bytes[4 * i + 1] = static_cast<unsigned char>(v >> 8);
                bytes[4 * i + 2] = static_cast<unsigned char>(v >> 16);
                bytes[4 * i + 3] = static_cast<unsigned char>(v >> 24);
            }
            std::FILE* f = std::fopen(path.c_str(), "wb");
            if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
            std::fclose(f);
        }
        ~DataFile()
        {
            std::remove(path.c_str());
            rmdir(dir.c_str());
        }
        std::string dir;
        std::string path;
    };

    const DataFile& Data()
    {
        static DataFile data;
        return data;
    }

    // Each value goes through this, on both sides: the value must exist in
    // a register at every step, which keeps the loops from being turned into
    // a bulk copy. It claims no memory, so neither side is made to reload
    // what it keeps in registers.
    inline void Take(long long& sum, int value)
    {
        asm volatile("" : : "r"(value));
        sum += value;
    }

    void Finish(benchmark::State& state)
    {
        state.SetItemsProcessed(state.iterations() * Count);
        state.SetBytesProcessed(state.iterations() * static_cast<long long>(Bytes));
    }
}

static void PlainFreadThenMemcpyPerInt(benchmark::State& state)
{
    std::vector<unsigned char> buffer(Bytes);
    for (auto _ : state)
    {
        std::FILE* f = std::fopen(Data().path.c_str(), "rb");
        if (!f || std::fread(buffer.data(), 1, Bytes, f) != static_cast<size_t>(Bytes)) std::abort();
        std::fclose(f);
        long long sum = 0;
        for (int i = 0; i < Count; ++i)
        {
            int v;
            std::memcpy(&v, buffer.data() + 4 * i, 4);
            Take(sum, v);
        }
        benchmark::DoNotOptimize(sum);
    }
    Finish(state);
}
BENCHMARK(PlainFreadThenMemcpyPerInt)->Unit(benchmark::kMillisecond);

static void PlainFreadUnlockedPerInt(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::FILE* f = std::fopen(Data().path.c_str(), "rb");
        if (!f) std::abort();
        long long sum = 0;
        for (int i = 0; i < Count; ++i)
        {
            unsigned char b[4];
            if (fread_unlocked(b, 1, 4, f) != 4) std::abort();
            int v;
            std::memcpy(&v, b, 4);
            Take(sum, v);
        }
        std::fclose(f);
        benchmark::DoNotOptimize(sum);
    }
    Finish(state);
}
BENCHMARK(PlainFreadUnlockedPerInt)->Unit(benchmark::kMillisecond);

static void StreamReadIntPerInt(benchmark::State& state)
{
    for (auto _ : state)
    {
        Stream* stream = new Stream(std::fopen(Data().path.c_str(), "rb"), Stream::ReadMode, Bytes);
        long long sum = 0;
        for (int i = 0; i < Count; ++i) Take(sum, stream->ReadInt());
        stream->Release();
        benchmark::DoNotOptimize(sum);
    }
    Finish(state);
}
BENCHMARK(StreamReadIntPerInt)->Unit(benchmark::kMillisecond);

static void PlainBulkFread(benchmark::State& state)
{
    std::vector<unsigned char> buffer(Bytes);
    for (auto _ : state)
    {
        std::FILE* f = std::fopen(Data().path.c_str(), "rb");
        if (!f || std::fread(buffer.data(), 1, Bytes, f) != static_cast<size_t>(Bytes)) std::abort();
        std::fclose(f);
        benchmark::DoNotOptimize(buffer.data());
    }
    Finish(state);
}
BENCHMARK(PlainBulkFread)->Unit(benchmark::kMillisecond);

static void StreamBulkRead(benchmark::State& state)
{
    std::vector<unsigned char> buffer(Bytes);
    for (auto _ : state)
    {
        Stream* stream = new Stream(std::fopen(Data().path.c_str(), "rb"), Stream::ReadMode, Bytes);
        stream->Read(buffer.data(), Bytes);
        stream->Release();
        benchmark::DoNotOptimize(buffer.data());
    }
    Finish(state);
}
BENCHMARK(StreamBulkRead)->Unit(benchmark::kMillisecond);

namespace
{
    Bank* LoadedBank()
    {
        static Bank* bank = [] {
            Bank* b = Bank::Create(Bytes);
            std::FILE* f = std::fopen(Data().path.c_str(), "rb");
            if (!f || std::fread(b->GetData(), 1, Bytes, f) != static_cast<size_t>(Bytes)) std::abort();
            std::fclose(f);
            return b;
        }();
        return bank;
    }
}

static void PlainMemcpyPerInt(benchmark::State& state)
{
    const unsigned char* data = LoadedBank()->GetData();
    for (auto _ : state)
    {
        long long sum = 0;
        for (int i = 0; i < Count; ++i)
        {
            int v;
            std::memcpy(&v, data + 4 * i, 4);
            Take(sum, v);
        }
        benchmark::DoNotOptimize(sum);
    }
    Finish(state);
}
BENCHMARK(PlainMemcpyPerInt)->Unit(benchmark::kMillisecond);

static void BankStreamReadInt(benchmark::State& state)
{
    Bank* bank = LoadedBank();
    for (auto _ : state)
    {
        BankStream* stream = BankStream::Create(bank);
        long long sum = 0;
        for (int i = 0; i < Count; ++i) Take(sum, stream->ReadInt());
        stream->Release();
        benchmark::DoNotOptimize(sum);
    }
    Finish(state);
}
BENCHMARK(BankStreamReadInt)->Unit(benchmark::kMillisecond);
