// The cost of a step in which many bodies start or stop colliding with each
// other: 2,000 boxes dropped into a walled pit and piled (about 15,600 pairs
// in Bullet's pair cache), still awake, stepped by World::Update one step a
// frame. Each timed frame follows the changes it builds:
//   - Types/N: N boxes change their collision type, props becoming debris
//     (which collide with props and the pit but not with each other) or
//     back;
//   - Hidden/1000 and Shown/1000: 1,000 boxes are hidden, or shown again;
//   - Plain: no change.
// Between timed frames an untimed frame undoes the change (or, for Plain,
// runs as it is), so every timed frame makes the same kind of change to a
// pile in the same state. The pile is built once per benchmark, with the
// same boxes in the same places.
//
// Compare each "CPU" with Plain's: the change's own cost is the
// difference. Counters: "pairs" in the cache and boxes "awake" when the
// timed frames begin.

#include "foundation/Time.h"
#include "graphics/GraphicsDriver.h"
#include "physics/Collision.h"
#include "physics/PhysicsDriver.h"
#include "physics/Shape.h"
#include "physics/Simulation.h"
#include "physics/bullet/BulletPhysicsDriver.h"
#include "physics/bullet/BulletSimulation.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace Quorvane;

namespace
{
    constexpr int Boxes = 2000;
    // Frames that pile the boxes before the timed ones.
    constexpr int PileFrames = 150;
    constexpr int TimedFrames = 12;

    void Ready()
    {
        static const bool ready = [] {
            GraphicsDriver::SetCreator(nullptr);
            PhysicsDriver::SetCurrent(BulletPhysicsDriver::Create());
            return true;
        }();
        (void)ready;
    }

    struct Pile
    {
        World* world = nullptr;
        std::vector<Pivot*> boxes;

        Pile()
        {
            // Every pile starts from the same game time: a world's first
            // frame steps through all the time before it.
            Time::Reset();
            world = World::Create();
            // A pit 14 units square with walls 30 high.
            auto wall = [](float x, float y, float z, float w, float h, float d) {
                Pivot* pivot = Pivot::Create();
                Shape* slab = Shape::Box(0, 0, 0, 0, 0, 0, w, h, d);
                pivot->SetShape(slab);
                slab->Release();
                pivot->SetPosition(x, y, z);
                pivot->SetCollisionType(Collision::Scene);
            };
            wall(0, -0.5f, 0, 16, 1, 16);
            wall(-7.5f, 15, 0, 1, 30, 16);
            wall(7.5f, 15, 0, 1, 30, 16);
            wall(0, 15, -7.5f, 16, 30, 1);
            wall(0, 15, 7.5f, 16, 30, 1);
            std::mt19937 random(78);
            std::uniform_real_distribution<float> turn(0.0f, 360.0f);
            Shape* cube = Shape::Box();
            for (int n = 0; n < Boxes; ++n)
            {
                Pivot* box = Pivot::Create();
                box->SetShape(cube);
                box->SetPosition(-5.4f + 1.2f * static_cast<float>(n % 10), 1.0f + 1.2f * static_cast<float>(n / 100),
                                 -5.4f + 1.2f * static_cast<float>((n / 10) % 10));
                box->SetRotation(turn(random), turn(random), turn(random));
                box->SetMass(1);
                boxes.push_back(box);
            }
            cube->Release();
            for (int frame = 0; frame < PileFrames; ++frame) Frame();
        }

        ~Pile() { world->Release(); }

        void Frame()
        {
            Time::Step();
            world->Update();
        }

        int Pairs()
        {
            auto* simulation = static_cast<BulletSimulation*>(world->simulation);
            return simulation->GetLibraryWorld()->getBroadphase()->getOverlappingPairCache()->getNumOverlappingPairs();
        }

        int Awake()
        {
            int awake = 0;
            for (Pivot* box : boxes) awake += box->body && box->body->GetAwake() ? 1 : 0;
            return awake;
        }
    };

    // Every timed frame follows change(true); every untimed one change(false).
    template <typename Change>
    void Run(benchmark::State& state, Change change)
    {
        Ready();
        Pile pile;
        state.counters["pairs"] = pile.Pairs();
        state.counters["awake"] = pile.Awake();
        for (auto _ : state)
        {
            state.PauseTiming();
            change(pile, false);
            pile.Frame();
            state.ResumeTiming();
            change(pile, true);
            pile.Frame();
        }
    }

    void Plain(benchmark::State& state)
    {
        Run(state, [](Pile&, bool) {});
    }

    void Types(benchmark::State& state)
    {
        const int count = static_cast<int>(state.range(0));
        Run(state, [count](Pile& pile, bool timed) {
            // Every other box from the first, so that changed boxes lie among
            // unchanged ones.
            for (int n = 0; n < count; ++n)
                pile.boxes[static_cast<size_t>(2 * n % Boxes)]->SetCollisionType(timed ? Collision::Debris
                                                                                       : Collision::Prop);
        });
    }

    template <bool Hiding>
    void Visibility(benchmark::State& state)
    {
        Run(state, [](Pile& pile, bool timed) {
            const bool hide = timed == Hiding;
            for (int n = 0; n < 1000; ++n)
            {
                Pivot* box = pile.boxes[static_cast<size_t>(2 * n)];
                if (hide)
                    box->Hide();
                else
                    box->Show();
            }
        });
    }
}

BENCHMARK(Plain)->Iterations(TimedFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(Types)->Arg(20)->Arg(200)->Arg(1000)->Iterations(TimedFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(Visibility<true>)->Name("Hidden/1000")->Iterations(TimedFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(Visibility<false>)->Name("Shown/1000")->Iterations(TimedFrames)->Unit(benchmark::kMillisecond);
