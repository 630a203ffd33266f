// World::Clear(true) of 10,000 and 40,000 boxes that share one surface,
// outside a render and from inside a draw hook half-way through one (the
// camera then holds the instances of the boxes drawn so far in one batch).
// Only the clear is timed (manual time); the ratio in_render / outside is
// the cost of clearing from inside a render, which must stay flat as the
// world grows. Headless driver: the gathering is the renderer's, the drawing
// records.

#include "foundation/Hook.h"
#include "geometry/Model.h"
#include "graphics/Buffer.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "scene/Camera.h"
#include "scene/World.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

using namespace Quorvane;

namespace
{
    using Clock = std::chrono::steady_clock;

    HeadlessGraphicsDriver* Driver()
    {
        static auto* driver = [] {
            auto* made = new HeadlessGraphicsDriver();
            Buffer* target = made->CreateBuffer(64, 64, 1, true, 0);
            target->Enable();
            return made;
        }();
        return driver;
    }

    // A world with a camera and count boxes in front of it, all in view,
    // every one an instance of the first.
    World* MakeWorld(int count, void (*hook)(Object*))
    {
        Driver();
        World* world = World::Create();
        Camera* camera = Camera::Create();
        camera->SetRange(0.1f, 1000.0f);
        camera->SetPosition(0.0f, 0.0f, -60.0f);
        Model* first = Model::Box();
        const int side = 200;
        for (int n = 0; n < count; ++n)
        {
            Model* box = n == 0 ? first : static_cast<Model*>(first->Instance(false));
            box->SetPosition(static_cast<float>(n % side) * 0.5f - 50.0f, static_cast<float>(n / side) * 0.5f - 50.0f,
                             static_cast<float>(n % 7));
            box->AddHook(Hook::DrawHook, hook);
        }
        world->UpdateOctree();
        return world;
    }

    World* clearing = nullptr;
    int drawn = 0;
    int clearat = 0;
    double seconds = 0.0;

    void ClearHalfWay(Object*)
    {
        if (!clearing || ++drawn < clearat) return;
        World* world = clearing;
        clearing = nullptr;
        const auto start = Clock::now();
        world->Clear(true);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }

    void BM_ClearOutsideRender(benchmark::State& state)
    {
        const int count = static_cast<int>(state.range(0));
        for (auto _ : state)
        {
            // The same boxes with the same hooks (they do nothing here).
            World* world = MakeWorld(count, &ClearHalfWay);
            const auto start = Clock::now();
            world->Clear(true);
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
            world->Release();
        }
        state.SetItemsProcessed(state.iterations() * count);
    }
    BENCHMARK(BM_ClearOutsideRender)->Arg(10000)->Arg(40000)->UseManualTime()->Unit(benchmark::kMillisecond);

    void BM_ClearInsideDraw(benchmark::State& state)
    {
        const int count = static_cast<int>(state.range(0));
        for (auto _ : state)
        {
            World* world = MakeWorld(count, &ClearHalfWay);
            clearing = world;
            drawn = 0;
            clearat = count / 2;
            seconds = 0.0;
            world->Render();
            if (clearing) state.SkipWithError("the draw hooks did not clear the world");
            state.SetIterationTime(seconds);
            world->Release();
        }
        state.SetItemsProcessed(state.iterations() * count);
    }
    BENCHMARK(BM_ClearInsideDraw)->Arg(10000)->Arg(40000)->UseManualTime()->Unit(benchmark::kMillisecond);
}
