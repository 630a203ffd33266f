// 100 characters walking on a flat floor among 60 boxes (half of them
// static, half dynamic) for 600 steps of 1/60 s: the engine's character
// controllers (entities in character mode, moved by the simulation's steps,
// placed after each step) against the plainest code doing the same queries
// directly on Bullet (one dynamics world with the same bodies; per character
// and step: its own integration, a broadphase box test, a downward convex
// sweep of its cylinder, two contact tests per nearby body and a distance
// test against every other character).
//
// "per_character_step" is the time of one character's step; the ratio of
// the two is the engine's overhead over the bare queries.

#include "foundation/math/Math.h"
#include "graphics/GraphicsDriver.h"
#include "physics/Shape.h"
#include "physics/bullet/BulletPhysicsDriver.h"
#include "physics/bullet/BulletSimulation.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace Quorvane;

namespace
{
    constexpr int Characters = 100;
    constexpr int Boxes = 60;
    constexpr int Steps = 600;

    // Characters on a 10 x 10 grid, 3 units apart; boxes between them.
    btVector3 CharacterPlace(int n) { return btVector3((n % 10 - 5) * 3.0f, 0.0f, (n / 10 - 5) * 3.0f); }
    btVector3 BoxPlace(int n) { return btVector3((n % 10 - 5) * 3.0f + 1.5f, 0.5f, (n / 10 - 3) * 3.0f + 1.5f); }
    // Each character walks its own way at 2 units per second.
    float Heading(int n) { return static_cast<float>(n * 37 % 360); }

    void EngineCharacters(benchmark::State& state)
    {
        static const bool ready = [] {
            GraphicsDriver::SetCreator(nullptr);
            PhysicsDriver::SetCurrent(BulletPhysicsDriver::Create());
            return true;
        }();
        (void)ready;
        for (auto _ : state)
        {
            state.PauseTiming();
            World* world = World::Create();
            auto* simulation = static_cast<BulletSimulation*>(world->simulation);
            Pivot* floor = Pivot::Create();
            Shape* slab = Shape::Box(0, 0, 0, 0, 0, 0, 100, 1, 100);
            floor->SetShape(slab);
            floor->SetPosition(0, -0.5f, 0);
            Shape* cube = Shape::Box();
            for (int n = 0; n < Boxes; ++n)
            {
                Pivot* box = Pivot::Create();
                box->SetShape(cube);
                const btVector3 p = BoxPlace(n);
                box->SetPosition(p.x(), p.y(), p.z());
                box->SetMass(n % 2 ? 1.0f : 0.0f);
            }
            std::vector<Entity*> walkers;
            for (int n = 0; n < Characters; ++n)
            {
                Pivot* walker = Pivot::Create();
                const btVector3 p = CharacterPlace(n);
                walker->SetPosition(p.x(), p.y(), p.z());
                walker->SetMass(1);
                walker->SetPhysicsMode(Entity::CharacterPhysics);
                walkers.push_back(walker);
            }
            state.ResumeTiming();
            for (int step = 0; step < Steps; ++step)
            {
                for (int n = 0; n < Characters; ++n) walkers[static_cast<size_t>(n)]->SetInput(Heading(n), 2);
                simulation->BeginStep();
                simulation->Advance();
                simulation->EndStep();
                simulation->UpdateEntities(true);
            }
            state.PauseTiming();
            world->Release();
            slab->Release();
            cube->Release();
            state.ResumeTiming();
        }
        state.counters["per_character_step"] = benchmark::Counter(
            Characters * Steps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

    // The bare queries of one character step on Bullet.
    struct RawCharacter
    {
        btVector3 position;
        btVector3 velocity = btVector3(0, 0, 0);
        btVector3 desired;
    };

    struct CollectBoxes : btBroadphaseAabbCallback
    {
        bool process(const btBroadphaseProxy* proxy) override
        {
            found.push_back(static_cast<btCollisionObject*>(proxy->m_clientObject));
            return true;
        }
        std::vector<btCollisionObject*> found;
    };

    struct Sweep : btCollisionWorld::ConvexResultCallback
    {
        btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool) override
        {
            if (result.m_hitNormalLocal.y() > 0.7f && result.m_hitPointLocal.y() > highest)
                highest = result.m_hitPointLocal.y();
            return m_closestHitFraction;
        }
        btScalar highest = -BT_LARGE_FLOAT;
    };

    struct Penetrations : btCollisionWorld::ContactResultCallback
    {
        btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper*, int, int,
                                 const btCollisionObjectWrapper*, int, int) override
        {
            if (point.getDistance() < 0) push += point.m_normalWorldOnB * -point.getDistance();
            return 0;
        }
        btVector3 push = btVector3(0, 0, 0);
    };

    void RawBulletCharacters(benchmark::State& state)
    {
        for (auto _ : state)
        {
            state.PauseTiming();
            btDefaultCollisionConfiguration configuration;
            btCollisionDispatcher dispatcher(&configuration);
            btDbvtBroadphase broadphase;
            btSequentialImpulseConstraintSolver solver;
            btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
            world.setGravity(btVector3(0, -20, 0));
            btBoxShape slab(btVector3(50, 0.5f, 50));
            btBoxShape cube(btVector3(0.5f, 0.5f, 0.5f));
            slab.setMargin(0);
            cube.setMargin(0);
            std::vector<std::unique_ptr<btRigidBody>> bodies;
            auto add = [&](btCollisionShape* shape, const btVector3& at, btScalar mass) {
                btVector3 inertia(0, 0, 0);
                if (mass > 0) shape->calculateLocalInertia(mass, inertia);
                btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape, inertia);
                info.m_startWorldTransform.setOrigin(at);
                info.m_friction = 0.3f;
                bodies.push_back(std::make_unique<btRigidBody>(info));
                world.addRigidBody(bodies.back().get());
            };
            add(&slab, btVector3(0, -0.5f, 0), 0);
            for (int n = 0; n < Boxes; ++n) add(&cube, BoxPlace(n), n % 2 ? 1.0f : 0.0f);
            std::vector<RawCharacter> characters(Characters);
            for (int n = 0; n < Characters; ++n)
            {
                characters[static_cast<size_t>(n)].position = CharacterPlace(n);
                const float a = Heading(n);
                characters[static_cast<size_t>(n)].desired =
                    btVector3(Math::Sin(a) * 2.0f, 0, Math::Cos(a) * 2.0f);
            }
            btCylinderShape cylinder(btVector3(0.4f, 0.9f, 0.4f));
            btCylinderShape lower(btVector3(0.4f, 0.255f, 0.4f));
            btCylinderShape upper(btVector3(0.4f, 0.645f, 0.4f));
            btCollisionObject probe;
            state.ResumeTiming();
            for (int step = 0; step < Steps; ++step)
            {
                world.stepSimulation(1.0f / 60.0f, 0);
                for (RawCharacter& c : characters)
                {
                    btVector3 change = c.desired - c.velocity;
                    change.setY(0);
                    if (change.length() > 1) change.normalize();
                    c.velocity += change + btVector3(0, -20.0f / 60.0f, 0);
                    const btVector3 old = c.position;
                    c.position += c.velocity / 60.0f;
                    CollectBoxes near;
                    broadphase.aabbTest(c.position - btVector3(1.4f, 1, 1.4f), c.position + btVector3(1.4f, 2.8f, 1.4f),
                                        near);
                    Sweep sweep;
                    world.convexSweepTest(&cylinder,
                                          btTransform(btMatrix3x3::getIdentity(), c.position + btVector3(0, 1.425f, 0)),
                                          btTransform(btMatrix3x3::getIdentity(), c.position + btVector3(0, 0.8f, 0)),
                                          sweep);
                    btVector3 push(0, 0, 0);
                    for (btCollisionObject* other : near.found)
                    {
                        const std::pair<btCylinderShape*, float> bands[] = {{&lower, 0.255f}, {&upper, 1.155f}};
                        for (const auto& band : bands)
                        {
                            probe.setCollisionShape(band.first);
                            probe.setWorldTransform(
                                btTransform(btMatrix3x3::getIdentity(), c.position + btVector3(0, band.second, 0)));
                            Penetrations penetrations;
                            world.contactPairTest(&probe, other, penetrations);
                            push += penetrations.push;
                        }
                    }
                    for (RawCharacter& other : characters)
                    {
                        if (&other == &c) continue;
                        btVector3 q = c.position - other.position;
                        q.setY(0);
                        const btScalar overlap = 0.8f - q.length();
                        if (overlap > 0 && q.length() > 0) push += q.normalized() * overlap * 0.5f;
                    }
                    c.position += push;
                    if (sweep.highest > c.position.y()) c.position.setY(sweep.highest);
                    c.velocity = (c.position - old) * 60.0f * 0.985f;
                }
            }
            state.PauseTiming();
            for (auto& body : bodies) world.removeRigidBody(body.get());
            state.ResumeTiming();
        }
        state.counters["per_character_step"] = benchmark::Counter(
            Characters * Steps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
}

BENCHMARK(EngineCharacters)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(RawBulletCharacters)->Unit(benchmark::kMillisecond)->Iterations(3);
