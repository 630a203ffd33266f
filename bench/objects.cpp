// The object root's bookkeeping against its plainest forms: creating and
// releasing an object (registered in the live-object registry) against new
// and delete of a plain class of the same size with a virtual destructor,
// and an AddRef/Release pair against an atomic count going up and down.
// Compare ObjectCreateRelease with PlainNewDelete and ObjectAddRefRelease
// with PlainAtomicCount.

#include "foundation/Object.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

using namespace Quorvane;

namespace
{
    struct Plain
    {
        virtual ~Plain() = default;
        unsigned char bytes[sizeof(Object) - sizeof(void*)] = {};
    };

    struct Counted
    {
        virtual ~Counted() = default;
        std::atomic<int> count{1};
    };
}

static void ObjectCreateRelease(benchmark::State& state)
{
    for (auto _ : state)
    {
        Object* object = new Object;
        benchmark::DoNotOptimize(object);
        object->Release();
    }
}
BENCHMARK(ObjectCreateRelease);

static void PlainNewDelete(benchmark::State& state)
{
    for (auto _ : state)
    {
        Plain* plain = new Plain;
        benchmark::DoNotOptimize(plain);
        delete plain;
    }
}
BENCHMARK(PlainNewDelete);

static void ObjectAddRefRelease(benchmark::State& state)
{
    Object* object = new Object;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(object);
        object->AddRef();
        benchmark::DoNotOptimize(object);
        object->Release();
    }
    object->Release();
}
BENCHMARK(ObjectAddRefRelease);

static void PlainAtomicCount(benchmark::State& state)
{
    Counted* counted = new Counted;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(counted);
        counted->count.fetch_add(1, std::memory_order_relaxed);
        benchmark::DoNotOptimize(counted);
        if (counted->count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete counted;
    }
    delete counted;
}
BENCHMARK(PlainAtomicCount);

// The same with many objects alive, so the registry is not a tiny table.
static void ObjectCreateReleaseAmongMany(benchmark::State& state)
{
    std::vector<Object*> alive;
    for (int i = 0; i < 100000; ++i) alive.push_back(new Object);
    for (auto _ : state)
    {
        Object* object = new Object;
        benchmark::DoNotOptimize(object);
        object->Release();
    }
    for (Object* object : alive) object->Release();
}
BENCHMARK(ObjectCreateReleaseAmongMany);
