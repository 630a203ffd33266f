// Light linking: 1,000 box models spread over a 400 by 400 unit floor and
// 100 point lights of range 8 that all move every frame.
//
// OctreeLinking: each light's move relinks it through the world's octree
// (Light::UpdateLights, what the engine does).
// BruteForceLinking: the same lights, kept out of the world so that a move
// only unlinks them, are relinked by testing every light's box against
// every model's box.
// Both make the same links (the "links" counter); compare the two times.

#include "geometry/Model.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "scene/PointLight.h"
#include "scene/World.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

using namespace Quorvane;

namespace
{
    constexpr int Models = 1000;
    constexpr int Lights = 100;
    constexpr float Half = 200.0f;

    float Random(float lo, float hi) { return lo + (hi - lo) * float(std::rand() & 0x7FFF) / 32767.0f; }

    struct Scene
    {
        HeadlessGraphicsDriver* driver = nullptr;
        World* world = nullptr;
        std::vector<Model*> models;
        std::vector<PointLight*> lights;
        std::vector<Vec3> places;

        explicit Scene(bool lightsinworld)
        {
            driver = new HeadlessGraphicsDriver();
            world = World::Create();
            std::srand(7);
            for (int n = 0; n < Models; ++n)
            {
                Model* model = Model::Box(1.0f);
                model->SetPosition(Random(-Half, Half), 0.5f, Random(-Half, Half));
                models.push_back(model);
            }
            world->UpdateOctree();
            if (!lightsinworld) World::SetCurrent(nullptr);
            for (int n = 0; n < Lights; ++n)
            {
                PointLight* light = PointLight::Create();
                light->SetRange(8.0f);
                places.push_back(Vec3(Random(-Half, Half), 2.0f, Random(-Half, Half)));
                lights.push_back(light);
            }
            World::SetCurrent(world);
        }

        ~Scene()
        {
            for (PointLight* light : lights) light->Release();
            world->Release();
            delete driver;
        }

        // Every light takes a small step of a fixed walk.
        void Move(int frame)
        {
            for (size_t n = 0; n < lights.size(); ++n)
            {
                Vec3& p = places[n];
                const float step = ((frame + static_cast<int>(n)) % 2 == 0) ? 1.5f : -1.5f;
                p.x += step;
                p.z -= step * 0.5f;
                lights[n]->SetPosition(p.x, p.y, p.z);
            }
        }

        size_t Links() const
        {
            size_t links = 0;
            for (PointLight* light : lights) links += light->litentities.size();
            return links;
        }
    };

    void OctreeLinking(benchmark::State& state)
    {
        Scene scene(true);
        int frame = 0;
        for (auto _ : state) scene.Move(frame++);
        state.counters["links"] = static_cast<double>(scene.Links());
        state.SetItemsProcessed(state.iterations() * Lights);
    }
    BENCHMARK(OctreeLinking)->Unit(benchmark::kMicrosecond);

    void BruteForceLinking(benchmark::State& state)
    {
        Scene scene(false);
        int frame = 0;
        for (auto _ : state)
        {
            scene.Move(frame++);
            for (PointLight* light : scene.lights)
            {
                for (Model* model : scene.models)
                {
                    if (!model->aabb.IntersectsAABB(light->aabb, 0.0f)) continue;
                    model->lights.push_back(light);
                    light->litentities.insert(model);
                    model->lightsunsorted = true;
                }
            }
        }
        state.counters["links"] = static_cast<double>(scene.Links());
        state.SetItemsProcessed(state.iterations() * Lights);
    }
    BENCHMARK(BruteForceLinking)->Unit(benchmark::kMicrosecond);
}
