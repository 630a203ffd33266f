// Bodies at rest fall asleep and stand still: pairs of bodies that never
// collide (by the collision table, or a hidden entity) keep nobody awake and
// change nobody's path; a change of collision type, of the table or of
// visibility takes effect on bodies already touching; a sleeping body
// answers no velocity; and debris boxes settled on a real model sleep as in
// plain Bullet, configured as the engine configures it but without the
// engine's adjustment of contacts at the mesh's shared edges (the 500 boxes
// of the scene are in bench/rest.cpp; here fewer, for time).

#include "foundation/Hook.h"
#include "physics/PhysicsTesting.h"
#include "physics/RealModelDrops.h"
#include "physics/TestModels.h"

#include "physics/bullet/BulletBody.h"
#include "physics/bullet/BulletMath.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    bool Awake(Entity* entity) { return entity->body && entity->body->GetAwake(); }

    // A static triangle mesh of the given triangles on a pivot of type
    // Scene.
    Pivot* MeshFloor(const std::vector<float>& vertices, const std::vector<int>& indices)
    {
        Pivot* pivot = Pivot::Create();
        Shape* mesh = PhysicsDriver::GetCurrent()->CreateShape();
        mesh->AddPolyMesh(vertices.data(), static_cast<int>(vertices.size() / 3), indices.data(),
                          static_cast<int>(indices.size() / 3));
        pivot->SetShape(mesh);
        mesh->Release();
        pivot->SetCollisionType(Collision::Scene);
        return pivot;
    }

    // A flat grid of 1-unit squares, cells x cells, centred at the origin,
    // at y 0.
    Pivot* GridFloor(int cells)
    {
        std::vector<float> vertices;
        std::vector<int> indices;
        for (int z = 0; z <= cells; ++z)
            for (int x = 0; x <= cells; ++x)
                vertices.insert(vertices.end(), {x - cells / 2.0f, 0.0f, z - cells / 2.0f});
        for (int z = 0; z < cells; ++z)
            for (int x = 0; x < cells; ++x)
            {
                const int a = z * (cells + 1) + x, b = a + 1, c = a + cells + 1, d = c + 1;
                indices.insert(indices.end(), {a, c, b, b, c, d});
            }
        return MeshFloor(vertices, indices);
    }

    // Where a drop of boxes onto a model starts: seeded places over the
    // model's bounds and turns.
    struct BoxDrop
    {
        Vec3 position;
        Quat turn;
    };

    std::vector<BoxDrop> Drops(const TestModel& model, int count, unsigned seed)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<BoxDrop> drops;
        for (int n = 0; n < count; ++n)
        {
            BoxDrop drop;
            drop.position = Vec3(model.low[0] + 3 + unit(random) * (model.high[0] - model.low[0] - 6),
                                 model.high[1] + 1 + unit(random) * 3,
                                 model.low[2] + 3 + unit(random) * (model.high[2] - model.low[2] - 6));
            drop.turn = Quat(Vec3(unit(random) * 360, unit(random) * 360, unit(random) * 360));
            drops.push_back(drop);
        }
        return drops;
    }

    // The same drop in plain Bullet (RawBulletWorld without the engine's
    // edge adjustment): the boxes collide with the model only.
    // Answers how many boxes are awake after the given steps of 1/60 s.
    int RawBulletAwake(const TestModel& model, const std::vector<Mat4>& placements, int steps)
    {
        RawBulletWorld raw(PlainBullet);
        raw.SetMesh(model);
        for (const Mat4& at : placements) raw.Add(DropSolid::Box, {ToBullet(at), btVector3(0, 0, 0)});
        for (int step = 0; step < steps; ++step) raw.Frame(btScalar(1) / 60);
        return raw.Awake();
    }

    class SleepTest : public SimulationTest
    {
    protected:
        static Pivot* UnitBox(float x, float y, float z, int type)
        {
            Pivot* box = ShapedBox(x, y, z, 1, 1, 1, 1);
            box->SetCollisionType(type);
            return box;
        }
    };

    // A box at rest on a mesh floor falls asleep while a long bar of a type
    // it does not collide with keeps moving through it.
    TEST_F(SleepTest, ABodyThatDoesNotCollideKeepsNobodyAwake)
    {
        GridFloor(20);
        Pivot* box = UnitBox(0.2f, 0.5f, 0.3f, Collision::Debris);
        Pivot* bar = ShapedBox(-1, 0.5f, 0.3f, 12, 0.4f, 0.4f, 1);
        bar->SetCollisionType(Collision::Debris);
        bar->SetGravityMode(false);
        bar->body->SetVelocity(1, 0, 0);
        Step(240, true);
        ASSERT_TRUE(Awake(bar));
        EXPECT_GT(bar->GetPosition().x, 2.5f);
        EXPECT_FALSE(Awake(box));
        EXPECT_NEAR(box->GetPosition().y, 0.5f, 0.02f);
        EXPECT_EQ(box->GetVelocity(), Vec3());
    }

    // A body's pairs follow changes of what it collides with while it
    // rests: two debris boxes dropped into the same place rest inside each
    // other until they collide; a box resting on a slab falls through to the
    // floor below once it no longer collides with the slab.
    TEST_F(SleepTest, PairsFollowChangesOfTypeTableAndVisibility)
    {
        enum Change { SecondBoxType, DebrisTable, SlabType, SlabTable, SlabHidden };
        const struct
        {
            Change change;
            const char* what;
        } cases[] = {
            {SecondBoxType, "one of two boxes inside each other becomes a prop"},
            {DebrisTable, "debris collides with debris"},
            {SlabType, "the slab's type no longer collides with props"},
            {SlabTable, "the slab's type is told to ignore props"},
            {SlabHidden, "the slab is hidden"},
        };
        constexpr int Slab = 7;
        for (const auto& row : cases)
        {
            world->Release();
            world = World::Create();
            simulation = static_cast<BulletSimulation*>(world->simulation);
            physics->SetCollisionResponse(Collision::Debris, Collision::Debris, Collision::None);
            physics->SetCollisionResponse(Slab, Collision::Prop, Collision::Collide);
            GridFloor(20);
            const bool boxes = row.change == SecondBoxType || row.change == DebrisTable;
            Pivot* first = nullptr;
            Pivot* second = nullptr;
            Pivot* slab = nullptr;
            if (boxes)
            {
                first = UnitBox(0, 0.5f, 0, Collision::Debris);
                second = UnitBox(0.1f, 0.6f, 0.05f, Collision::Debris);
            }
            else
            {
                slab = ShapedBox(0, 2, 0, 6, 0.5f, 6, 0);
                slab->SetCollisionType(Slab);
                first = UnitBox(0.3f, 2.75f, -0.2f, Collision::Prop);
            }
            Step(180, true);
            ASSERT_FALSE(Awake(first)) << row.what;
            const Vec3 before = first->GetPosition();
            switch (row.change)
            {
            case SecondBoxType: second->SetCollisionType(Collision::Prop); break;
            case DebrisTable: physics->SetCollisionResponse(Collision::Debris, Collision::Debris, Collision::Collide); break;
            case SlabType: slab->SetCollisionType(Slab + 1); break;
            case SlabTable: physics->SetCollisionResponse(Slab, Collision::Prop, Collision::None); break;
            case SlabHidden: slab->Hide(); break;
            }
            Step(180, true);
            if (boxes)
            {
                // Pushed apart: no longer inside each other.
                const Vec3 apart = first->GetPosition() - second->GetPosition();
                EXPECT_GT(std::max({std::fabs(apart.x), std::fabs(apart.y), std::fabs(apart.z)}), 0.95f) << row.what;
            }
            else
            {
                EXPECT_NEAR(before.y, 2.75f, 0.02f) << row.what;
                EXPECT_NEAR(first->GetPosition().y, 0.5f, 0.02f) << row.what;
            }
        }
        physics->SetCollisionResponse(Collision::Debris, Collision::Debris, Collision::None);
    }

    // Triggers are still reported once their pair is in the cache only
    // because it triggers.
    TEST_F(SleepTest, TriggerOverlapsAreStillReported)
    {
        GridFloor(20);
        Pivot* zone = ShapedBox(0, 1, 0, 2, 2, 2, 0);
        zone->SetCollisionType(Collision::Trigger);
        physics->SetCollisionResponse(Collision::Prop, Collision::Trigger, Collision::Trigger);
        Pivot* box = UnitBox(5, 0.5f, 0, Collision::Prop);
        box->SetGravityMode(false);
        box->body->SetVelocity(-4, 0, 0);
        static int overlaps;
        overlaps = 0;
        box->AddHook(Hook::CollisionHook, +[](Object*, Entity*, float*, float*, float) { ++overlaps; });
        for (int n = 0; n < 90; ++n) Step(1, true);
        EXPECT_GT(overlaps, 10);
        physics->SetCollisionResponse(Collision::Prop, Collision::Trigger, Collision::None);
    }

    // A ball rolling slowly falls asleep and from then on answers no
    // velocity and no turn, and stays where it is.
    TEST_F(SleepTest, ASleepingBodyAnswersNoVelocity)
    {
        for (const bool mesh : {false, true})
        {
            world->Release();
            world = World::Create();
            simulation = static_cast<BulletSimulation*>(world->simulation);
            if (mesh)
                GridFloor(40);
            else
                ShapedBox(0, -0.5f, 0, 40, 1, 40, 0);
            Pivot* ball = Pivot::Create();
            Shape* sphere = Shape::Sphere(0, 0, 0, 0, 0, 0, 1, 1, 1);
            ball->SetShape(sphere);
            sphere->Release();
            ball->SetPosition(0, 0.5f, 0);
            ball->SetMass(1);
            ball->body->SetVelocity(0.4f, 0, 0.1f);
            ball->body->SetOmega(0.2f, 0, -0.8f);
            int steps = 0;
            Step(2, true);
            while (Awake(ball) && steps < 600)
            {
                Step(1, true);
                ++steps;
            }
            ASSERT_FALSE(Awake(ball)) << (mesh ? "mesh" : "box");
            EXPECT_GT(ball->GetPosition().x, 0.1f);
            for (int n = 0; n < 3; ++n)
            {
                EXPECT_EQ(ball->GetVelocity(), Vec3()) << n;
                EXPECT_EQ(ball->GetOmega(), Vec3()) << n;
                EXPECT_EQ(ball->body->GetNextStepStart().velocity, Vec3()) << n;
                EXPECT_EQ(ball->GetPointVelocity(ball->GetPosition() + Vec3(0, 0.5f, 0)), Vec3()) << n;
                const Vec3 at = ball->GetPosition();
                Step(1, true);
                EXPECT_EQ(ball->GetPosition(), at);
            }
            // Woken, it answers the library's velocity again.
            ball->body->SetVelocity(0, 3, 0);
            Step(1, true);
            EXPECT_GT(ball->GetVelocity().y, 2.0f);
        }
    }

    // A box dropped onto a model, or onto a ramp of a primitive box, ends at
    // the same place whatever bodies of types it does not collide with fall
    // through it and beside it.
    TEST_F(SleepTest, APathDoesNotDependOnBodiesItNeverTouches)
    {
        const TestModel model = LoadTestModel("HMP/terrain.hmp", 20.0f, true);
        ASSERT_FALSE(model.Empty());
        for (const bool ramp : {true, false})
        {
            const float top = ramp ? 4.0f : model.high[1];
            std::vector<Vec3> ends;
            const int counts[] = {0, 5, 20};
            for (int others : counts)
            {
                world->Release();
                world = World::Create();
                simulation = static_cast<BulletSimulation*>(world->simulation);
                if (ramp)
                {
                    ShapedBox(0, -0.5f, 0, 40, 1, 40, 0)->SetCollisionType(Collision::Scene);
                    ShapedBox(0, 1, 0, 8, 0.5f, 8, 0, 25)->SetCollisionType(Collision::Scene);
                }
                else
                {
                    MeshFloor(model.vertices, model.indices);
                }
                Pivot* box = UnitBox(1.3f, top + 2, -2.1f, Collision::Debris);
                box->SetRotation(30, 40, 50);
                for (int n = 0; n < others; ++n)
                {
                    // Through its path, beside it, and far away.
                    Pivot* other = UnitBox(1.3f + 0.3f * (n % 4) - 0.4f, top + 1 + 0.7f * n,
                                           -2.1f + 0.5f * (n % 3) - 0.5f, Collision::Debris);
                    other->SetRotation(n * 17.0f, n * 29.0f, 0);
                }
                Step(300, true);
                ends.push_back(box->GetPosition());
            }
            for (size_t n = 1; n < ends.size(); ++n)
                EXPECT_EQ(ends[n], ends[0]) << counts[n] << " other bodies, " << (ramp ? "ramp" : "terrain");
        }
    }

    // 120 debris boxes (which do not collide with each other) dropped
    // together onto a terrain model settle for 4 s: about as many stay awake
    // as in plain Bullet's world of the same scene.
    TEST_F(SleepTest, DebrisOnAModelSleepsAsInBullet)
    {
        const TestModel model = LoadTestModel("HMP/terrain.hmp", 20.0f, true);
        ASSERT_FALSE(model.Empty());
        const std::vector<BoxDrop> drops = Drops(model, 120, 73);
        MeshFloor(model.vertices, model.indices);
        std::vector<Pivot*> boxes;
        std::vector<Mat4> placements;
        for (const BoxDrop& drop : drops)
        {
            Pivot* box = UnitBox(drop.position.x, drop.position.y, drop.position.z, Collision::Debris);
            box->SetRotation(drop.turn);
            boxes.push_back(box);
            placements.push_back(box->GetMatrix());
        }
        constexpr int Steps = 240;
        Step(Steps, true);
        int awake = 0;
        for (Pivot* box : boxes) awake += Awake(box) ? 1 : 0;
        const int raw = RawBulletAwake(model, placements, Steps);
        RecordProperty("awake", awake);
        RecordProperty("awake_in_plain_bullet", raw);
        std::printf("awake after %d steps: engine %d of %zu, plain Bullet %d\n", Steps, awake, boxes.size(), raw);
        EXPECT_LE(awake, raw + std::max(2, raw / 10)) << "plain Bullet: " << raw;
    }
}
