// Frustum culling through a convex hull against plain plane tests on float
// arrays. The hull is a view frustum written into a box hull the way a
// camera does (near corners 0..3 of the bottom/top numbering, far corners
// 4..7), tested against boxes scattered around it. Compare items per second
// of each pair: HullIntersectsAABB over PlainPlanesAABB (the plain test
// rejects a box only when it lies wholly behind one plane, so it answers
// true for some boxes the hull rejects), and HullContainsPoint over
// PlainPlanesPoint.

#include "foundation/math/AABB.h"
#include "foundation/math/Vec3.h"
#include "geometry/ConvexHull.h"
#include "geometry/Face.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

using namespace Quorvane;

namespace
{
    constexpr int Items = 1 << 16;

    float Random(float lo, float hi) { return lo + (hi - lo) * float(std::rand() & 0x7FFF) / 32767.0f; }

    // A frustum looking along +z: near plane at 1 (half size 1), far plane
    // at 100 (half size 100).
    ConvexHull* MakeFrustum()
    {
        ConvexHull* hull = ConvexHull::Box(1, 1, 1);
        const float n = 1.0f, f = 100.0f;
        const Vec3 corners[8] = {Vec3(-n, -n, n), Vec3(n, -n, n), Vec3(f, -f, f), Vec3(-f, -f, f),
                                 Vec3(-n, n, n),  Vec3(n, n, n),  Vec3(f, f, f),  Vec3(-f, f, f)};
        for (int i = 0; i < 8; ++i) hull->SetVertex(i, corners[i]);
        hull->Update();
        return hull;
    }

    std::vector<AABB> MakeBoxes()
    {
        std::srand(7);
        std::vector<AABB> boxes;
        for (int i = 0; i < Items; ++i)
        {
            const Vec3 c(Random(-150, 150), Random(-150, 150), Random(-50, 150));
            const float s = Random(0.5f, 8.0f);
            AABB box(c - Vec3(s), c + Vec3(s));
            box.Update();
            boxes.push_back(box);
        }
        return boxes;
    }

    struct PlainPlanes
    {
        float p[6][4];
    };

    PlainPlanes MakePlanes(ConvexHull* hull)
    {
        PlainPlanes planes;
        for (int i = 0; i < 6; ++i)
        {
            const Plane& q = hull->GetFace(i)->plane;
            planes.p[i][0] = q.x;
            planes.p[i][1] = q.y;
            planes.p[i][2] = q.z;
            planes.p[i][3] = q.d;
        }
        return planes;
    }
}

static void HullIntersectsAABB(benchmark::State& state)
{
    ConvexHull* hull = MakeFrustum();
    const std::vector<AABB> boxes = MakeBoxes();
    int visible = 0;
    for (auto _ : state)
    {
        visible = 0;
        for (const AABB& box : boxes) visible += hull->IntersectsAABB(box) ? 1 : 0;
        benchmark::DoNotOptimize(visible);
    }
    state.counters["visible"] = visible;
    state.SetItemsProcessed(state.iterations() * Items);
    hull->Release();
}
BENCHMARK(HullIntersectsAABB);

static void PlainPlanesAABB(benchmark::State& state)
{
    ConvexHull* hull = MakeFrustum();
    const PlainPlanes planes = MakePlanes(hull);
    hull->Release();
    const std::vector<AABB> source = MakeBoxes();
    std::vector<float> boxes;
    for (const AABB& box : source)
        for (float v : {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z}) boxes.push_back(v);
    int visible = 0;
    for (auto _ : state)
    {
        visible = 0;
        for (int b = 0; b < Items; ++b)
        {
            const float* m = &boxes[6 * b];
            bool outside = false;
            for (int i = 0; i < 6 && !outside; ++i)
            {
                const float* p = planes.p[i];
                // The corner least in front of the plane.
                const float x = p[0] > 0 ? m[0] : m[3];
                const float y = p[1] > 0 ? m[1] : m[4];
                const float z = p[2] > 0 ? m[2] : m[5];
                outside = p[0] * x + p[1] * y + p[2] * z + p[3] > 0;
            }
            visible += outside ? 0 : 1;
        }
        benchmark::DoNotOptimize(visible);
    }
    state.counters["visible"] = visible;
    state.SetItemsProcessed(state.iterations() * Items);
}
BENCHMARK(PlainPlanesAABB);

static void HullContainsPoint(benchmark::State& state)
{
    ConvexHull* hull = MakeFrustum();
    const std::vector<AABB> boxes = MakeBoxes();
    int inside = 0;
    for (auto _ : state)
    {
        inside = 0;
        for (const AABB& box : boxes) inside += hull->ContainsPoint(box.center) ? 1 : 0;
        benchmark::DoNotOptimize(inside);
    }
    state.counters["inside"] = inside;
    state.SetItemsProcessed(state.iterations() * Items);
    hull->Release();
}
BENCHMARK(HullContainsPoint);

static void PlainPlanesPoint(benchmark::State& state)
{
    ConvexHull* hull = MakeFrustum();
    const PlainPlanes planes = MakePlanes(hull);
    hull->Release();
    const std::vector<AABB> source = MakeBoxes();
    std::vector<float> points;
    for (const AABB& box : source)
        for (float v : {box.center.x, box.center.y, box.center.z}) points.push_back(v);
    int inside = 0;
    for (auto _ : state)
    {
        inside = 0;
        for (int b = 0; b < Items; ++b)
        {
            const float* c = &points[3 * b];
            bool in = true;
            for (int i = 0; i < 6 && in; ++i)
                in = planes.p[i][0] * c[0] + planes.p[i][1] * c[1] + planes.p[i][2] * c[2] + planes.p[i][3] <= 0;
            inside += in ? 1 : 0;
        }
        benchmark::DoNotOptimize(inside);
    }
    state.counters["inside"] = inside;
    state.SetItemsProcessed(state.iterations() * Items);
}
BENCHMARK(PlainPlanesPoint);
