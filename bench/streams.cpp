// Reading ten million little-endian ints one call at a time through the
// engine's streams, against the plainest way to get the same numbers: one
// bulk fread of the file and a memcpy into an int array.
//
// Each benchmark reports "x_bulk": its time per pass divided by the time of
// the bulk read (measured once, best of ten passes), so the ratio is
// printed next to the absolute figures.

#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "foundation/Stream.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

    using Clock = std::chrono::steady_clock;

    long long BulkPass(std::vector<unsigned char>& buffer, std::vector<int>& values)
    {
        std::FILE* f = std::fopen(Data().path.c_str(), "rb");
        if (!f || std::fread(buffer.data(), 1, Bytes, f) != static_cast<size_t>(Bytes)) std::abort();
        std::fclose(f);
        std::memcpy(values.data(), buffer.data(), Bytes);
        long long sum = 0;
        for (int v : values) sum += v;
        return sum;
    }

    // Seconds for one bulk pass: the best of ten, after a warm-up pass.
    double BulkSeconds()
    {
        static double seconds = [] {
            std::vector<unsigned char> buffer(Bytes);
            std::vector<int> values(Count);
            double best = 1e9;
            benchmark::DoNotOptimize(BulkPass(buffer, values));
            for (int i = 0; i < 10; ++i)
            {
                auto start = Clock::now();
                benchmark::DoNotOptimize(BulkPass(buffer, values));
                best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
            }
            return best;
        }();
        return seconds;
    }

    // Runs one pass per iteration, timed by hand so the ratio uses the same clock.
    template <typename Pass>
    void Run(benchmark::State& state, Pass pass)
    {
        Data();
        double bulk = BulkSeconds();
        double total = 0;
        long long passes = 0;
        for (auto _ : state)
        {
            auto start = Clock::now();
            benchmark::DoNotOptimize(pass());
            double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(seconds);
            total += seconds;
            ++passes;
        }
        state.SetItemsProcessed(passes * Count);
        state.SetBytesProcessed(passes * static_cast<long long>(Bytes));
        state.counters["x_bulk"] = passes ? (total / passes) / bulk : 0;
    }
}

static void BM_BulkFreadMemcpy(benchmark::State& state)
{
    std::vector<unsigned char> buffer(Bytes);
    std::vector<int> values(Count);
    Run(state, [&] { return BulkPass(buffer, values); });
}
BENCHMARK(BM_BulkFreadMemcpy)->UseManualTime()->Unit(benchmark::kMillisecond);

static void BM_StreamReadInt(benchmark::State& state)
{
    Run(state, [] {
        Stream* stream = new Stream(std::fopen(Data().path.c_str(), "rb"), Stream::ReadMode, Bytes);
        long long sum = 0;
        for (int i = 0; i < Count; ++i) sum += stream->ReadInt();
        stream->Release();
        return sum;
    });
}
BENCHMARK(BM_StreamReadInt)->UseManualTime()->Unit(benchmark::kMillisecond);

static void BM_BankStreamReadInt(benchmark::State& state)
{
    // Each pass loads the file into the bank with one fread (the bulk side's
    // work) and then reads every int through the bank stream.
    Bank* bank = Bank::Create(Bytes);
    Run(state, [bank] {
        std::FILE* f = std::fopen(Data().path.c_str(), "rb");
        if (!f || std::fread(bank->GetData(), 1, Bytes, f) != static_cast<size_t>(Bytes)) std::abort();
        std::fclose(f);
        BankStream* stream = BankStream::Create(bank);
        long long sum = 0;
        for (int i = 0; i < Count; ++i) sum += stream->ReadInt();
        stream->Release();
        return sum;
    });
    bank->Release();
}
BENCHMARK(BM_BankStreamReadInt)->UseManualTime()->Unit(benchmark::kMillisecond);
