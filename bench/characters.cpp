// 100 characters walking for 600 steps of 1/60 s on four grounds: a flat
// floor among 60 boxes (half of them static, half dynamic), a large terrain
// of 32,768 triangles, ten creases of two brush slopes each, walked along,
// and a staircase 30 wide of one mesh (risers of 0.05 to 0.45 and treads of
// 0.2 to 1.0 drawn from a seed, each a quad of two long triangles), walked
// up. The engine's character controllers (entities in character mode,
// moved by the simulation's steps, placed after each step) against Bullet's
// own kinematic character controller (btKinematicCharacterController, one
// per character with its ghost object, stepped by the same kind of dynamics
// world) on the same ground: the same triangles, boxes and slopes, the same
// cylinder, step height and slope limit.
//
// "per_character_step" is the time of one character's step, the world's
// own step included; the ratio of the engine's figure to Bullet's for a
// ground is the engine's cost over Bullet's controller there. "lost" counts
// the characters of a run that ended below the ground (fell out of the
// world).

#include "foundation/math/Mat4.h"
#include "foundation/math/Math.h"
#include "foundation/math/Quat.h"
#include "geometry/Brush.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "physics/Shape.h"
#include "physics/bullet/BulletPhysicsDriver.h"
#include "physics/bullet/BulletSimulation.h"
#include "scene/Pivot.h"
#include "scene/World.h"

// The tests' static mesh and character, made the same way here.
#include "../tests/physics/CharacterWalks.h"

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletDynamics/Character/btKinematicCharacterController.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace Quorvane;

namespace
{
    constexpr int Characters = 100;
    constexpr int Boxes = 60;
    constexpr int Steps = 600;
    constexpr float Speed = 2.0f;
    constexpr float Radius = 0.4f, Height = 1.8f, StepHeight = 0.5f, MaxSlope = 45.1f;
    // Feet below this have fallen out of the world (every ground's lowest
    // point lies above -4).
    constexpr float Lowest = -10.0f;

    enum Ground { Floor, Terrain, Crease, Stairs };

    // The static and dynamic boxes of the floor: centre, half size, mass.
    struct Block
    {
        btVector3 centre;
        btVector3 half;
        btScalar mass;
        // Turned about z (a slope of a crease), degrees.
        float roll = 0.0f;
        bool brush = false;
    };

    struct Scene
    {
        std::vector<Block> blocks;
        // Triangles of the terrain: three coordinates a vertex, three
        // indices a triangle.
        std::vector<float> vertices;
        std::vector<int> indices;
        std::vector<btVector3> starts;
        std::vector<float> headings;
    };

    float TerrainHeight(float x, float z)
    {
        return 1.5f * std::sin(0.21f * x) * std::cos(0.17f * z) + 0.6f * std::sin(0.5f * x + 0.3f * z);
    }

    Scene MakeScene(Ground ground)
    {
        Scene scene;
        for (int n = 0; n < Characters; ++n)
        {
            float x = static_cast<float>(n % 10 - 5) * 3.0f, z = static_cast<float>(n / 10 - 5) * 3.0f, y = 0.0f;
            float heading = static_cast<float>(n * 37 % 360);
            if (ground == Terrain) y = TerrainHeight(x, z) + 0.05f;
            if (ground == Stairs)
            {
                // Ten rows of ten in front of the stairs, walking up.
                z = static_cast<float>(n / 10) * 1.5f - 17.0f;
                heading = 0.0f;
            }
            if (ground == Crease)
            {
                // Ten to a crease, walking along it.
                x = static_cast<float>(n / 10 - 5) * 3.0f;
                z = static_cast<float>(n % 10) * 3.0f - 15.0f;
                y = Radius * std::tan(30.0f / 57.2957795f) + 0.02f;
                heading = 0.0f;
            }
            scene.starts.emplace_back(x, y, z);
            scene.headings.push_back(heading);
        }
        if (ground == Floor)
        {
            scene.blocks.push_back({btVector3(0, -0.5f, 0), btVector3(50, 0.5f, 50), 0});
            for (int n = 0; n < Boxes; ++n)
                scene.blocks.push_back({btVector3(static_cast<float>(n % 10 - 5) * 3.0f + 1.5f, 0.5f,
                                                  static_cast<float>(n / 10 - 3) * 3.0f + 1.5f),
                                        btVector3(0.5f, 0.5f, 0.5f), n % 2 ? btScalar(1) : btScalar(0)});
        }
        else if (ground == Terrain)
        {
            // 128 x 128 cells of one unit.
            const int cells = 128;
            for (int row = 0; row <= cells; ++row)
                for (int column = 0; column <= cells; ++column)
                {
                    const float x = static_cast<float>(column - cells / 2), z = static_cast<float>(row - cells / 2);
                    scene.vertices.insert(scene.vertices.end(), {x, TerrainHeight(x, z), z});
                }
            for (int row = 0; row < cells; ++row)
                for (int column = 0; column < cells; ++column)
                {
                    const int a = row * (cells + 1) + column, b = a + 1, c = a + cells + 1, d = c + 1;
                    scene.indices.insert(scene.indices.end(), {a, c, b, b, c, d});
                }
        }
        else if (ground == Stairs)
        {
            // A floor from z = -20 to 0, then twelve steps and a top 20
            // long, 30 wide, each floor, riser and tread a quad.
            auto quad = [&](float y0, float z0, float y1, float z1) {
                const int base = static_cast<int>(scene.vertices.size() / 3);
                scene.vertices.insert(scene.vertices.end(), {15, y0, z0, -15, y0, z0, -15, y1, z1, 15, y1, z1});
                scene.indices.insert(scene.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
            };
            quad(0, -20, 0, 0);
            Testing::Numbers numbers(11);
            float y = 0.0f, z = 0.0f;
            for (int step = 0; step < 13; ++step)
            {
                const float riser = numbers.Between(0.05f, 0.45f);
                const float tread = step == 12 ? 20.0f : numbers.Between(0.2f, 1.0f);
                quad(y, z, y + riser, z);
                y += riser;
                quad(y, z, y, z + tread);
                z += tread;
            }
        }
        else
        {
            // Two slopes of 30 degrees, 1.5 wide, meeting along z at each
            // crease's x, over a floor.
            scene.blocks.push_back({btVector3(0, -0.5f, 10), btVector3(20, 0.5f, 40), 0});
            const float a = 30.0f / 57.2957795f;
            for (int lane = 0; lane < 10; ++lane)
                for (float side : {-1.0f, 1.0f})
                {
                    const float roll = side * 30.0f;
                    Mat4 m;
                    m.SetTransform(Vec3(), Quat(Vec3(0, 0, roll)), Vec3(1, 1, 1));
                    const Vec3 up = m.j.xyz();
                    const float sign = up.x * side < 0.0f ? 1.0f : -1.0f;
                    const Vec3 turnedup = sign > 0.0f ? up : Vec3(-up.x, up.y, up.z);
                    const Vec3 onface(static_cast<float>(lane - 5) * 3.0f + side * 0.75f * std::cos(a),
                                      0.75f * std::sin(a), 10.0f);
                    const Vec3 centre = onface - turnedup * 0.25f;
                    scene.blocks.push_back({btVector3(centre.x, centre.y, centre.z), btVector3(0.75f, 0.25f, 30.0f), 0,
                                            sign > 0.0f ? roll : -roll, true});
                }
        }
        return scene;
    }

    btQuaternion Turn(float roll)
    {
        const Quat q(Vec3(0, 0, roll));
        return btQuaternion(q.x, q.y, q.z, q.w);
    }

    void EngineCharacters(benchmark::State& state)
    {
        // Models keep their triangles in the headless driver's memory.
        static const bool ready = [] {
            new HeadlessGraphicsDriver;
            PhysicsDriver::SetCurrent(BulletPhysicsDriver::Create());
            return true;
        }();
        (void)ready;
        const Scene scene = MakeScene(static_cast<Ground>(state.range(0)));
        int lost = 0;
        for (auto _ : state)
        {
            state.PauseTiming();
            World* world = World::Create();
            auto* simulation = static_cast<BulletSimulation*>(world->simulation);
            std::vector<Shape*> shapes;
            for (const Block& block : scene.blocks)
            {
                const btVector3 size = block.half * 2;
                Entity* entity = nullptr;
                if (block.brush)
                {
                    entity = Brush::Box(size.x(), size.y(), size.z());
                }
                else
                {
                    Pivot* pivot = Pivot::Create();
                    Shape* shape = Shape::Box(0, 0, 0, 0, 0, 0, size.x(), size.y(), size.z());
                    pivot->SetShape(shape);
                    shapes.push_back(shape);
                    entity = pivot;
                }
                entity->SetRotation(0, 0, block.roll);
                entity->SetPosition(block.centre.x(), block.centre.y(), block.centre.z());
                entity->SetMass(block.mass);
            }
            if (!scene.indices.empty()) Testing::StaticMesh(scene.vertices, scene.indices);
            std::vector<Entity*> walkers;
            for (const btVector3& p : scene.starts) walkers.push_back(Testing::Walker(p.x(), p.y(), p.z()));
            state.ResumeTiming();
            for (int step = 0; step < Steps; ++step)
            {
                for (size_t n = 0; n < walkers.size(); ++n) walkers[n]->SetInput(scene.headings[n], Speed);
                simulation->BeginStep();
                simulation->Advance();
                simulation->EndStep();
                simulation->UpdateEntities(true);
            }
            state.PauseTiming();
            for (Entity* walker : walkers) lost += walker->GetPosition(true).y < Lowest;
            world->Release();
            for (Shape* shape : shapes) shape->Release();
            state.ResumeTiming();
        }
        state.counters["per_character_step"] = benchmark::Counter(
            Characters * Steps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
        state.counters["lost"] = lost;
    }

    void BulletKinematicCharacters(benchmark::State& state)
    {
        const Scene scene = MakeScene(static_cast<Ground>(state.range(0)));
        int lost = 0;
        for (auto _ : state)
        {
            state.PauseTiming();
            btDefaultCollisionConfiguration configuration;
            btCollisionDispatcher dispatcher(&configuration);
            btDbvtBroadphase broadphase;
            btGhostPairCallback ghostpairs;
            broadphase.getOverlappingPairCache()->setInternalGhostPairCallback(&ghostpairs);
            btSequentialImpulseConstraintSolver solver;
            btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
            world.setGravity(btVector3(0, -20, 0));
            std::vector<std::unique_ptr<btCollisionShape>> shapes;
            std::vector<std::unique_ptr<btRigidBody>> bodies;
            auto add = [&](btCollisionShape* shape, const btTransform& at, btScalar mass) {
                btVector3 inertia(0, 0, 0);
                if (mass > 0) shape->calculateLocalInertia(mass, inertia);
                btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape, inertia);
                info.m_startWorldTransform = at;
                info.m_friction = 0.3f;
                bodies.push_back(std::make_unique<btRigidBody>(info));
                world.addRigidBody(bodies.back().get());
            };
            for (const Block& block : scene.blocks)
            {
                btCollisionShape* shape = nullptr;
                if (block.brush)
                {
                    auto* hull = new btConvexHullShape();
                    for (int c = 0; c < 8; ++c)
                        hull->addPoint(btVector3(c & 1 ? block.half.x() : -block.half.x(),
                                                 c & 2 ? block.half.y() : -block.half.y(),
                                                 c & 4 ? block.half.z() : -block.half.z()),
                                       c == 7);
                    hull->setMargin(0);
                    hull->initializePolyhedralFeatures();
                    shape = hull;
                }
                else
                {
                    shape = new btBoxShape(block.half);
                    shape->setMargin(0);
                }
                shapes.emplace_back(shape);
                add(shape, btTransform(Turn(block.roll), block.centre), block.mass);
            }
            std::unique_ptr<btTriangleIndexVertexArray> arrays;
            if (!scene.indices.empty())
            {
                arrays = std::make_unique<btTriangleIndexVertexArray>(
                    static_cast<int>(scene.indices.size() / 3), const_cast<int*>(scene.indices.data()),
                    3 * static_cast<int>(sizeof(int)), static_cast<int>(scene.vertices.size() / 3),
                    const_cast<float*>(scene.vertices.data()), 3 * static_cast<int>(sizeof(float)));
                shapes.emplace_back(new btBvhTriangleMeshShape(arrays.get(), true));
                add(shapes.back().get(), btTransform::getIdentity(), 0);
            }
            btCylinderShape cylinder(btVector3(Radius, Height * 0.5f, Radius));
            std::vector<std::unique_ptr<btPairCachingGhostObject>> ghosts;
            std::vector<std::unique_ptr<btKinematicCharacterController>> controllers;
            for (size_t n = 0; n < scene.starts.size(); ++n)
            {
                ghosts.push_back(std::make_unique<btPairCachingGhostObject>());
                btPairCachingGhostObject* ghost = ghosts.back().get();
                ghost->setWorldTransform(btTransform(btQuaternion::getIdentity(),
                                                     scene.starts[n] + btVector3(0, Height * 0.5f, 0)));
                ghost->setCollisionShape(&cylinder);
                ghost->setCollisionFlags(btCollisionObject::CF_CHARACTER_OBJECT);
                world.addCollisionObject(ghost, btBroadphaseProxy::CharacterFilter,
                                         btBroadphaseProxy::StaticFilter | btBroadphaseProxy::DefaultFilter |
                                             btBroadphaseProxy::CharacterFilter);
                controllers.push_back(
                    std::make_unique<btKinematicCharacterController>(ghost, &cylinder, StepHeight, btVector3(0, 1, 0)));
                btKinematicCharacterController* controller = controllers.back().get();
                controller->setGravity(btVector3(0, -20, 0));
                controller->setMaxSlope(MaxSlope / 57.2957795f);
                const float a = scene.headings[n] / 57.2957795f;
                controller->setWalkDirection(btVector3(std::sin(a), 0, std::cos(a)) * (Speed / 60.0f));
                world.addAction(controller);
            }
            state.ResumeTiming();
            for (int step = 0; step < Steps; ++step) world.stepSimulation(1.0f / 60.0f, 0);
            state.PauseTiming();
            for (auto& ghost : ghosts) lost += ghost->getWorldTransform().getOrigin().y() - Height * 0.5f < Lowest;
            for (auto& controller : controllers) world.removeAction(controller.get());
            for (auto& ghost : ghosts) world.removeCollisionObject(ghost.get());
            for (auto& body : bodies) world.removeRigidBody(body.get());
            state.ResumeTiming();
        }
        state.counters["per_character_step"] = benchmark::Counter(
            Characters * Steps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
        state.counters["lost"] = lost;
    }
}

// Each ground's pair runs one after the other: both figures of a ratio come
// from one run.
BENCHMARK(EngineCharacters)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(Floor);
BENCHMARK(BulletKinematicCharacters)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(Floor);
BENCHMARK(EngineCharacters)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(Terrain);
BENCHMARK(BulletKinematicCharacters)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(Terrain);
BENCHMARK(EngineCharacters)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(Crease);
BENCHMARK(BulletKinematicCharacters)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(Crease);
BENCHMARK(EngineCharacters)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(Stairs);
BENCHMARK(BulletKinematicCharacters)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(Stairs);
