// 3,000 boxes falling onto a floor for 600 steps of 1/60 s: the engine's
// world (entities with bodies, stepped by World::Update, each moved entity
// placed after every stepping frame) against the same scene written directly
// on Bullet (one dynamics world, the same shapes, margins, materials, gravity
// and step). The floor is a box, or a flat triangle mesh of 40 x 40 squares
// (as a map's floor is). The engine also sweeps each moving body with
// Bullet's continuous collision once it moves farther in a step than its
// inner radius (none does here).
//
// Compare the "Time" columns of each pair; their ratio is the engine's
// overhead.
//
// Grid: 1,000 turned boxes dropped at once onto a floor of 40 x 40 squares
// of one unit (each box over several triangles), during their first 120
// steps, while all of them are awake: the engine's contacts on triangle
// meshes at work, to compare between builds of the engine.
//
// Terrain: 1,000 props of every kind (boxes, plates, cones, cylinders,
// spheres and hulls), turned at random and thrown onto a terrain of 100,352
// triangles (224 x 224 squares of one unit, hills and bumps): the 150 steps
// after the first 30, while they land, slide and roll. To compare between
// builds of the engine.

#include "foundation/Time.h"
#include "graphics/GraphicsDriver.h"
#include "physics/PhysicsDriver.h"
#include "physics/Shape.h"
#include "physics/Simulation.h"
#include "physics/bullet/BulletPhysicsDriver.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include "PhysicsBench.h"

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace Quorvane;

namespace
{
    constexpr int Columns = 20, Rows = 15, Layers = 10; // 3,000 boxes
    constexpr int Steps = 600;

    btVector3 Place(int n)
    {
        const int column = n % Columns, row = (n / Columns) % Rows, layer = n / (Columns * Rows);
        return btVector3((column - Columns / 2) * 1.5f, 1.0f + layer * 1.5f, (row - Rows / 2) * 1.5f);
    }

    // The mesh floor: 40 x 40 squares of two triangles over 200 x 200 at
    // y = 0.
    constexpr int Squares = 40;
    constexpr float FloorSize = 200.0f;

    struct FloorMesh
    {
        FloorMesh()
        {
            const float step = FloorSize / Squares;
            for (int z = 0; z <= Squares; ++z)
                for (int x = 0; x <= Squares; ++x)
                    vertices.insert(vertices.end(), {x * step - FloorSize / 2, 0.0f, z * step - FloorSize / 2});
            for (int z = 0; z < Squares; ++z)
                for (int x = 0; x < Squares; ++x)
                {
                    const int a = z * (Squares + 1) + x, b = a + 1, c = a + Squares + 1, d = c + 1;
                    indices.insert(indices.end(), {a, c, b, b, c, d});
                }
        }
        std::vector<float> vertices;
        std::vector<int> indices;
    };

    using Bench::clockvalue;
    using Bench::Ready;

    // The floor of the engine's scene: a box 200 x 1 x 200 with its top at
    // y = 0, or the mesh floor.
    Shape* MakeEngineFloor(bool mesh)
    {
        if (!mesh) return Shape::Box(0, 0, 0, 0, 0, 0, 200, 1, 200);
        static const FloorMesh floor;
        Shape* shape = PhysicsDriver::GetCurrent()->CreateShape();
        shape->AddPolyMesh(floor.vertices.data(), static_cast<int>(floor.vertices.size() / 3), floor.indices.data(),
                           static_cast<int>(floor.indices.size() / 3));
        return shape;
    }


    // Frames of 17 ms of game time (a step each) until the world has taken
    // steps steps in all.
    void RunUntilStep(World* world, int steps)
    {
        while (world->simulation->stepcounter < steps)
        {
            clockvalue += 17;
            Time::Update();
            world->Update();
        }
    }

    void EngineWorld(benchmark::State& state, bool mesh)
    {
        Ready();
        for (auto _ : state)
        {
            state.PauseTiming();
            World* world = World::Create();
            Pivot* floor = Pivot::Create();
            Shape* slab = MakeEngineFloor(mesh);
            floor->SetShape(slab);
            if (!mesh) floor->SetPosition(0, -0.5f, 0);
            Shape* cube = Shape::Box();
            for (int n = 0; n < Columns * Rows * Layers; ++n)
            {
                Pivot* box = Pivot::Create();
                box->SetShape(cube);
                const btVector3 p = Place(n);
                box->SetPosition(p.x(), p.y(), p.z());
                box->SetMass(1);
            }
            Time::Reset();
            Time::Update();
            state.ResumeTiming();
            // One step per frame: 17 ms of game time each.
            RunUntilStep(world, Steps - 1);
            state.PauseTiming();
            world->Release();
            slab->Release();
            cube->Release();
            state.ResumeTiming();
        }
        state.counters["steps"] = Steps;
    }
    BENCHMARK_CAPTURE(EngineWorld, BoxFloor, false)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(2);

    btScalar SmallerFriction(const btCollisionObject* a, const btCollisionObject* b)
    {
        return std::min(a->getFriction(), b->getFriction());
    }

    void RawBullet(benchmark::State& state, bool mesh)
    {
        gCalculateCombinedFrictionCallback = &SmallerFriction;
        for (auto _ : state)
        {
            state.PauseTiming();
            btDefaultCollisionConfiguration configuration;
            btCollisionDispatcher dispatcher(&configuration);
            btDbvtBroadphase broadphase;
            btSequentialImpulseConstraintSolver solver;
            btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
            world.setGravity(btVector3(0, -20, 0));
            btBoxShape slab(btVector3(100, 0.5f, 100));
            slab.setMargin(0);
            static FloorMesh floor;
            btTriangleIndexVertexArray arrays(static_cast<int>(floor.indices.size() / 3), floor.indices.data(),
                                              3 * sizeof(int), static_cast<int>(floor.vertices.size() / 3),
                                              floor.vertices.data(), 3 * sizeof(float));
            btBvhTriangleMeshShape tree(&arrays, true, true);
            btBoxShape cube(btVector3(0.5f, 0.5f, 0.5f));
            cube.setMargin(0);
            std::vector<std::unique_ptr<btDefaultMotionState>> states;
            std::vector<std::unique_ptr<btRigidBody>> bodies;
            auto add = [&](btCollisionShape* shape, float mass, const btVector3& at) {
                btVector3 inertia(0, 0, 0);
                if (mass > 0) shape->calculateLocalInertia(mass, inertia);
                states.push_back(std::make_unique<btDefaultMotionState>(btTransform(btQuaternion::getIdentity(), at)));
                btRigidBody::btRigidBodyConstructionInfo info(mass, states.back().get(), shape, inertia);
                // The engine's default material: friction 0.3, elasticity 0.1
                // (contacts take the smaller friction and the product of the
                // elasticities in both programs).
                info.m_friction = 0.3f;
                info.m_restitution = 0.1f;
                bodies.push_back(std::make_unique<btRigidBody>(info));
                world.addRigidBody(bodies.back().get());
            };
            if (mesh)
                add(&tree, 0, btVector3(0, 0, 0));
            else
                add(&slab, 0, btVector3(0, -0.5f, 0));
            for (int n = 0; n < Columns * Rows * Layers; ++n) add(&cube, 1, Place(n));
            state.ResumeTiming();
            for (int step = 0; step < Steps; ++step) world.stepSimulation(1.0f / 60.0f, 0);
            state.PauseTiming();
            for (auto& body : bodies) world.removeRigidBody(body.get());
            state.ResumeTiming();
        }
        state.counters["steps"] = Steps;
    }
    BENCHMARK_CAPTURE(RawBullet, BoxFloor, false)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(2);
    BENCHMARK_CAPTURE(EngineWorld, MeshFloor, true)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(2);
    BENCHMARK_CAPTURE(RawBullet, MeshFloor, true)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(2);

    // A square grid of cells of 1 about the origin, cells on a side, each
    // cell two triangles facing up, at the heights height(x, z) gives.
    template <typename Height>
    void GridMesh(int cells, Height height, std::vector<float>& vertices, std::vector<int>& indices)
    {
        for (int z = 0; z <= cells; ++z)
            for (int x = 0; x <= cells; ++x)
            {
                const float px = x - cells / 2.0f, pz = z - cells / 2.0f;
                vertices.insert(vertices.end(), {px, height(px, pz), pz});
            }
        for (int z = 0; z < cells; ++z)
            for (int x = 0; x < cells; ++x)
            {
                const int a = z * (cells + 1) + x, b = a + 1, c = a + cells + 1, d = c + 1;
                indices.insert(indices.end(), {a, c, b, b, c, d});
            }
    }

    // 1,000 boxes over a grid of 1-unit squares, turned and dropped from
    // three heights, for 120 steps.
    void Grid(benchmark::State& state)
    {
        Ready();
        constexpr int Cells = 40, Boxes = 1000;
        std::vector<float> vertices;
        std::vector<int> indices;
        GridMesh(Cells, [](float, float) { return 0.0f; }, vertices, indices);
        for (auto _ : state)
        {
            state.PauseTiming();
            World* world = World::Create();
            Pivot* floor = Pivot::Create();
            Shape* mesh = PhysicsDriver::GetCurrent()->CreateShape();
            mesh->AddPolyMesh(vertices.data(), static_cast<int>(vertices.size() / 3), indices.data(),
                              static_cast<int>(indices.size() / 3));
            floor->SetShape(mesh);
            Shape* cube = Shape::Box();
            for (int n = 0; n < Boxes; ++n)
            {
                const int row = n / 32, column = n % 32;
                Pivot* box = Pivot::Create();
                box->SetShape(cube);
                box->SetPosition(-18 + column * 1.15f, 1.5f + (row % 3) * 1.2f, -18 + row * 1.15f);
                box->SetRotation((n * 37) % 360, (n * 53) % 360, (n * 71) % 360);
                box->SetMass(1);
            }
            Time::Reset();
            Time::Update();
            state.ResumeTiming();
            RunUntilStep(world, 120);
            state.PauseTiming();
            world->Release();
            mesh->Release();
            cube->Release();
            state.ResumeTiming();
        }
        state.counters["steps"] = 120;
    }
    BENCHMARK(Grid)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

    // The shape of a prop of each kind in turn: box, plate, cone, cylinder,
    // sphere, and a hull whose points lie off its origin.
    Shape* PropShape(int kind)
    {
        switch (kind % 6)
        {
        case 0: return Shape::Box(0, 0, 0, 0, 0, 0, 0.6f, 0.6f, 0.6f);
        case 1: return Shape::Box(0, 0, 0, 0, 0, 0, 1, 0.1f, 1);
        case 2: return Shape::Cone(0, 0, 0, 0, 0, 0, 0.6f, 0.8f, 0.6f);
        case 3: return Shape::Cylinder(0, 0, 0, 0, 0, 0, 0.6f, 0.6f, 0.6f);
        case 4: return Shape::Sphere(0, 0, 0, 0, 0, 0, 0.6f, 0.6f, 0.6f);
        default:
        {
            std::vector<float> points;
            for (int c = 0; c < 8; ++c)
                points.insert(points.end(), {c & 1 ? 0.3f : -0.3f, c & 2 ? 0.4f : -0.2f, c & 4 ? 0.3f : -0.3f});
            Shape* hull = PhysicsDriver::GetCurrent()->CreateShape();
            hull->AddConvexHull(points.data(), 8);
            hull->BuildSurfaces();
            return hull;
        }
        }
    }

    void Terrain(benchmark::State& state)
    {
        Ready();
        constexpr int Cells = 224, Props = 1000;
        auto height = [](float x, float z) {
            return 3.0f * std::sin(0.05f * x) * std::cos(0.07f * z) + 0.6f * std::sin(0.31f * x + 0.17f * z) +
                   0.1f * std::sin(2.3f * x) * std::sin(1.9f * z);
        };
        std::vector<float> vertices;
        std::vector<int> indices;
        GridMesh(Cells, height, vertices, indices);
        for (auto _ : state)
        {
            state.PauseTiming();
            World* world = World::Create();
            Pivot* floor = Pivot::Create();
            Shape* mesh = PhysicsDriver::GetCurrent()->CreateShape();
            mesh->AddPolyMesh(vertices.data(), static_cast<int>(vertices.size() / 3), indices.data(),
                              static_cast<int>(indices.size() / 3));
            floor->SetShape(mesh);
            std::vector<Shape*> shapes;
            for (int kind = 0; kind < 6; ++kind) shapes.push_back(PropShape(kind));
            std::minstd_rand numbers(7);
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            for (int n = 0; n < Props; ++n)
            {
                // A grid of places 3 apart over the middle of the terrain.
                const float x = (n % 32 - 16) * 3.0f + unit(numbers), z = (n / 32 - 16) * 3.0f + unit(numbers);
                Pivot* prop = Pivot::Create();
                prop->SetShape(shapes[static_cast<size_t>(n % 6)]);
                prop->SetPosition(x, height(x, z) + 1.0f + 2.0f * unit(numbers), z);
                prop->SetRotation(360 * unit(numbers), 360 * unit(numbers), 360 * unit(numbers));
                prop->SetMass(1);
                const float heading = 6.2831853f * unit(numbers), speed = 10.0f * unit(numbers);
                prop->body->SetVelocity(speed * std::cos(heading), -5.0f * unit(numbers), speed * std::sin(heading));
            }
            Time::Reset();
            Time::Update();
            RunUntilStep(world, 30);
            state.ResumeTiming();
            RunUntilStep(world, 180);
            state.PauseTiming();
            world->Release();
            mesh->Release();
            for (Shape* shape : shapes) shape->Release();
            state.ResumeTiming();
        }
        state.counters["steps"] = 150;
    }
    BENCHMARK(Terrain)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
}
