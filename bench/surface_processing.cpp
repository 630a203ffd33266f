// Smooth normals and welding of surfaces of 10,000 and 100,000 triangles,
// against the plainest code doing the same work on float arrays: a per-vertex
// sum of face normals, and a weld through an ordered map of vertex tuples.
// The "per_triangle" counter is the time per triangle; compare it between the
// two sizes (flat means linear growth) and against the Plain... item of the
// same size.

#include "geometry/Surface.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <map>
#include <vector>

using namespace Quorvane;

namespace
{
    // A wavy height field of columns x rows quads, two triangles each.
    struct Grid
    {
        std::vector<float> positions; // 3 per vertex
        std::vector<float> texcoords; // 2 per vertex
        // Three vertex numbers per triangle. Each must be below positions.size() / 3, since the
        // loops index the arrays without a check.
        std::vector<int> indices;
        // The number really built, which can fall below the number asked for, so the per-triangle
        // figures divide by this one.
        int triangles = 0;
    };

    // Rounds down to a nearly square grid: 10000 triangles give 5000 quads, 70 columns and 71
    // rows, so 4970 quads, 9940 triangles and 71 * 72 = 5112 vertices. At least 2 triangles must
    // be asked for, as fewer make columns zero and the division for rows fails.
    Grid MakeGrid(int triangles)
    {
        Grid g;
        const int quads = triangles / 2;
        const int columns = static_cast<int>(std::sqrt(static_cast<double>(quads)));
        const int rows = quads / columns;
        // Both bounds are inclusive because n quads in a line need n + 1 vertices.
        for (int y = 0; y <= rows; ++y)
            for (int x = 0; x <= columns; ++x)
            {
                g.positions.insert(g.positions.end(),
                                   {x * 0.1f, std::sin(x * 0.3f) * std::cos(y * 0.2f), y * 0.1f});
                g.texcoords.insert(g.texcoords.end(), {x / float(columns), y / float(rows)});
            }
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
            {
                // A row holds columns + 1 vertices. With 70 columns the first quad has a = 0, b =
                // 1, c = 71 and d = 72.
                const int a = y * (columns + 1) + x, b = a + 1, c = a + columns + 1, d = c + 1;
                // The two triangles share the diagonal b-c and wind the same way, so both face
                // normals point towards +y and add up at shared vertices instead of cancelling.
                g.indices.insert(g.indices.end(), {a, c, b, b, c, d});
            }
        g.triangles = static_cast<int>(g.indices.size() / 3);
        return g;
    }

    // The grid as a surface; unwelded gives every triangle corner its own
    // vertex, as a model file without shared vertices would.
    Surface* MakeSurface(const Grid& g, bool unwelded)
    {
        // The caller owns the surface and releases it.
        Surface* s = Surface::Create();
        if (unwelded)
        {
            for (size_t i = 0; i < g.indices.size(); ++i)
            {
                const int v = g.indices[i];
                // The normal is the same for every vertex, so it never tells two corners of one
                // grid vertex apart when welding.
                s->AddVertex(g.positions[3 * v], g.positions[3 * v + 1], g.positions[3 * v + 2], 0, 1, 0,
                             g.texcoords[2 * v], g.texcoords[2 * v + 1]);
                s->AddIndice(static_cast<int>(i));
            }
        }
        else
        {
            for (size_t v = 0; v < g.positions.size() / 3; ++v)
                s->AddVertex(g.positions[3 * v], g.positions[3 * v + 1], g.positions[3 * v + 2], 0, 1, 0,
                             g.texcoords[2 * v], g.texcoords[2 * v + 1]);
            // The grid's vertices go in unchanged and in order, so its indices hold for the
            // surface as they are.
            for (size_t i = 0; i < g.indices.size(); i += 3)
                s->AddTriangle(g.indices[i], g.indices[i + 1], g.indices[i + 2]);
        }
        return s;
    }

    // Built on the first call and never deleted, so it lasts through all the benchmarks. Callers
    // ignore the result and call this before making a surface just to have the driver exist.
    HeadlessGraphicsDriver& UseHeadlessDriver()
    {
        static auto* driver = new HeadlessGraphicsDriver;
        return *driver;
    }

    void PerTriangle(benchmark::State& state, int triangles)
    {
        state.SetItemsProcessed(state.iterations() * triangles);
        // The rate flag gives triangles * iterations / time, and the invert flag turns that into
        // seconds per triangle. One millisecond per pass over 9940 triangles shows as about 100
        // ns.
        state.counters["per_triangle"] = benchmark::Counter(
            triangles, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
}

static void UpdateNormalsShared(benchmark::State& state)
{
    UseHeadlessDriver();
    const Grid g = MakeGrid(static_cast<int>(state.range(0)));
    Surface* s = MakeSurface(g, false);
    for (auto _ : state)
    {
        s->UpdateNormals(false);
        benchmark::DoNotOptimize(s->normals);
    }
    PerTriangle(state, g.triangles);
    s->Release();
}
BENCHMARK(UpdateNormalsShared)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Smoothing by position: corners that are separate vertices meet by their
// positions (within 0.01).
static void UpdateNormalsByPosition(benchmark::State& state)
{
    UseHeadlessDriver();
    const Grid g = MakeGrid(static_cast<int>(state.range(0)));
    Surface* s = MakeSurface(g, true);
    for (auto _ : state)
    {
        s->UpdateNormals(true, 0.01f, 180.0f);
        benchmark::DoNotOptimize(s->normals);
    }
    PerTriangle(state, g.triangles);
    s->Release();
}
BENCHMARK(UpdateNormalsByPosition)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The plain per-vertex sum of face normals over float arrays.
static void PlainUpdateNormals(benchmark::State& state)
{
    const Grid g = MakeGrid(static_cast<int>(state.range(0)));
    const size_t vertices = g.positions.size() / 3;
    // Allocated outside the timed loop, so only the arithmetic is measured.
    std::vector<float> normals(vertices * 3);
    for (auto _ : state)
    {
        // The sums below are added in place, so the last pass's normals must be cleared first.
        std::fill(normals.begin(), normals.end(), 0.0f);
        for (size_t i = 0; i < g.indices.size(); i += 3)
        {
            const float* p0 = &g.positions[3 * g.indices[i]];
            const float* p1 = &g.positions[3 * g.indices[i + 1]];
            const float* p2 = &g.positions[3 * g.indices[i + 2]];
            const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
            const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
            float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
            const float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            // Unit length makes every face count equally, whatever its area. A triangle without
            // area keeps a zero normal and adds nothing, where dividing would spread NaN to its
            // vertices.
            if (l > 0.0f)
                for (float& c : n) c /= l;
            for (int k = 0; k < 3; ++k)
                for (int c = 0; c < 3; ++c) normals[3 * g.indices[i + k] + c] += n[c];
        }
        for (size_t v = 0; v < vertices; ++v)
        {
            float* n = &normals[3 * v];
            const float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            if (l > 0.0f)
                for (int c = 0; c < 3; ++c) n[c] /= l;
        }
        benchmark::DoNotOptimize(normals.data());
    }
    PerTriangle(state, g.triangles);
}
BENCHMARK(PlainUpdateNormals)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Shared body of both weld benchmarks. The tolerance must stay well below 0.1, the grid's spacing,
// or neighbouring vertices could merge and the count check fail.
static void WeldSurface(benchmark::State& state, float tolerance)
{
    UseHeadlessDriver();
    const Grid g = MakeGrid(static_cast<int>(state.range(0)));
    Surface* source = MakeSurface(g, true);
    for (auto _ : state)
    {
        state.PauseTiming();
        // Welding changes the surface, so each pass needs a fresh unwelded copy; the copying is
        // kept off the clock.
        Surface* s = source->Copy();
        state.ResumeTiming();
        s->Weld(tolerance);
        benchmark::DoNotOptimize(s->positions);
        state.PauseTiming();
        // Welding must bring the corners back to the grid's own vertices: 29820 down to 5112 for
        // the smaller size.
        if (s->CountVertices() != static_cast<int>(g.positions.size() / 3)) state.SkipWithError("wrong weld");
        s->Release();
        state.ResumeTiming();
    }
    PerTriangle(state, g.triangles);
    source->Release();
}

static void Weld(benchmark::State& state) { WeldSurface(state, 0.01f); }
BENCHMARK(Weld)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Zero tolerance makes this the counterpart of PlainWeld, which merges equal values only.
static void WeldExact(benchmark::State& state) { WeldSurface(state, 0.0f); }
BENCHMARK(WeldExact)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The plain exact weld: an ordered map from the vertex's values to its new
// number, over float arrays.
static void PlainWeld(benchmark::State& state)
{
    const Grid g = MakeGrid(static_cast<int>(state.range(0)));
    std::vector<std::array<float, 8>> corners;
    // Corners of one grid vertex copy the same floats, so exact comparison is enough to match
    // them.
    for (int v : g.indices)
        corners.push_back({g.positions[3 * v], g.positions[3 * v + 1], g.positions[3 * v + 2], 0, 1, 0,
                           g.texcoords[2 * v], g.texcoords[2 * v + 1]});
    for (auto _ : state)
    {
        // The containers are made anew in each pass, so their allocation is part of the measured
        // time.
        std::map<std::array<float, 8>, int> numbers;
        std::vector<int> indices(corners.size());
        std::vector<std::array<float, 8>> merged;
        for (size_t i = 0; i < corners.size(); ++i)
        {
            // emplace inserts only a tuple not seen before, and the number offered is the place it
            // will take in merged. The first quad's corners a, c, b, b, c, d get 0, 1, 2, 2, 1, 3.
            auto found = numbers.emplace(corners[i], static_cast<int>(merged.size()));
            if (found.second) merged.push_back(corners[i]);
            indices[i] = found.first->second;
        }
        benchmark::DoNotOptimize(indices.data());
        benchmark::DoNotOptimize(merged.data());
    }
    PerTriangle(state, g.triangles);
}
BENCHMARK(PlainWeld)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
