// Making models of primitives with many sides (a cone of 4,096 and 65,536
// sides, a cylinder of 16,384): their caps are fans of long thin triangles.
// Making one builds its surface and nothing else; the "FirstPick" items (the
// two smaller ones) add the first pick against the surface, which builds its
// picking shape (a triangle mesh of the physics driver), and a second pick
// that reuses it.

#include "geometry/Model.h"
#include "geometry/Surface.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "physics/PhysicsDriver.h"
#include "physics/bullet/BulletPhysicsDriver.h"
#include "scene/PickInfo.h"
#include "scene/World.h"

#include <benchmark/benchmark.h>

using namespace Quorvane;

namespace
{
    void Ready()
    {
        static const bool ready = [] {
            new HeadlessGraphicsDriver;
            PhysicsDriver::SetCurrent(BulletPhysicsDriver::Create());
            World::Create();
            return true;
        }();
        (void)ready;
    }

    enum Kind { Cone, Cylinder };

    Model* Make(Kind kind, int sides)
    {
        return kind == Cone ? Model::Cone(sides) : Model::Cylinder(sides);
    }

    void Create(benchmark::State& state, Kind kind)
    {
        Ready();
        const int sides = static_cast<int>(state.range(0));
        for (auto _ : state)
        {
            Model* model = Make(kind, sides);
            benchmark::DoNotOptimize(model);
            state.PauseTiming();
            if (model) model->Free();
            state.ResumeTiming();
        }
    }

    void FirstPick(benchmark::State& state, Kind kind)
    {
        Ready();
        const int sides = static_cast<int>(state.range(0));
        bool hit = false;
        for (auto _ : state)
        {
            Model* model = Make(kind, sides);
            Surface* surface = model ? model->GetSurface(0) : nullptr;
            PickInfo first, second;
            hit = surface && surface->Pick(Vec3(0.2f, 5, 0.1f), Vec3(0.2f, -5, 0.1f), first, 0.0f, true) &&
                  surface->Pick(Vec3(-0.1f, 5, 0.3f), Vec3(-0.1f, -5, 0.3f), second, 0.0f, true);
            state.PauseTiming();
            if (model) model->Free();
            state.ResumeTiming();
        }
        state.counters["hit"] = hit ? 1 : 0;
    }

    BENCHMARK_CAPTURE(Create, Cone, Cone)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond)->Iterations(1);
    BENCHMARK_CAPTURE(Create, Cylinder, Cylinder)->Arg(16384)->Unit(benchmark::kMillisecond)->Iterations(1);
    BENCHMARK_CAPTURE(FirstPick, Cone, Cone)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(1);
    BENCHMARK_CAPTURE(FirstPick, Cylinder, Cylinder)->Arg(16384)->Unit(benchmark::kMillisecond)->Iterations(1);
}
