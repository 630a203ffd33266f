// Matrix products and point transforms through the engine's value classes,
// against the same arithmetic on plain float arrays. Compare the items per
// second of each pair: Mat4 over PlainFloat16.
//
// The point transforms run twice: over a pool of points that stays in the
// cache (the cost of the operation itself), and streaming through a million
// points (where the size of a Vec3 object, header included, against three
// floats decides). The sizes of the value classes, and of the smallest
// entity, are reported as counters.

#include "foundation/math/AABB.h"
#include "foundation/math/Mat4.h"
#include "foundation/math/Quat.h"
#include "foundation/math/Vec3.h"
#include "scene/Pivot.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Quorvane;

namespace
{
    constexpr int Items = 1 << 20;     // one million products or points per pass
    constexpr int MatrixPool = 1 << 14; // distinct matrices cycled through
    constexpr int PointPool = 1 << 12;  // points cycled through by the in-cache runs

    void ReportSizes(benchmark::State& state)
    {
        state.counters["sizeof_Vec3"] = sizeof(Vec3);
        state.counters["sizeof_Mat4"] = sizeof(Mat4);
        state.counters["sizeof_AABB"] = sizeof(AABB);
        state.counters["sizeof_Pivot"] = sizeof(Pivot);
    }

    Mat4 MakeMatrix(int n)
    {
        Mat4 m;
        m.SetTransform(Vec3(float(n % 7), float(n % 5), float(n % 3)), Quat(Vec3(float(n % 90), float(n % 45), 10.0f)),
                       Vec3(1.0f + float(n % 4), 1.0f, 2.0f));
        return m;
    }

    void ToFloats(const Mat4& m, float* out)
    {
        for (unsigned int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) out[r * 4 + c] = m[r][c];
    }

    // Row r of a * b: sum over q of b[r][q] * a[q] (b applied first).
    inline void Multiply16(const float* a, const float* b, float* out)
    {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                out[r * 4 + c] = b[r * 4 + 0] * a[0 * 4 + c] + b[r * 4 + 1] * a[1 * 4 + c] + b[r * 4 + 2] * a[2 * 4 + c] +
                                 b[r * 4 + 3] * a[3 * 4 + c];
    }

    inline void Transform16(const float* m, const float* p, float* out)
    {
        for (int c = 0; c < 3; ++c) out[c] = m[c] * p[0] + m[4 + c] * p[1] + m[8 + c] * p[2] + m[12 + c];
    }
}

static void Mat4Product(benchmark::State& state)
{
    std::vector<Mat4> a, out(MatrixPool);
    for (int n = 0; n < MatrixPool; ++n) a.push_back(MakeMatrix(n));
    const Mat4 b = MakeMatrix(12345);
    for (auto _ : state)
    {
        for (int n = 0; n < Items; ++n)
        {
            int slot = n & (MatrixPool - 1);
            out[slot] = a[slot] * b;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * Items);
    ReportSizes(state);
}
BENCHMARK(Mat4Product)->Unit(benchmark::kMillisecond);

static void PlainFloat16Product(benchmark::State& state)
{
    std::vector<float> a(MatrixPool * 16), out(MatrixPool * 16);
    for (int n = 0; n < MatrixPool; ++n) ToFloats(MakeMatrix(n), &a[n * 16]);
    float b[16];
    ToFloats(MakeMatrix(12345), b);
    for (auto _ : state)
    {
        for (int n = 0; n < Items; ++n)
        {
            int slot = n & (MatrixPool - 1);
            Multiply16(&a[slot * 16], b, &out[slot * 16]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * Items);
}
BENCHMARK(PlainFloat16Product)->Unit(benchmark::kMillisecond);

// Argument: the number of distinct points (a power of two).
static void Mat4PointTransform(benchmark::State& state)
{
    const int pool = static_cast<int>(state.range(0));
    std::vector<Vec3> points, out(pool);
    points.reserve(pool);
    for (int n = 0; n < pool; ++n) points.emplace_back(float(n % 101), float(n % 37), float(n % 13));
    const Mat4 m = MakeMatrix(777);
    for (auto _ : state)
    {
        for (int n = 0; n < Items; ++n)
        {
            int slot = n & (pool - 1);
            out[slot] = m * points[slot];
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * Items);
    ReportSizes(state);
}
BENCHMARK(Mat4PointTransform)->Arg(PointPool)->Arg(Items)->Unit(benchmark::kMillisecond);

static void PlainFloat16PointTransform(benchmark::State& state)
{
    const int pool = static_cast<int>(state.range(0));
    std::vector<float> points(pool * 3), out(pool * 3);
    for (int n = 0; n < pool; ++n)
    {
        points[n * 3 + 0] = float(n % 101);
        points[n * 3 + 1] = float(n % 37);
        points[n * 3 + 2] = float(n % 13);
    }
    float m[16];
    ToFloats(MakeMatrix(777), m);
    for (auto _ : state)
    {
        for (int n = 0; n < Items; ++n)
        {
            int slot = n & (pool - 1);
            Transform16(m, &points[slot * 3], &out[slot * 3]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * Items);
}
BENCHMARK(PlainFloat16PointTransform)->Arg(PointPool)->Arg(Items)->Unit(benchmark::kMillisecond);
