// 500 debris boxes (they collide with the model, not with each other)
// dropped together onto a real model and settled for 8 s, then stepped on:
// the cost of a step of a scene at rest, in the engine's world (stepped by
// World::Update, one step a frame) against the same scene written directly
// on Bullet, set up as the engine sets up its world (the model's triangles
// in a triangle-mesh tree, unit boxes of margin 0 that know their faces,
// face-against-face clipping, pairs taken in the order of their bodies,
// gravity -20, the default material met with the smaller friction and the
// product of elasticities).
//
// Models: Debian's assimp-testmodels, a terrain (2,048 triangles) and a
// house (35,906), each scaled to 20 units across; the house stands on a
// ground (a box 200 x 1 x 200 whose top is the house's lowest point), so that
// what slides off its roof comes to rest. The "awake" counter is the number
// of boxes still awake when the timed steps begin.
//
// Compare the "Time" columns of each pair.

#include "foundation/Time.h"
#include "graphics/GraphicsDriver.h"
#include "physics/Collision.h"
#include "physics/PhysicsDriver.h"
#include "physics/Shape.h"
#include "physics/Simulation.h"
#include "physics/bullet/BulletMath.h"
#include "physics/bullet/BulletPhysicsDriver.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include "physics/TestModels.h"

#include "PhysicsBench.h"

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Quorvane;

namespace
{
    constexpr int Boxes = 500;
    constexpr int SettleSteps = 480;
    constexpr int TimedSteps = 300;

    const Testing::TestModel& Model(const std::string& name, bool zup)
    {
        static std::map<std::string, Testing::TestModel> models;
        auto found = models.find(name);
        if (found == models.end()) found = models.emplace(name, Testing::LoadTestModel(name, 20.0f, zup)).first;
        return found->second;
    }

    // Seeded places over the model and turns, as matrices of the engine.
    std::vector<Mat4> Placements(const Testing::TestModel& model)
    {
        std::mt19937 random(73);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<Mat4> placements;
        for (int n = 0; n < Boxes; ++n)
        {
            const Vec3 at(model.low[0] + 3 + unit(random) * (model.high[0] - model.low[0] - 6),
                          model.high[1] + 1 + unit(random) * 3,
                          model.low[2] + 3 + unit(random) * (model.high[2] - model.low[2] - 6));
            const Quat turn(Vec3(unit(random) * 360, unit(random) * 360, unit(random) * 360));
            Mat4 m;
            m.SetRotation(turn);
            m.t = Vec4(at.x, at.y, at.z, 1.0f);
            placements.push_back(m);
        }
        return placements;
    }

    using Bench::clockvalue;
    using Bench::Ready;


    void Engine(benchmark::State& state, const char* name, bool zup, bool ground)
    {
        Ready();
        const Testing::TestModel& model = Model(name, zup);
        if (model.Empty())
        {
            state.SkipWithError("model not found");
            return;
        }
        const std::vector<Mat4> placements = Placements(model);
        int awake = 0;
        for (auto _ : state)
        {
            state.PauseTiming();
            World* world = World::Create();
            Pivot* floor = Pivot::Create();
            Shape* mesh = PhysicsDriver::GetCurrent()->CreateShape();
            mesh->AddPolyMesh(model.vertices.data(), model.VertexCount(), model.indices.data(), model.TriangleCount());
            floor->SetShape(mesh);
            floor->SetCollisionType(Collision::Scene);
            if (ground)
            {
                Pivot* under = Pivot::Create();
                Shape* slab = Shape::Box(0, 0, 0, 0, 0, 0, 200, 1, 200);
                under->SetShape(slab);
                slab->Release();
                under->SetPosition(0, -0.5f, 0);
                under->SetCollisionType(Collision::Scene);
            }
            Shape* cube = Shape::Box();
            std::vector<Pivot*> boxes;
            for (const Mat4& placement : placements)
            {
                Pivot* box = Pivot::Create();
                box->SetShape(cube);
                box->SetCollisionType(Collision::Debris);
                box->SetMatrix(placement);
                box->SetMass(1);
                boxes.push_back(box);
            }
            Time::Reset();
            Time::Update();
            auto frame = [&] {
                clockvalue += 17;
                Time::Update();
                world->Update();
            };
            while (world->simulation->stepcounter < SettleSteps) frame();
            awake = 0;
            for (Pivot* box : boxes) awake += box->body && box->body->GetAwake() ? 1 : 0;
            const int start = world->simulation->stepcounter;
            state.ResumeTiming();
            while (world->simulation->stepcounter < start + TimedSteps) frame();
            state.PauseTiming();
            world->Release();
            mesh->Release();
            cube->Release();
            state.ResumeTiming();
        }
        state.counters["awake"] = awake;
        state.counters["steps"] = TimedSteps;
    }

    btScalar SmallerFriction(const btCollisionObject* a, const btCollisionObject* b)
    {
        return std::min(a->getFriction(), b->getFriction());
    }

    btScalar ProductOfRestitutions(const btCollisionObject* a, const btCollisionObject* b)
    {
        return a->getRestitution() * b->getRestitution();
    }

    void RawBullet(benchmark::State& state, const char* name, bool zup, bool ground)
    {
        const Testing::TestModel& model = Model(name, zup);
        if (model.Empty())
        {
            state.SkipWithError("model not found");
            return;
        }
        const std::vector<Mat4> placements = Placements(model);
        gCalculateCombinedFrictionCallback = &SmallerFriction;
        gCalculateCombinedRestitutionCallback = &ProductOfRestitutions;
        int awake = 0;
        for (auto _ : state)
        {
            state.PauseTiming();
            btDefaultCollisionConfiguration configuration;
            btCollisionDispatcher dispatcher(&configuration);
            btDbvtBroadphase broadphase;
            btSequentialImpulseConstraintSolver solver;
            btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
            world.getDispatchInfo().m_enableSatConvex = true;
            world.getDispatchInfo().m_deterministicOverlappingPairs = true;
            world.setGravity(btVector3(0, -20, 0));
            std::vector<float> vertices = model.vertices;
            std::vector<int> indices = model.indices;
            btTriangleIndexVertexArray arrays(model.TriangleCount(), indices.data(), 3 * sizeof(int),
                                              model.VertexCount(), vertices.data(), 3 * sizeof(float));
            btBvhTriangleMeshShape tree(&arrays, true, true);
            btBoxShape cube(btVector3(0.5f, 0.5f, 0.5f));
            cube.setMargin(0);
            cube.initializePolyhedralFeatures();
            btBoxShape slab(btVector3(100, 0.5f, 100));
            slab.setMargin(0);
            slab.initializePolyhedralFeatures();
            std::vector<std::unique_ptr<btDefaultMotionState>> motions;
            std::vector<std::unique_ptr<btRigidBody>> bodies;
            auto add = [&](btCollisionShape* shape, float mass, const btTransform& at, int group, int mask) {
                btVector3 inertia(0, 0, 0);
                if (mass > 0) shape->calculateLocalInertia(mass, inertia);
                motions.push_back(std::make_unique<btDefaultMotionState>(at));
                btRigidBody::btRigidBodyConstructionInfo info(mass, motions.back().get(), shape, inertia);
                info.m_friction = 0.3f;
                info.m_restitution = 0.1f;
                bodies.push_back(std::make_unique<btRigidBody>(info));
                world.addRigidBody(bodies.back().get(), group, mask);
            };
            add(&tree, 0, btTransform::getIdentity(), 1, -1);
            if (ground) add(&slab, 0, btTransform(btQuaternion::getIdentity(), btVector3(0, -0.5f, 0)), 1, -1);
            // Debris meets the model only.
            for (const Mat4& placement : placements) add(&cube, 1, ToBullet(placement), 2, 1);
            for (int step = 0; step < SettleSteps; ++step) world.stepSimulation(1.0f / 60.0f, 0);
            awake = 0;
            for (size_t n = ground ? 2 : 1; n < bodies.size(); ++n) awake += bodies[n]->isActive() ? 1 : 0;
            state.ResumeTiming();
            for (int step = 0; step < TimedSteps; ++step) world.stepSimulation(1.0f / 60.0f, 0);
            state.PauseTiming();
            for (auto& body : bodies) world.removeRigidBody(body.get());
            state.ResumeTiming();
        }
        state.counters["awake"] = awake;
        state.counters["steps"] = TimedSteps;
    }

    BENCHMARK_CAPTURE(Engine, Terrain, "HMP/terrain.hmp", true, false)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
    BENCHMARK_CAPTURE(RawBullet, Terrain, "HMP/terrain.hmp", true, false)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
    BENCHMARK_CAPTURE(Engine, House, "IFC/AC14-FZK-Haus.ifc", false, true)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
    BENCHMARK_CAPTURE(RawBullet, House, "IFC/AC14-FZK-Haus.ifc", false, true)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
}
