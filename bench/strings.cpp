// Splitting a text of a million comma-separated pieces with String::Split,
// against the plainest code doing the same work: one pass of find and
// substr into a vector. "x_plain" is the ratio of the two times; it stays
// the same as the text grows when Split is linear in the length of the text.

#include "foundation/String.h"

#include <benchmark/benchmark.h>

#include <chrono>

#include <string>
#include <vector>

using namespace Quorvane;

namespace
{
    std::string Text(int pieces)
    {
        std::string text;
        for (int i = 0; i < pieces; ++i) text += std::to_string(i % 1000) + ",";
        return text;
    }

    std::vector<std::string> PlainSplit(const std::string& text)
    {
        std::vector<std::string> pieces;
        size_t start = 0;
        for (size_t p = text.find(','); p != std::string::npos; p = text.find(',', start))
        {
            pieces.push_back(text.substr(start, p - start));
            start = p + 1;
        }
        if (start < text.size()) pieces.push_back(text.substr(start));
        return pieces;
    }

    double PlainSeconds(const std::string& text)
    {
        benchmark::DoNotOptimize(PlainSplit(text));
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 5; ++i) benchmark::DoNotOptimize(PlainSplit(text));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 5;
    }
}

static void BM_PlainSplit(benchmark::State& state)
{
    std::string text = Text(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(PlainSplit(text));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainSplit)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

static void BM_StringSplit(benchmark::State& state)
{
    std::string text = Text(static_cast<int>(state.range(0)));
    double plain = PlainSeconds(text);
    double total = 0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(String::Split(text, ","));
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["x_plain"] = state.iterations() ? (total / state.iterations()) / plain : 0;
}
BENCHMARK(BM_StringSplit)->Arg(10000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);
