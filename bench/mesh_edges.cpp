// Bodies on triangle meshes beside edges that three or more triangles
// share, and on levels of many separate surfaces: the engine's world against
// the same scene written directly on Bullet (one dynamics world, the same
// mesh and box, gravity and step), both in the same run. A unit box is
// dropped from just above the floor and lands over the edge; the first 60
// steps are timed (the box lands and rests, still awake).
//
//   - Fin/N/1: a grid of about N triangles (cells of one unit, at y = 0),
//     and one triangle hanging under the floor from the diagonal of the cell
//     under the box (that edge is shared by three triangles).
//   - Pages/N/2000: 2,000 such triangles hanging from that one edge, fanned
//     round it (a book's pages).
//   - Diagonal/N/1: the edge shared by three runs along the whole grid's
//     diagonal: two long slivers lie on the grid along it, and a long
//     triangle hangs from it.
//   - Tiles/N: a level whose every cell is a surface of its own (tiles
//     0.001 apart), under a box 10 wide.
//
// Compare each Engine row's CPU time with its Bullet rows' (Bullet as it
// comes, and "Clipped": with the engine's face clipping; both with the
// engine's continuous collision settings on the box); each runs 60 steps.

#include "foundation/Time.h"
#include "graphics/GraphicsDriver.h"
#include "physics/PhysicsDriver.h"
#include "physics/Shape.h"
#include "physics/Simulation.h"
#include "physics/bullet/BulletContinuousCollision.h"
#include "physics/bullet/BulletPhysicsDriver.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include "PhysicsBench.h"

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace Quorvane;

namespace
{
    constexpr int Steps = 60;

    enum Scene { Fin, Pages, Diagonal, Tiles };

    struct Level
    {
        std::vector<float> vertices;
        std::vector<int> indices;
        // Where the box starts, and its half size.
        btVector3 start{0, 0, 0};
        float half = 0.5f;

        int Vertex(float x, float y, float z)
        {
            vertices.insert(vertices.end(), {x, y, z});
            return static_cast<int>(vertices.size() / 3) - 1;
        }
    };

    // A grid of cells x cells squares of one unit about the origin at y = 0,
    // each two triangles facing up split along the diagonal from (x + 1, z)
    // to (x, z + 1).
    void Grid(Level& level, int cells)
    {
        const float start = -cells / 2.0f;
        for (int z = 0; z <= cells; ++z)
            for (int x = 0; x <= cells; ++x) level.Vertex(start + x, 0, start + z);
        for (int z = 0; z < cells; ++z)
            for (int x = 0; x < cells; ++x)
            {
                const int a = z * (cells + 1) + x, b = a + 1, c = a + cells + 1, d = c + 1;
                level.indices.insert(level.indices.end(), {a, c, b, b, c, d});
            }
    }

    Level Make(Scene scene, int triangles, int pages)
    {
        Level level;
        if (scene == Tiles)
        {
            // Cells of two triangles, each with corners of its own, 0.001
            // apart from the next.
            const int cells = static_cast<int>(std::sqrt(triangles / 2.0));
            const float start = -cells / 2.0f, gap = 0.0005f;
            for (int z = 0; z < cells; ++z)
                for (int x = 0; x < cells; ++x)
                {
                    const float x0 = start + x + gap, x1 = start + x + 1 - gap;
                    const float z0 = start + z + gap, z1 = start + z + 1 - gap;
                    const int a = level.Vertex(x0, 0, z0), b = level.Vertex(x1, 0, z0);
                    const int c = level.Vertex(x0, 0, z1), d = level.Vertex(x1, 0, z1);
                    level.indices.insert(level.indices.end(), {a, c, b, b, c, d});
                }
            level.half = 5;
            level.start = btVector3(0.3f, 5.05f, 0.2f);
            return level;
        }
        const int cells = static_cast<int>(std::sqrt(triangles / 2.0)) & ~1;
        Grid(level, cells);
        if (scene == Diagonal)
        {
            // Slivers along the diagonal from (-h, h) to (h, -h) each side,
            // and a long triangle hanging under it.
            const float h = cells / 2.0f, thin = 0.01f;
            const int a = level.Vertex(-h, 0, h), b = level.Vertex(h, 0, -h);
            const int left = level.Vertex(-h, 0, h - thin), right = level.Vertex(h, 0, -h + thin);
            const int under = level.Vertex(0, -1, 0);
            level.indices.insert(level.indices.end(), {a, b, left, a, right, b, a, b, under});
            level.start = btVector3(0.1f, 0.55f, 0.05f);
            return level;
        }
        // The middle cell's diagonal, from (1, 0) to (0, 1) of it.
        const int middle = cells / 2 * (cells + 1) + cells / 2;
        const int b = middle + 1, c = middle + cells + 1;
        const float* pb = &level.vertices[3 * static_cast<size_t>(b)];
        const float* pc = &level.vertices[3 * static_cast<size_t>(c)];
        const float mx = (pb[0] + pc[0]) / 2, mz = (pb[2] + pc[2]) / 2;
        for (int page = 0; page < pages; ++page)
        {
            // Fanned under the floor, across the diagonal.
            const float angle = 0.2f + 2.7f * (page + 0.5f) / pages;
            const float out = std::cos(angle) * 0.7071f;
            const int tip = level.Vertex(mx + out, -std::sin(angle), mz + out);
            level.indices.insert(level.indices.end(), {b, c, tip});
        }
        level.start = btVector3(mx + 0.1f, 0.55f, mz - 0.05f);
        return level;
    }

    using Bench::clockvalue;
    using Bench::Ready;


    void Engine(benchmark::State& state, Scene scene)
    {
        Ready();
        const Level level = Make(scene, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
        for (auto _ : state)
        {
            state.PauseTiming();
            World* world = World::Create();
            Pivot* floor = Pivot::Create();
            Shape* mesh = PhysicsDriver::GetCurrent()->CreateShape();
            mesh->AddPolyMesh(level.vertices.data(), static_cast<int>(level.vertices.size() / 3),
                              level.indices.data(), static_cast<int>(level.indices.size() / 3));
            floor->SetShape(mesh);
            const float size = 2 * level.half;
            Shape* cube = Shape::Box(0, 0, 0, 0, 0, 0, size, size, size);
            Pivot* box = Pivot::Create();
            box->SetShape(cube);
            box->SetPosition(level.start.x(), level.start.y(), level.start.z());
            box->SetMass(1);
            Time::Reset();
            Time::Update();
            // The mesh's edges are found on the first contact: one step
            // untimed.
            clockvalue += 17;
            Time::Update();
            world->Update();
            const int first = world->simulation->stepcounter;
            state.ResumeTiming();
            while (world->simulation->stepcounter < first + Steps)
            {
                clockvalue += 17;
                Time::Update();
                world->Update();
            }
            state.PauseTiming();
            world->Release();
            mesh->Release();
            cube->Release();
            state.ResumeTiming();
        }
        state.counters["steps/s"] = benchmark::Counter(Steps, benchmark::Counter::kIsIterationInvariantRate);
    }

    // Bullet's world as the engine configures it for convex bodies on
    // meshes (faces clipped against faces, the box's faces known), or, with
    // plain, as it comes.
    void Bullet(benchmark::State& state, Scene scene, bool plain)
    {
        Level level = Make(scene, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
        for (auto _ : state)
        {
            state.PauseTiming();
            btDefaultCollisionConfiguration configuration;
            btCollisionDispatcher dispatcher(&configuration);
            btDbvtBroadphase broadphase;
            btSequentialImpulseConstraintSolver solver;
            btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
            world.setGravity(btVector3(0, -20, 0));
            world.getDispatchInfo().m_enableSatConvex = !plain;
            btTriangleIndexVertexArray arrays(static_cast<int>(level.indices.size() / 3), level.indices.data(),
                                              3 * sizeof(int), static_cast<int>(level.vertices.size() / 3),
                                              level.vertices.data(), 3 * sizeof(float));
            btBvhTriangleMeshShape tree(&arrays, true, true);
            btBoxShape cube(btVector3(level.half, level.half, level.half));
            cube.setMargin(0);
            if (!plain) cube.initializePolyhedralFeatures();
            btRigidBody floor(0, nullptr, &tree);
            world.addRigidBody(&floor);
            btVector3 inertia;
            cube.calculateLocalInertia(1, inertia);
            btRigidBody box(1, nullptr, &cube, inertia);
            box.setWorldTransform(btTransform(btQuaternion::getIdentity(), level.start));
            SetContinuousCollision(box, false);
            world.addRigidBody(&box);
            world.stepSimulation(1.0f / 60.0f, 0);
            state.ResumeTiming();
            for (int step = 0; step < Steps; ++step) world.stepSimulation(1.0f / 60.0f, 0);
            state.PauseTiming();
            world.removeRigidBody(&box);
            world.removeRigidBody(&floor);
            state.ResumeTiming();
        }
        state.counters["steps/s"] = benchmark::Counter(Steps, benchmark::Counter::kIsIterationInvariantRate);
    }

    void Sizes(benchmark::internal::Benchmark* bench, int pages)
    {
        for (int triangles : {10000, 180000, 1000000}) bench->Args({triangles, pages});
        bench->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(false);
    }

    BENCHMARK_CAPTURE(Engine, Fin, Fin)->Apply([](auto* bench) { Sizes(bench, 1); });
    BENCHMARK_CAPTURE(Bullet, Fin, Fin, true)->Apply([](auto* bench) { Sizes(bench, 1); });
    BENCHMARK_CAPTURE(Bullet, FinClipped, Fin, false)->Apply([](auto* bench) { Sizes(bench, 1); });
    BENCHMARK_CAPTURE(Engine, Pages, Pages)->Apply([](auto* bench) { Sizes(bench, 2000); });
    BENCHMARK_CAPTURE(Bullet, Pages, Pages, true)->Apply([](auto* bench) { Sizes(bench, 2000); });
    BENCHMARK_CAPTURE(Bullet, PagesClipped, Pages, false)->Apply([](auto* bench) { Sizes(bench, 2000); });
    BENCHMARK_CAPTURE(Engine, Diagonal, Diagonal)->Apply([](auto* bench) { Sizes(bench, 1); });
    BENCHMARK_CAPTURE(Bullet, Diagonal, Diagonal, true)->Apply([](auto* bench) { Sizes(bench, 1); });
    BENCHMARK_CAPTURE(Bullet, DiagonalClipped, Diagonal, false)->Apply([](auto* bench) { Sizes(bench, 1); });
    BENCHMARK_CAPTURE(Engine, Tiles, Tiles)->Apply([](auto* bench) { Sizes(bench, 0); });
    BENCHMARK_CAPTURE(Bullet, Tiles, Tiles, true)->Apply([](auto* bench) { Sizes(bench, 0); });
    BENCHMARK_CAPTURE(Bullet, TilesClipped, Tiles, false)->Apply([](auto* bench) { Sizes(bench, 0); });
}
