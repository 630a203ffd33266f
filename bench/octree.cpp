// The world's octree against plain loops over every entity.
//
// Gather: the entities a camera-like view sees (a 90 degree frustum with far
// range 150 or 400, looking along +z from (0, 0, -300)): the octree's
// visible traversal with the engine's own entity test (frustum, then the
// view-range rule) against a loop testing every entity's box against the
// frustum's six planes and the same view-range rule. Compare OctreeGather/N
// with BruteForceGather/N; GatherRatio runs both in alternating blocks and
// reports the octree's time over the loop's as "x_loop".
//
// Pick: closest picks along random 200-unit segments, World::Pick against a
// loop that tests every entity's box against the segment and picks the
// entities it meets. Compare OctreePick/N with BruteForcePick/N.
//
// UpdateOctree: the time to re-place each moved root entity (items per
// second = entities placed), for small moves that mostly stay in their
// node and for jumps to a random place.

#include "geometry/ConvexHull.h"
#include "geometry/Face.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "scene/OctreeNode.h"
#include "scene/OctreeView.h"
#include "scene/PickInfo.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace Quorvane;

namespace
{
    float Random(float lo, float hi) { return lo + (hi - lo) * float(std::rand() & 0x7FFF) / 32767.0f; }

    // A pivot that counts as drawable, with a pick sphere of radius 1.
    class Thing : public Pivot
    {
    public:
        static Thing* Create() { return new Thing(); }

    protected:
        Thing()
        {
            renderable = true;
            AdjustRenderableCount(1);
            SetPickMode(Entity::SpherePick);
            SetPickRadius(1.0f);
        }
    };

    struct Scene
    {
        World* world = nullptr;
        std::vector<Entity*> entities;

        explicit Scene(int count)
        {
            std::srand(11);
            // Entities bind the current graphics driver: a headless one, made
            // once and kept.
            static HeadlessGraphicsDriver* driver = new HeadlessGraphicsDriver();
            (void)driver;
            world = World::Create();
            for (int i = 0; i < count; ++i)
            {
                Thing* thing = Thing::Create();
                thing->SetPosition(Random(-500, 500), Random(-500, 500), Random(-500, 500));
                entities.push_back(thing);
            }
            world->UpdateOctree();
        }

        ~Scene()
        {
            world->Release();
            World::SetCurrent(nullptr);
        }
    };

    // 90 degrees wide, looking along +z from (0, 0, -300).
    ConvexHull* MakeFrustum(float f)
    {
        ConvexHull* hull = ConvexHull::Box(1, 1, 1);
        const float eye = -300.0f, n = 1.0f;
        const Vec3 corners[8] = {Vec3(-n, -n, eye + n), Vec3(n, -n, eye + n), Vec3(f, -f, eye + f),
                                 Vec3(-f, -f, eye + f), Vec3(-n, n, eye + n), Vec3(n, n, eye + n),
                                 Vec3(f, f, eye + f),   Vec3(-f, f, eye + f)};
        for (int i = 0; i < 8; ++i) hull->SetVertex(i, corners[i]);
        hull->Update();
        return hull;
    }

    struct Planes
    {
        float p[6][4];

        explicit Planes(ConvexHull* hull)
        {
            for (int i = 0; i < 6; ++i)
            {
                const Plane& q = hull->GetFace(i)->plane;
                p[i][0] = q.x;
                p[i][1] = q.y;
                p[i][2] = q.z;
                p[i][3] = q.d;
            }
        }

        // The box lies wholly in front of some plane.
        bool Outside(const AABB& box) const
        {
            for (int i = 0; i < 6; ++i)
            {
                const float* q = p[i];
                const float x = q[0] > 0 ? box.min.x : box.max.x;
                const float y = q[1] > 0 ? box.min.y : box.max.y;
                const float z = q[2] > 0 ? box.min.z : box.max.z;
                if (q[0] * x + q[1] * y + q[2] * z + q[3] > 0) return true;
            }
            return false;
        }
    };

    // The plain loop's test: the box against the six planes, then the
    // view-range rule of an entity of the default range.
    bool LoopCulls(const Planes& planes, const AABB& box, const Vec3& eye, float far)
    {
        if (planes.Outside(box)) return true;
        return eye.DistanceToPoint(box.center) > far + box.radius;
    }

    void Collect(Camera*, Entity* entity, void* extra) { static_cast<std::vector<Entity*>*>(extra)->push_back(entity); }

    std::vector<std::pair<Vec3, Vec3>> MakeSegments()
    {
        std::srand(5);
        std::vector<std::pair<Vec3, Vec3>> segments;
        for (int i = 0; i < 64; ++i)
        {
            const Vec3 a(Random(-450, 450), Random(-450, 450), Random(-450, 450));
            const Vec3 d = Vec3(Random(-1, 1), Random(-1, 1), Random(-1, 1)).Normalize();
            segments.emplace_back(a, a + d * 200.0f);
        }
        return segments;
    }
}

static void OctreeGather(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    std::unique_ptr<ConvexHull, void (*)(ConvexHull*)> hull(MakeFrustum(float(state.range(1))), [](ConvexHull* h) { h->Release(); });
    std::vector<Entity*> found;
    int nodes = 0, tests = 0;
    for (auto _ : state)
    {
        found.clear();
        OctreeView view(hull.get(), Vec3(0, 0, -300), float(state.range(1)));
        scene.world->ForEachVisibleEntityDo(view, Collect, &found);
        nodes = view.nodesvisited;
        tests = view.culltests;
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["found"] = double(found.size());
    state.counters["nodes"] = nodes;
    state.counters["tests"] = tests;
    state.counters["octree_nodes"] = scene.world->octree->CountNodes();
}
BENCHMARK(OctreeGather)->ArgsProduct({{10000, 100000}, {150, 400}})->ArgNames({"pivots", "far"})->Unit(benchmark::kMicrosecond);

static void BruteForceGather(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    std::unique_ptr<ConvexHull, void (*)(ConvexHull*)> hull(MakeFrustum(float(state.range(1))), [](ConvexHull* h) { h->Release(); });
    const Planes planes(hull.get());
    const float far = float(state.range(1));
    std::vector<Entity*> found;
    for (auto _ : state)
    {
        found.clear();
        for (Entity* entity : scene.entities)
            if (!LoopCulls(planes, entity->recursiveaabb, Vec3(0, 0, -300), far)) found.push_back(entity);
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["found"] = double(found.size());
}
BENCHMARK(BruteForceGather)->ArgsProduct({{10000, 100000}, {150, 400}})->ArgNames({"pivots", "far"})->Unit(benchmark::kMicrosecond);

// Both in alternating blocks of 20 gathers, so that load from other programs
// falls on both alike; x_loop is the octree's time over the loop's.
static void GatherRatio(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    Scene scene(int(state.range(0)));
    std::unique_ptr<ConvexHull, void (*)(ConvexHull*)> hull(MakeFrustum(float(state.range(1))), [](ConvexHull* h) { h->Release(); });
    const Planes planes(hull.get());
    const float far = float(state.range(1));
    std::vector<Entity*> found;
    double octree = 0.0, loop = 0.0;
    for (auto _ : state)
    {
        Clock::time_point start = Clock::now();
        for (int n = 0; n < 20; ++n)
        {
            found.clear();
            OctreeView view(hull.get(), Vec3(0, 0, -300), far);
            scene.world->ForEachVisibleEntityDo(view, Collect, &found);
            benchmark::DoNotOptimize(found.data());
        }
        Clock::time_point middle = Clock::now();
        for (int n = 0; n < 20; ++n)
        {
            found.clear();
            for (Entity* entity : scene.entities)
                if (!LoopCulls(planes, entity->recursiveaabb, Vec3(0, 0, -300), far)) found.push_back(entity);
            benchmark::DoNotOptimize(found.data());
        }
        Clock::time_point end = Clock::now();
        octree += std::chrono::duration<double>(middle - start).count();
        loop += std::chrono::duration<double>(end - middle).count();
    }
    state.counters["x_loop"] = loop > 0.0 ? octree / loop : 0.0;
}
BENCHMARK(GatherRatio)->ArgsProduct({{10000, 100000}, {150, 400}})->ArgNames({"pivots", "far"})->Unit(benchmark::kMillisecond)->MinTime(1.0);

static void OctreePick(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    const auto segments = MakeSegments();
    int hits = 0;
    for (auto _ : state)
    {
        hits = 0;
        for (const auto& segment : segments)
        {
            PickInfo pick;
            hits += scene.world->Pick(segment.first, segment.second, pick, 0.0f, true) ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = hits;
    state.SetItemsProcessed(state.iterations() * int64_t(segments.size()));
}
BENCHMARK(OctreePick)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

static void BruteForcePick(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    const auto segments = MakeSegments();
    int hits = 0;
    for (auto _ : state)
    {
        hits = 0;
        for (const auto& segment : segments)
        {
            PickInfo pick;
            Vec3 end = segment.second;
            bool hit = false;
            for (Entity* entity : scene.entities)
            {
                if (!entity->recursiveaabb.IntersectsLine(segment.first, end, 0.0f)) continue;
                if (entity->Pick(segment.first, end, pick, 0.0f, true, true, 0))
                {
                    hit = true;
                    end = pick.position;
                }
            }
            hits += hit ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = hits;
    state.SetItemsProcessed(state.iterations() * int64_t(segments.size()));
}
BENCHMARK(BruteForcePick)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Moves a batch of entities (untimed), then places them (timed).
static void UpdateOctreeMoved(benchmark::State& state)
{
    const bool jump = state.range(0) != 0;
    Scene scene(100000);
    const int batch = 1000;
    size_t next = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int i = 0; i < batch; ++i)
        {
            Entity* entity = scene.entities[next++ % scene.entities.size()];
            if (jump)
                entity->SetPosition(Random(-500, 500), Random(-500, 500), Random(-500, 500));
            else
            {
                const Vec3 p = entity->GetPosition();
                entity->SetPosition(p.x + Random(-0.5f, 0.5f), p.y + Random(-0.5f, 0.5f), p.z + Random(-0.5f, 0.5f));
            }
        }
        state.ResumeTiming();
        scene.world->UpdateOctree();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(UpdateOctreeMoved)->Arg(0)->Arg(1)->ArgName("jump");
