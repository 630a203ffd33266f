// One frame of 10,000 living particles: the emitter's step (motion, colour,
// alpha, ageing, bounds) and the rewrite of every quad (facing, corners,
// colour, texture coordinates) into its surface, against the plainest loop
// doing the same motion, colour lerp and four-corner write into float arrays.
// BM_EmitterDraw runs the whole draw of a frame as a camera's sorted pass
// makes it (the step, the quads and the surface's one draw, recorded by the
// display-less driver).

#include "geometry/Emitter.h"
#include "geometry/Surface.h"
#include "graphics/headless/HeadlessBatch.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "scene/Camera.h"
#include "scene/World.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <unistd.h>
#include <vector>

using namespace Quorvane;

namespace
{
    constexpr int Count = 10000;

    // Every particle released at once and alive for the whole run.
    Emitter* LiveEmitter()
    {
        // The default particle material loads from the engine's assets.
        if (chdir(QUORVANE_ASSETS_DIR) != 0) return nullptr;
        std::srand(1);
        Emitter* emitter = Emitter::Create(Count);
        emitter->SetDuration(100000000);
        emitter->SetVelocity(1, 1, 1, 1);
        emitter->SetAcceleration(0, -1, 0);
        emitter->SetParticleColor(1, 0, 0, 1, 0);
        emitter->SetParticleColor(0, 0, 1, 1, 1);
        emitter->SetInterval(0.0f);
        emitter->Update();
        return emitter;
    }

    void BM_EmitterFrame(benchmark::State& state)
    {
        static auto* driver = new HeadlessGraphicsDriver();
        (void)driver;
        World* world = World::Create();
        Emitter* emitter = LiveEmitter();
        if (!emitter)
        {
            state.SkipWithError("no assets folder");
            return;
        }
        const Vec3 eye(0.0f, 0.0f, -10.0f);
        for (auto _ : state)
        {
            emitter->Update();
            emitter->UpdateQuads(eye);
        }
        if (emitter->aliveCount != Count) state.SkipWithError("particles are not all alive");
        state.SetItemsProcessed(state.iterations() * Count);
        emitter->Release();
        world->Release();
    }
    BENCHMARK(BM_EmitterFrame)->Unit(benchmark::kMicrosecond);

    void BM_EmitterDraw(benchmark::State& state)
    {
        static auto* driver = new HeadlessGraphicsDriver();
        (void)driver;
        World* world = World::Create();
        Camera* camera = Camera::Create();
        camera->SetPosition(0.0f, 0.0f, -10.0f);
        Emitter* emitter = LiveEmitter();
        if (!emitter)
        {
            state.SkipWithError("no assets folder");
            return;
        }
        auto* batch = dynamic_cast<HeadlessBatch*>(emitter->surface->batch);
        for (auto _ : state)
        {
            // A new frame of the camera: one step per draw.
            ++camera->frame;
            emitter->Draw(camera, false, true);
            batch->draws.clear();
        }
        if (emitter->aliveCount != Count) state.SkipWithError("particles are not all alive");
        state.SetItemsProcessed(state.iterations() * Count);
        emitter->Release();
        camera->Release();
        world->Release();
    }
    BENCHMARK(BM_EmitterDraw)->Unit(benchmark::kMicrosecond);

    void BM_PlainParticleLoop(benchmark::State& state)
    {
        std::srand(1);
        std::vector<float> pos(3 * Count), vel(3 * Count), col(4 * Count), age(Count, 16.0f);
        std::vector<float> corners(12 * Count), colours(16 * Count);
        for (float& v : vel) v = static_cast<float>(std::rand() & 0x7FFF) / 32767.0f - 0.5f;
        const float start[3] = {1, 0, 0}, end[3] = {0, 0, 1}, life = 3000.0f, w = 0.1f;
        for (auto _ : state)
        {
            for (int p = 0; p < Count; ++p)
            {
                float* x = &pos[3 * p];
                float* v = &vel[3 * p];
                v[1] -= 1.0f / 60.0f;
                for (int a = 0; a < 3; ++a) x[a] += v[a] / 60.0f;
                const float t = std::fmod(age[p], life) / life;
                float* c = &col[4 * p];
                for (int a = 0; a < 3; ++a) c[a] = start[a] + (end[a] - start[a]) * t;
                c[3] = t < 0.5f ? 2.0f * t : 2.0f - 2.0f * t;
                age[p] += 1000.0f / 60.0f;
                static const float signs[4][2] = {{1, 1}, {1, -1}, {-1, -1}, {-1, 1}};
                for (int k = 0; k < 4; ++k)
                {
                    float* q = &corners[12 * p + 3 * k];
                    q[0] = x[0] + signs[k][0] * w;
                    q[1] = x[1] + signs[k][1] * w;
                    q[2] = x[2];
                    for (int a = 0; a < 4; ++a) colours[16 * p + 4 * k + a] = c[a];
                }
            }
            benchmark::DoNotOptimize(corners.data());
            benchmark::DoNotOptimize(colours.data());
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(state.iterations() * Count);
    }
    BENCHMARK(BM_PlainParticleLoop)->Unit(benchmark::kMicrosecond);
}
