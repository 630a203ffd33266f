// Entities against the plainest code doing the same work: a struct holding a
// local and a global Mat4 and a parent pointer.
//
// EntityBytes reports the memory one pivot takes (object and heap blocks,
// from the allocator's statistics) as bytes_per_pivot, and the size of the
// largest parts of the record. The timed pairs (compare their times):
//   EntityCreateRelease / PlainCreateRelease: 100,000 nodes made as
//     root-child-grandchild chains, then released root by root;
//   EntityMove / PlainMove: every node of those chains placed with a global
//     position (the children follow their parents each time).
// WorldUpdateHooks is one World::Update over 100,000 root pivots that each
// carry an empty C++ update hook: the world's update walk and its calls into
// the hooks, items_per_second per entity. Instructions per entity, which
// repeat exactly from run to run:
//   valgrind --tool=callgrind --toggle-collect='*MeasuredUpdate*' bench_entity
//     --benchmark_filter=WorldUpdateHooks --benchmark_min_time=0.01
// (one line) then the collected count over (iterations x 100,000).

#include "foundation/Hook.h"
#include "foundation/math/AABB.h"
#include "foundation/math/Mat4.h"
#include "foundation/math/Plane.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <vector>

using namespace Quorvane;

namespace
{
    constexpr int Nodes = 100000;
    constexpr int Depth = 3;

    // One headless driver and one world for the whole program.
    void EnsureWorld()
    {
        static bool ready = false;
        if (ready) return;
        new HeadlessGraphicsDriver();
        World::Create();
        ready = true;
    }

    // Chains root-child-grandchild; every node in creation order.
    std::vector<Pivot*> MakePivots()
    {
        std::vector<Pivot*> pivots;
        pivots.reserve(Nodes);
        for (int n = 0; n < Nodes; ++n)
            pivots.push_back(Pivot::Create(n % Depth == 0 ? nullptr : pivots.back()));
        return pivots;
    }

    void ReleasePivots(std::vector<Pivot*>& pivots)
    {
        for (int n = 0; n < Nodes; n += Depth) pivots[n]->Release();
        pivots.clear();
        // The octree placements the moves queued are taken, as a render would.
        World::GetCurrent()->UpdateOctree();
    }

    struct PlainNode
    {
        Mat4 local;
        Mat4 global;
        PlainNode* parent = nullptr;
        PlainNode* child = nullptr;
    };

    std::vector<PlainNode*> MakePlain()
    {
        std::vector<PlainNode*> nodes;
        nodes.reserve(Nodes);
        for (int n = 0; n < Nodes; ++n)
        {
            PlainNode* node = new PlainNode();
            if (n % Depth != 0)
            {
                node->parent = nodes.back();
                node->parent->child = node;
                node->global = node->parent->global;
            }
            nodes.push_back(node);
        }
        return nodes;
    }

    void ReleasePlain(std::vector<PlainNode*>& nodes)
    {
        for (int n = 0; n < Nodes; n += Depth)
        {
            PlainNode* node = nodes[n];
            while (node)
            {
                PlainNode* child = node->child;
                delete node;
                node = child;
            }
        }
        nodes.clear();
    }

    void PlainSetGlobalPosition(PlainNode* node, const Vec3& p)
    {
        Vec3 local = node->parent ? node->parent->global.Inverse() * p : p;
        node->local.t = Vec4(local, 1.0f);
        for (PlainNode* n = node; n; n = n->child)
        {
            if (n->parent)
                MultiplyAffine(n->parent->global, n->local, n->global);
            else
                n->global = n->local;
        }
    }

    Vec3 Place(int n) { return Vec3(float(n % 100), float(n % 7), float(n % 13)); }
}

static void EntityBytes(benchmark::State& state)
{
    EnsureWorld();
    double bytes = 0.0;
    for (auto _ : state)
    {
        size_t before = mallinfo2().uordblks;
        std::vector<Pivot*> pivots;
        pivots.reserve(Nodes);
        size_t reserved = mallinfo2().uordblks - before;
        for (int n = 0; n < Nodes; ++n) pivots.push_back(Pivot::Create());
        bytes = double(mallinfo2().uordblks - before - reserved) / Nodes;
        for (Pivot* pivot : pivots) pivot->Release();
        World::GetCurrent()->UpdateOctree();
    }
    state.counters["bytes_per_pivot"] = bytes;
    state.counters["sizeof_Pivot"] = double(sizeof(Pivot));
    state.counters["sizeof_Mat4"] = double(sizeof(Mat4));
    state.counters["sizeof_AABB"] = double(sizeof(AABB));
    state.counters["sizeof_Plane"] = double(sizeof(Plane));
    state.counters["sizeof_Vec4"] = double(sizeof(Vec4));
    state.counters["sizeof_PlainNode"] = double(sizeof(PlainNode));
}
BENCHMARK(EntityBytes)->Iterations(1)->Unit(benchmark::kMillisecond);

static void EntityCreateRelease(benchmark::State& state)
{
    EnsureWorld();
    for (auto _ : state)
    {
        std::vector<Pivot*> pivots = MakePivots();
        ReleasePivots(pivots);
    }
    state.SetItemsProcessed(state.iterations() * Nodes);
}
BENCHMARK(EntityCreateRelease)->Unit(benchmark::kMillisecond);

static void PlainCreateRelease(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::vector<PlainNode*> nodes = MakePlain();
        benchmark::DoNotOptimize(nodes.data());
        ReleasePlain(nodes);
    }
    state.SetItemsProcessed(state.iterations() * Nodes);
}
BENCHMARK(PlainCreateRelease)->Unit(benchmark::kMillisecond);

static void EntityMove(benchmark::State& state)
{
    EnsureWorld();
    std::vector<Pivot*> pivots = MakePivots();
    for (auto _ : state)
    {
        for (int n = 0; n < Nodes; ++n) pivots[n]->SetPosition(Place(n), true);
        // The octree queue the moves filled is emptied as each render does.
        World::GetCurrent()->UpdateOctree();
    }
    state.SetItemsProcessed(state.iterations() * Nodes);
    ReleasePivots(pivots);
}
BENCHMARK(EntityMove)->Unit(benchmark::kMillisecond);

static void PlainMove(benchmark::State& state)
{
    std::vector<PlainNode*> nodes = MakePlain();
    for (auto _ : state)
    {
        for (int n = 0; n < Nodes; ++n) PlainSetGlobalPosition(nodes[n], Place(n));
        benchmark::DoNotOptimize(nodes.data());
    }
    state.SetItemsProcessed(state.iterations() * Nodes);
    ReleasePlain(nodes);
}
BENCHMARK(PlainMove)->Unit(benchmark::kMillisecond);

namespace
{
    void EmptyUpdateHook(Object*) {}

    // The measured update, kept out of line for callgrind's
    // --toggle-collect.
    __attribute__((noinline)) void MeasuredUpdate(World* world) { world->Update(); }
}

static void WorldUpdateHooks(benchmark::State& state)
{
    EnsureWorld();
    World* world = World::GetCurrent();
    std::vector<Pivot*> pivots;
    pivots.reserve(Nodes);
    for (int n = 0; n < Nodes; ++n)
    {
        Pivot* pivot = Pivot::Create();
        pivot->AddHook(Hook::UpdateHook, EmptyUpdateHook);
        pivots.push_back(pivot);
    }
    world->UpdateOctree();
    // The first update steps the simulation and takes the pivots off the
    // update-physics list; the walk is measured from the second on.
    world->Update();
    for (auto _ : state) MeasuredUpdate(world);
    state.SetItemsProcessed(state.iterations() * Nodes);
    for (Pivot* pivot : pivots) pivot->Release();
    world->UpdateOctree();
}
BENCHMARK(WorldUpdateHooks)->Unit(benchmark::kMillisecond);
