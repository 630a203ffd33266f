// 3,000 boxes falling onto a floor for 600 steps of 1/60 s: the engine's
// world (entities with bodies, stepped by World::Update, each moved entity
// placed after every stepping frame) against the same scene written directly
// on Bullet (one dynamics world, the same shapes, margins, materials, gravity
// and step). The floor is a box, or a flat triangle mesh of 40 x 40 squares
// (as a map's floor is). The engine also sweeps each moving body with
// Bullet's continuous collision once it moves farther in a step than its
// inner radius (none does here).
//
// Compare the "Time" columns of each engine row with its Bullet rows; their
// ratio is the engine's overhead.
//
// Grid: 1,000 turned boxes dropped at once onto a floor of 40 x 40 squares
// of one unit (each box over several triangles), during their first 120
// steps, while all of them are awake: the engine's contacts on triangle
// meshes at work, to compare between builds of the engine.
//
// Terrain: 1,000 props of every kind (boxes, plates, cones, cylinders,
// spheres and hulls), turned at random and thrown onto a terrain of 100,352
// triangles (224 x 224 squares of one unit, hills and bumps): the 150 steps
// after the first 30, while they land, slide and roll.
//
// Level: 300 props (boxes, hulls, spheres, cylinders and plates) turned at
// random and thrown at 10 to 30 units a second from clear places inside an
// interior level of Debian's openarena-data package (one static mesh of its
// triangles; tests/physics/BspLevels.h reads it), meeting the level and each
// other: the 180 steps after the first.
//
// Each scene also runs in Bullet directly, in the same run: as it comes
// ("RawBullet"), and set up as the engine sets up its world ("AsTheEngine":
// faces clipped on boxes and hulls, several contact points for convex
// pairs), both with the engine's continuous collision settings on every
// body (Bullet's sweeps, sized to each body) but none of the engine's own
// handling of mesh contacts.

#include "foundation/Time.h"
#include "graphics/GraphicsDriver.h"
#include "physics/PhysicsDriver.h"
#include "physics/Shape.h"
#include "physics/Simulation.h"
#include "physics/bullet/BulletContinuousCollision.h"
#include "physics/bullet/BulletMath.h"
#include "physics/bullet/BulletPhysicsDriver.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include "physics/BspLevels.h"
#include "physics/MeshRays.h"

#include "PhysicsBench.h"

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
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

    btScalar ProductOfRestitutions(const btCollisionObject* a, const btCollisionObject* b)
    {
        return a->getRestitution() * b->getRestitution();
    }

    // A Bullet world written directly: as it comes, or set up as the
    // engine sets up its own (faces clipped, several contact points for
    // convex pairs). Every body it adds gets the engine's continuous
    // collision settings.
    class RawWorld
    {
    public:
        explicit RawWorld(bool asengine) : asengine(asengine)
        {
            gCalculateCombinedFrictionCallback = &SmallerFriction;
            gCalculateCombinedRestitutionCallback = &ProductOfRestitutions;
            if (asengine) configuration.setConvexConvexMultipointIterations(3, 3);
            dispatcher = std::make_unique<btCollisionDispatcher>(&configuration);
            world = std::make_unique<btDiscreteDynamicsWorld>(dispatcher.get(), &broadphase, &solver, &configuration);
            world->setGravity(btVector3(0, -20, 0));
            world->getDispatchInfo().m_enableSatConvex = asengine;
            world->getDispatchInfo().m_deterministicOverlappingPairs = asengine;
        }

        ~RawWorld()
        {
            for (auto& body : bodies) world->removeRigidBody(body.get());
        }

        // A shape the world keeps: no margin (but a sphere's), and faces
        // known to polyhedra where the world clips them.
        btCollisionShape* Keep(std::unique_ptr<btCollisionShape> shape)
        {
            if (shape->getShapeType() != SPHERE_SHAPE_PROXYTYPE) shape->setMargin(0);
            if (asengine && shape->isPolyhedral())
                static_cast<btPolyhedralConvexShape*>(shape.get())->initializePolyhedralFeatures();
            shapes.push_back(std::move(shape));
            return shapes.back().get();
        }

        // A body with the engine's default material (friction 0.3,
        // elasticity 0.1); mass 0 makes it static.
        btRigidBody* Add(btCollisionShape* shape, float mass, const btTransform& at,
                         const btVector3& velocity = btVector3(0, 0, 0))
        {
            btVector3 inertia(0, 0, 0);
            if (mass > 0) shape->calculateLocalInertia(mass, inertia);
            btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape, inertia);
            info.m_startWorldTransform = at;
            info.m_friction = 0.3f;
            info.m_restitution = 0.1f;
            bodies.push_back(std::make_unique<btRigidBody>(info));
            btRigidBody* body = bodies.back().get();
            body->setLinearVelocity(velocity);
            if (mass > 0) SetContinuousCollision(*body, false);
            world->addRigidBody(body);
            return body;
        }

        void Step(int count)
        {
            for (int n = 0; n < count; ++n) world->stepSimulation(1.0f / 60.0f, 0);
        }

    private:
        bool asengine;
        btDefaultCollisionConfiguration configuration;
        std::unique_ptr<btCollisionDispatcher> dispatcher;
        btDbvtBroadphase broadphase;
        btSequentialImpulseConstraintSolver solver;
        std::unique_ptr<btDiscreteDynamicsWorld> world;
        std::vector<std::unique_ptr<btCollisionShape>> shapes;
        std::vector<std::unique_ptr<btRigidBody>> bodies;
    };

    // A static triangle mesh of the vertices and indices, which must
    // outlive it.
    std::unique_ptr<btCollisionShape> RawMesh(std::vector<float>& vertices, std::vector<int>& indices,
                                              std::unique_ptr<btTriangleIndexVertexArray>& arrays)
    {
        arrays = std::make_unique<btTriangleIndexVertexArray>(static_cast<int>(indices.size() / 3), indices.data(),
                                                              3 * sizeof(int), static_cast<int>(vertices.size() / 3),
                                                              vertices.data(), 3 * sizeof(float));
        return std::make_unique<btBvhTriangleMeshShape>(arrays.get(), true, true);
    }

    void RawBullet(benchmark::State& state, bool mesh, bool asengine)
    {
        for (auto _ : state)
        {
            state.PauseTiming();
            {
                static FloorMesh floor;
                std::unique_ptr<btTriangleIndexVertexArray> arrays;
                RawWorld world(asengine);
                if (mesh)
                    world.Add(world.Keep(RawMesh(floor.vertices, floor.indices, arrays)), 0,
                              btTransform::getIdentity());
                else
                    world.Add(world.Keep(std::make_unique<btBoxShape>(btVector3(100, 0.5f, 100))), 0,
                              btTransform(btQuaternion::getIdentity(), btVector3(0, -0.5f, 0)));
                btCollisionShape* cube = world.Keep(std::make_unique<btBoxShape>(btVector3(0.5f, 0.5f, 0.5f)));
                for (int n = 0; n < Columns * Rows * Layers; ++n)
                    world.Add(cube, 1, btTransform(btQuaternion::getIdentity(), Place(n)));
                state.ResumeTiming();
                world.Step(Steps);
                state.PauseTiming();
            }
            state.ResumeTiming();
        }
        state.counters["steps"] = Steps;
    }
    BENCHMARK_CAPTURE(RawBullet, BoxFloor, false, false)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(2);
    BENCHMARK_CAPTURE(RawBullet, BoxFloorAsTheEngine, false, true)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(2);
    BENCHMARK_CAPTURE(EngineWorld, MeshFloor, true)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(2);
    BENCHMARK_CAPTURE(RawBullet, MeshFloor, true, false)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(2);
    BENCHMARK_CAPTURE(RawBullet, MeshFloorAsTheEngine, true, true)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(2);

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

    // The same shape for Bullet directly (margins and faces as RawWorld
    // keeps them).
    std::unique_ptr<btCollisionShape> RawPropShape(int kind)
    {
        switch (kind % 6)
        {
        case 0: return std::make_unique<btBoxShape>(btVector3(0.3f, 0.3f, 0.3f));
        case 1: return std::make_unique<btBoxShape>(btVector3(0.5f, 0.05f, 0.5f));
        case 2: return std::make_unique<btConeShape>(0.3f, 0.8f);
        case 3: return std::make_unique<btCylinderShape>(btVector3(0.3f, 0.3f, 0.3f));
        case 4: return std::make_unique<btSphereShape>(0.3f);
        default:
        {
            auto hull = std::make_unique<btConvexHullShape>();
            for (int c = 0; c < 8; ++c)
                hull->addPoint(btVector3(c & 1 ? 0.3f : -0.3f, c & 2 ? 0.4f : -0.2f, c & 4 ? 0.3f : -0.3f), c == 7);
            return hull;
        }
        }
    }

    // A static mesh and props of the kinds above thrown over it.
    struct Thrown
    {
        int kind;
        btTransform start;
        btVector3 velocity;
    };

    struct ThrowScene
    {
        std::vector<float> vertices;
        std::vector<int> indices;
        std::vector<Thrown> props;
    };

    // The engine's world of the scene, in frames of 17 ms (a step each):
    // the steps after the first untimed ones are timed, up to steps.
    void EngineThrown(benchmark::State& state, const ThrowScene& scene, int untimed, int steps)
    {
        Ready();
        for (auto _ : state)
        {
            state.PauseTiming();
            World* world = World::Create();
            Pivot* floor = Pivot::Create();
            Shape* mesh = PhysicsDriver::GetCurrent()->CreateShape();
            mesh->AddPolyMesh(scene.vertices.data(), static_cast<int>(scene.vertices.size() / 3), scene.indices.data(),
                              static_cast<int>(scene.indices.size() / 3));
            floor->SetShape(mesh);
            std::vector<Shape*> shapes;
            for (int kind = 0; kind < 6; ++kind) shapes.push_back(PropShape(kind));
            for (const Thrown& thrown : scene.props)
            {
                Pivot* prop = Pivot::Create();
                prop->SetShape(shapes[static_cast<size_t>(thrown.kind)]);
                prop->SetMatrix(FromBullet(thrown.start), true);
                prop->SetMass(1);
                prop->body->SetVelocity(thrown.velocity.x(), thrown.velocity.y(), thrown.velocity.z());
            }
            Time::Reset();
            Time::Update();
            RunUntilStep(world, untimed);
            state.ResumeTiming();
            RunUntilStep(world, steps);
            state.PauseTiming();
            world->Release();
            mesh->Release();
            for (Shape* shape : shapes) shape->Release();
            state.ResumeTiming();
        }
        state.counters["steps"] = steps - untimed;
    }

    // The same scene in Bullet directly.
    void RawThrown(benchmark::State& state, const ThrowScene& scene, int untimed, int steps, bool asengine)
    {
        std::vector<float> vertices = scene.vertices;
        std::vector<int> indices = scene.indices;
        for (auto _ : state)
        {
            state.PauseTiming();
            {
                std::unique_ptr<btTriangleIndexVertexArray> arrays;
                RawWorld world(asengine);
                world.Add(world.Keep(RawMesh(vertices, indices, arrays)), 0, btTransform::getIdentity());
                std::vector<btCollisionShape*> shapes;
                for (int kind = 0; kind < 6; ++kind) shapes.push_back(world.Keep(RawPropShape(kind)));
                for (const Thrown& thrown : scene.props)
                    world.Add(shapes[static_cast<size_t>(thrown.kind)], 1, thrown.start, thrown.velocity);
                world.Step(untimed);
                state.ResumeTiming();
                world.Step(steps - untimed);
                state.PauseTiming();
            }
            state.ResumeTiming();
        }
        state.counters["steps"] = steps - untimed;
    }

    // 1,000 props of every kind over the middle of a terrain of 224 x 224
    // cells, placed and turned by the engine.
    const ThrowScene& TerrainScene()
    {
        static const ThrowScene scene = [] {
            Ready();
            constexpr int Cells = 224, Props = 1000;
            auto height = [](float x, float z) {
                return 3.0f * std::sin(0.05f * x) * std::cos(0.07f * z) + 0.6f * std::sin(0.31f * x + 0.17f * z) +
                       0.1f * std::sin(2.3f * x) * std::sin(1.9f * z);
            };
            ThrowScene made;
            GridMesh(Cells, height, made.vertices, made.indices);
            World* world = World::Create();
            std::minstd_rand numbers(7);
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            for (int n = 0; n < Props; ++n)
            {
                // A grid of places 3 apart over the middle of the terrain.
                const float x = (n % 32 - 16) * 3.0f + unit(numbers), z = (n / 32 - 16) * 3.0f + unit(numbers);
                Pivot* place = Pivot::Create();
                place->SetPosition(x, height(x, z) + 1.0f + 2.0f * unit(numbers), z);
                place->SetRotation(360 * unit(numbers), 360 * unit(numbers), 360 * unit(numbers));
                const float heading = 6.2831853f * unit(numbers), speed = 10.0f * unit(numbers);
                const btVector3 velocity(speed * std::cos(heading), -5.0f * unit(numbers), speed * std::sin(heading));
                made.props.push_back({n % 6, ToBullet(place->GetMatrix(true)), velocity});
            }
            world->Release();
            return made;
        }();
        return scene;
    }

    // The 150 steps after the first 30.
    void Terrain(benchmark::State& state) { EngineThrown(state, TerrainScene(), 30, 180); }
    void TerrainRaw(benchmark::State& state, bool asengine) { RawThrown(state, TerrainScene(), 30, 180, asengine); }
    BENCHMARK(Terrain)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
    BENCHMARK_CAPTURE(TerrainRaw, RawBullet, false)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
    BENCHMARK_CAPTURE(TerrainRaw, AsTheEngine, true)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

    // 300 props (boxes, hulls, spheres, cylinders and plates in turn)
    // thrown at 10 to 30 units a second in any direction from clear places
    // inside the level.
    const ThrowScene& LevelScene(const std::string& map)
    {
        static std::vector<std::pair<std::string, ThrowScene>> made;
        for (const auto& scene : made)
            if (scene.first == map) return scene.second;
        const Testing::TestModel level = Testing::LoadBspLevel(map);
        ThrowScene scene;
        scene.vertices = level.vertices;
        scene.indices = level.indices;
        if (!level.Empty())
        {
            Testing::CrossingCounter counter(level);
            Testing::SeededNumbers numbers(300);
            const int kinds[] = {0, 5, 4, 3, 1};
            for (int tries = 0; tries < 100000 && scene.props.size() < 300; ++tries)
            {
                const btVector3 at(numbers.Between(level.low[0] + 1, level.high[0] - 1),
                                   numbers.Between(level.low[1] + 1, level.high[1] - 1),
                                   numbers.Between(level.low[2] + 1, level.high[2] - 1));
                if (!Testing::ClearInside(level, counter, at)) continue;
                // Apart from the props placed before.
                bool apart = true;
                for (const Thrown& other : scene.props) apart = apart && other.start.getOrigin().distance(at) > 1.2f;
                if (!apart) continue;
                const btQuaternion turn = numbers.Turn();
                const btVector3 velocity = quatRotate(numbers.Turn(), btVector3(1, 0, 0)) * numbers.Between(10, 30);
                scene.props.push_back({kinds[scene.props.size() % 5], btTransform(turn, at), velocity});
            }
        }
        made.emplace_back(map, std::move(scene));
        return made.back().second;
    }

    void Level(benchmark::State& state, const char* map)
    {
        const ThrowScene& scene = LevelScene(map);
        if (scene.props.size() < 300)
        {
            state.SkipWithError("level unreadable: is openarena-data installed?");
            return;
        }
        EngineThrown(state, scene, 1, 181);
    }
    void LevelRaw(benchmark::State& state, const char* map, bool asengine)
    {
        const ThrowScene& scene = LevelScene(map);
        if (scene.props.size() < 300)
        {
            state.SkipWithError("level unreadable: is openarena-data installed?");
            return;
        }
        RawThrown(state, scene, 1, 181, asengine);
    }
    BENCHMARK_CAPTURE(Level, am_underworks, "am_underworks")
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(3);
    BENCHMARK_CAPTURE(LevelRaw, am_underworks_RawBullet, "am_underworks", false)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(3);
    BENCHMARK_CAPTURE(LevelRaw, am_underworks_AsTheEngine, "am_underworks", true)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(3);
    BENCHMARK_CAPTURE(Level, oa_dm5, "oa_dm5")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
    BENCHMARK_CAPTURE(LevelRaw, oa_dm5_RawBullet, "oa_dm5", false)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(3);
    BENCHMARK_CAPTURE(LevelRaw, oa_dm5_AsTheEngine, "oa_dm5", true)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(3);
}
