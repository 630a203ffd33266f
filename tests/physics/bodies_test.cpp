// Rigid bodies and the simulation on Bullet: deferred building, forces,
// torques, gravity, the collision responses at work, contacts, triggers,
// stepping and the dispatch of collisions to entity hooks.

#include "physics/PhysicsTesting.h"

#include "foundation/Hook.h"
#include "foundation/RuntimeError.h"
#include "foundation/Time.h"
#include "geometry/Brush.h"
#include "geometry/Surface.h"
#include "physics/bullet/BulletBody.h"
#include "physics/bullet/BulletSimulation.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    class BodyTest : public SimulationTest
    {
    protected:

        static BulletBody* BodyOf(Entity* entity) { return static_cast<BulletBody*>(entity->body); }

        // A pivot with a box shape of that size at a height.
        Pivot* Box(float y, float mass, float width = 1.0f, float height = 1.0f)
        {
            return ShapedBox(0, y, 0, width, height, width, mass);
        }

        // A static floor 20 wide whose top is at y 0: a box, or a triangle mesh
        // of one square.
        static Pivot* Floor(bool mesh)
        {
            if (!mesh) return ShapedBox(0, -0.5f, 0, 20, 1, 20, 0);
            Surface* square = Surface::Create();
            for (const Vec3& p : {Vec3(-10, 0, -10), Vec3(10, 0, -10), Vec3(10, 0, 10), Vec3(-10, 0, 10)})
                square->AddVertex(p);
            square->AddTriangle(0, 2, 1);
            square->AddTriangle(0, 3, 2);
            Shape* shape = Shape::PolyMesh(square);
            square->Release();
            Pivot* floor = Pivot::Create();
            floor->SetShape(shape);
            shape->Release();
            return floor;
        }
    };

    TEST_F(BodyTest, FreeFallFollowsTheStepsOfOneSixtiethSecond)
    {
        Pivot* pivot = Pivot::Create();
        pivot->SetMass(1);
        Step(60);
        BulletBody* body = BodyOf(pivot);
        EXPECT_NEAR(body->GetVelocity().y, -20.0f, 1e-3f);
        // v grows by 20/60 each step and moves the body by v/60: the drop
        // is 20/3600 x (1 + ... + 60).
        EXPECT_NEAR(body->matrix.t.y, -10.1667f, 1e-3f);
        EXPECT_TRUE(body->GetAwake());
        EXPECT_EQ(body->stepstamp, simulation->stepcounter);
    }

    TEST_F(BodyTest, GravityModeOffFloats)
    {
        Pivot* pivot = Pivot::Create();
        pivot->SetMass(1);
        pivot->SetGravityMode(false);
        pivot->SetGravityMode(true);
        pivot->SetGravityMode(false);
        Step(10);
        EXPECT_FALSE(pivot->GetGravityMode());
        EXPECT_EQ(pivot->body->GetVelocity(), Vec3());
    }

    TEST_F(BodyTest, AForceActsForOneStepAndIsDroppedWithoutMass)
    {
        Pivot* moving = Pivot::Create();
        moving->SetMass(2);
        moving->SetGravityMode(false);
        Step();
        moving->AddForce(120, 0, 0);
        Step();
        EXPECT_NEAR(moving->GetVelocity().x, 1.0f, 1e-5f); // F / m / 60
        Step();
        EXPECT_NEAR(moving->GetVelocity().x, 1.0f, 1e-5f);

        // A static body drops the force; it is gone when the body gets a mass.
        Pivot* still = Box(5, 0);
        Step();
        still->AddForce(6000, 0, 0);
        Step();
        EXPECT_EQ(still->body->force, Vec3());
        still->SetMass(1);
        Step();
        EXPECT_NEAR(still->GetVelocity().x, 0.0f, 1e-6f);
        EXPECT_NEAR(still->GetVelocity().y, -20.0f / 60.0f, 1e-5f);
    }

    TEST_F(BodyTest, TorqueInDegreesReachesTheLibraryInRadiansAndZeroInertiaIsAThousandthOfTheMass)
    {
        Pivot* pivot = Pivot::Create();
        pivot->SetMass(2);
        pivot->SetGravityMode(false);
        Step();
        BulletBody* body = BodyOf(pivot);
        ASSERT_NE(body->rigidbody, nullptr);
        EXPECT_TRUE(Near(body->GetInertia(), Vec3(0.002f), 1e-7f));
        pivot->AddTorque(0, 90, 0);
        Step();
        // (pi / 2) / 0.002 / 60 radians per second; the entity reads degrees.
        const float expected = static_cast<float>(M_PI / 2 / 0.002 / 60);
        EXPECT_NEAR(body->GetOmega().y, expected, 1e-3f);
        EXPECT_NEAR(pivot->GetOmega().y, expected * 180.0f / static_cast<float>(M_PI), 0.05f);
        EXPECT_NEAR(body->GetOmega().x, 0.0f, 1e-5f);
    }

    TEST_F(BodyTest, ALibraryBodyExistsOnlyWithAShapeAMassOrAJoint)
    {
        Pivot* pivot = Pivot::Create();
        struct Row
        {
            const char* what;
            float mass;
            bool jointed;
            bool body;
        };
        const Row rows[] = {
            {"no shape, mass 0", 0, false, false},
            {"mass 1", 1, false, true},
            {"back to mass 0", 0, false, false},
            {"mass 1 again", 1, false, true},
            {"mass 0 with a joint", 0, true, true},
        };
        for (const Row& row : rows)
        {
            if (row.jointed) pivot->joints.push_back(nullptr);
            pivot->SetMass(row.mass);
            Step();
            EXPECT_EQ(BodyOf(pivot)->rigidbody != nullptr, row.body) << row.what;
        }
        pivot->joints.clear();

        // A shape alone makes a static library body that keeps mass 0.
        Pivot* floor = Box(0, 0);
        Step();
        ASSERT_NE(BodyOf(floor)->rigidbody, nullptr);
        EXPECT_TRUE(BodyOf(floor)->rigidbody->isStaticObject());
    }

    TEST_F(BodyTest, ShapesAreScaledPerBodyAndTurnAboutTheirCentreOfMass)
    {
        // A box placed off the entity's origin: the body turns about the
        // box's centre, so the entity's origin stays on the box's far side.
        Pivot* pivot = Pivot::Create();
        Shape* box = Shape::Box(2, 0, 0, 0, 0, 0, 1, 1, 1);
        pivot->SetShape(box);
        pivot->SetScale(2, 2, 2);
        pivot->SetMass(1);
        pivot->SetGravityMode(false);
        Step();
        BulletBody* body = BodyOf(pivot);
        btVector3 low, high;
        body->rigidbody->getAabb(low, high);
        EXPECT_NEAR(low.x(), 3.0f, 1e-4f);
        EXPECT_NEAR(high.x(), 5.0f, 1e-4f);
        EXPECT_NEAR(body->rigidbody->getCenterOfMassPosition().x(), 4.0f, 1e-4f);
        // The shape itself is untouched by the body's scale.
        EXPECT_NEAR(box->aabb.max.x, 2.5f, 1e-4f);
        // A quarter turn in one second about the box's centre at x = 4.
        pivot->body->SetOmega(0, static_cast<float>(M_PI) / 2, 0);
        Step(60);
        EXPECT_NEAR(body->matrix.t.x, 4.0f, 1e-2f);
        EXPECT_NEAR(std::fabs(body->matrix.t.z), 4.0f, 1e-2f);
        EXPECT_NEAR(body->matrix.t.y, 0.0f, 1e-4f);
        box->Release();
    }

    TEST_F(BodyTest, ScaleBelowATenThousandthAndFlatMatricesStayUsable)
    {
        Pivot* pivot = Box(0, 1);
        pivot->body->SetScale(Vec3(0, 1, 1));
        EXPECT_FLOAT_EQ(pivot->body->scale.x, 0.0001f);
        Mat4 flat;
        flat.i = Vec4(0, 0, 0, 0);
        flat.t = Vec4(1, 2, 3, 1);
        pivot->body->SetMatrix(flat, Quat());
        EXPECT_EQ(pivot->body->matrix.i, Vec4(1, 0, 0, 0));
        EXPECT_EQ(pivot->body->matrix.t, Vec4(1, 2, 3, 1));
        Step(2);
        EXPECT_TRUE(std::isfinite(pivot->body->matrix.t.y));
    }

    // Counts the collision hook calls of entities and keeps the last call.
    struct Hits
    {
        static std::vector<Hits*>& All()
        {
            static std::vector<Hits*> all;
            return all;
        }
        Entity* entity = nullptr;
        int count = 0;
        Entity* other = nullptr;
        Vec3 normal;
        Vec3 position;

        static void Hook(Object* self, Entity* other, float* p, float* n, float)
        {
            for (Hits* hits : All())
                if (hits->entity == self)
                {
                    ++hits->count;
                    hits->other = other;
                    hits->position = Vec3(p[0], p[1], p[2]);
                    hits->normal = Vec3(n[0], n[1], n[2]);
                }
        }
    };

    TEST_F(BodyTest, ResponsesDecideContactsAndTriggers)
    {
        struct Row
        {
            int falling;
            int floor;
            bool rests;
            bool records;
            bool trigger;
        };
        const Row rows[] = {
            {Collision::Prop, Collision::Prop, true, true, false},
            {Collision::Prop, Collision::Trigger, false, false, false},
            {Collision::Character, Collision::Trigger, false, true, true},
            {Collision::Debris, Collision::Debris, false, false, false},
        };
        float x = 0;
        for (const Row& row : rows)
        {
            x += 20;
            Pivot* floor = Box(0, 0, 4, 1);
            floor->SetPosition(x, 0, 0);
            floor->SetCollisionType(row.floor);
            Pivot* falling = Box(1.2f, 1);
            falling->SetPosition(x, 1.2f, 0);
            falling->SetCollisionType(row.falling);
            Hits onfalling, onfloor;
            onfalling.entity = falling;
            onfloor.entity = floor;
            Hits::All() = {&onfalling, &onfloor};
            falling->AddHook(Hook::CollisionHook, &Hits::Hook);
            floor->AddHook(Hook::CollisionHook, &Hits::Hook);
            Step(40);
            const std::string what = std::to_string(row.falling) + " on " + std::to_string(row.floor);
            EXPECT_EQ(falling->body->matrix.t.y > 0.9f, row.rests) << what;
            EXPECT_EQ(onfalling.count > 0, row.records) << what;
            EXPECT_EQ(onfloor.count, onfalling.count) << what;
            if (onfalling.count > 0)
            {
                EXPECT_EQ(onfalling.other, floor);
                EXPECT_EQ(onfloor.other, falling);
                if (row.trigger)
                {
                    EXPECT_EQ(onfalling.normal, Vec3()) << what;
                    EXPECT_EQ(onfalling.position, Vec3()) << what;
                }
                else
                {
                    // Each side sees the normal from itself.
                    EXPECT_TRUE(Near(onfalling.normal, Vec3(0, 1, 0), 1e-3f)) << what;
                    EXPECT_TRUE(Near(onfloor.normal, Vec3(0, -1, 0), 1e-3f)) << what;
                }
            }
            Hits::All().clear();
            floor->Free();
            falling->Free();
            Step();
        }
    }

    TEST_F(BodyTest, TriggersFireOnlyWhileTheShapesOverlap)
    {
        Pivot* trigger = Box(0, 0, 4, 1);
        trigger->SetCollisionType(Collision::Trigger);
        // A character hovering a hundredth above the trigger, then inside it.
        Pivot* character = Box(1.01f, 1);
        character->SetCollisionType(Collision::Character);
        character->SetGravityMode(false);
        static int hits;
        hits = 0;
        character->AddHook(Hook::CollisionHook, +[](Object*, Entity*, float*, float*, float) { ++hits; });
        Step(5);
        EXPECT_EQ(hits, 0);
        character->SetPosition(0, 0.9f, 0);
        Step(5);
        EXPECT_EQ(hits, 5);
    }

    TEST_F(BodyTest, PositionAndRotationForcesDriveTowardsTheirTargets)
    {
        // A unit box: a body without a shape has next to no inertia.
        Pivot* pivot = Box(0, 1);
        pivot->SetGravityMode(false);
        Step();
        // Driven between steps, as from an "UpdatePhysics" function.
        for (int n = 0; n < 60; ++n)
        {
            pivot->PhysicsSetPosition(0, 2, 0, 1.0f);
            pivot->PhysicsSetRotation(0, 30, 0, 1.0f);
            Step();
        }
        EXPECT_NEAR(pivot->body->matrix.t.y, 2.0f, 0.01f);
        EXPECT_NEAR(Vec3(pivot->body->rotation).y, 30.0f, 0.5f);
    }

    TEST_F(BodyTest, HidingTheParentOfARestingBodyMakesItFall)
    {
        Box(0, 0, 4, 1);
        Pivot* parent = Pivot::Create();
        Pivot* resting = Box(1.0f, 1);
        resting->SetParent(parent);
        // Long enough for the library to put the body to sleep.
        Step(200);
        EXPECT_NEAR(resting->body->matrix.t.y, 1.0f, 0.02f);
        EXPECT_FALSE(resting->body->GetAwake());
        parent->Hide();
        Step(30);
        EXPECT_LT(resting->body->matrix.t.y, 0.0f);
    }

    TEST_F(BodyTest, ASleepingBodyFallsWhenItsFloorMovesOrGoesAway)
    {
        struct Row
        {
            const char* what;
            void (*change)(Entity* floor);
            float below; // the box is lower than this a second later
        };
        const Row rows[] = {
            {"hidden", [](Entity* floor) { floor->Hide(); }, -5.0f},
            // It lands on the floor again, 10 units lower.
            {"moved 10 down", [](Entity* floor) { floor->SetPosition(floor->GetPosition(true) - Vec3(0, 10, 0)); },
             -5.0f},
            {"freed", [](Entity* floor) { floor->Free(); }, -5.0f},
            // A character's body leaves the library.
            {"made a character", [](Entity* floor) { floor->SetPhysicsMode(Entity::CharacterPhysics); }, -5.0f},
        };
        float x = 0;
        for (const Row& row : rows)
        {
            x += 10;
            Pivot* floor = ShapedBox(x, 0, 0, 4, 1, 4, 0);
            Pivot* resting = ShapedBox(x, 1, 0, 1, 1, 1, 1);
            // Long enough for the library to put the body to sleep.
            Step(200);
            EXPECT_NEAR(resting->body->matrix.t.y, 1.0f, 0.02f) << row.what;
            ASSERT_FALSE(resting->body->GetAwake()) << row.what;
            row.change(floor);
            Step(60);
            EXPECT_LT(resting->body->matrix.t.y, row.below) << row.what;
        }
    }

    TEST_F(BodyTest, ABodyMadeStaticWhileItMovesLeavesItsEntityWhereItStopped)
    {
        // With a shape the body stays in the library as a static body;
        // without one it leaves the library.
        for (bool shaped : {true, false})
        {
            Pivot* pivot = shaped ? ShapedBox(0, 0, 0, 1, 1, 1, 1) : Pivot::Create();
            pivot->SetMass(1);
            Step(10, true);
            ASSERT_LT(pivot->GetVelocity().y, -1.0f) << shaped;
            pivot->SetMass(0);
            Step(1, true);
            const Vec3 stopped = pivot->body->matrix.GetTranslation();
            for (int n = 0; n < 3; ++n)
            {
                Step(1, true);
                EXPECT_EQ(pivot->body->matrix.GetTranslation(), stopped) << shaped << n;
                EXPECT_TRUE(Near(pivot->GetPosition(true), stopped, 1e-5f)) << shaped << n;
            }
            // A body that no longer moves reports no velocity.
            EXPECT_EQ(pivot->GetVelocity(), Vec3()) << shaped;
            pivot->Release();
        }
    }

    TEST_F(BodyTest, ContactsTakeTheSmallerFrictionAndTheProductOfElasticities)
    {
        Pivot* floor = Box(0, 0, 4, 1);
        floor->SetFriction(0.8f, 0.1f);
        Box(1.0f, 1);
        Step(5);
        EXPECT_FLOAT_EQ(floor->body->GetFriction().x, 0.8f);
        EXPECT_FLOAT_EQ(floor->body->GetFriction().y, 0.1f);
        btDispatcher* dispatcher = simulation->GetLibraryWorld()->getDispatcher();
        int points = 0;
        for (int m = 0; m < dispatcher->getNumManifolds(); ++m)
        {
            btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(m);
            for (int c = 0; c < manifold->getNumContacts(); ++c, ++points)
            {
                EXPECT_FLOAT_EQ(manifold->getContactPoint(c).m_combinedFriction, 0.3f);
                EXPECT_FLOAT_EQ(manifold->getContactPoint(c).m_combinedRestitution, 0.01f);
            }
        }
        EXPECT_GT(points, 0);
    }

    TEST_F(BodyTest, AHookFreeingTheOtherEntityIsSafe)
    {
        Pivot* floor = Box(0, 0, 4, 1);
        Pivot* falling = Box(1.0f, 1);
        static Entity* victim;
        static int calls;
        victim = floor;
        calls = 0;
        falling->AddHook(Hook::CollisionHook, +[](Object*, Entity* other, float*, float*, float) {
            ++calls;
            if (other == victim)
            {
                victim = nullptr;
                other->Free();
            }
        });
        Step(30);
        EXPECT_GE(calls, 1);
        EXPECT_EQ(victim, nullptr);
        // With the floor gone the box falls.
        EXPECT_LT(falling->body->matrix.t.y, 0.0f);
    }

    TEST_F(BodyTest, APlacementDuringAStepWinsOverItsResult)
    {
        Pivot* pivot = Pivot::Create();
        pivot->SetMass(1);
        Step(5);
        simulation->BeginStep();
        simulation->Advance();
        pivot->SetPosition(7, 8, 9);
        simulation->EndStep();
        EXPECT_EQ(pivot->body->matrix.GetTranslation(), Vec3(7, 8, 9));
        Step();
        EXPECT_NEAR(pivot->body->matrix.t.x, 7.0f, 1e-5f);
        // Moving a body by its matrix stops it: one step of gravity remains.
        EXPECT_NEAR(pivot->GetVelocity().y, -20.0f / 60.0f, 1e-4f);
    }

    TEST_F(BodyTest, TheEntityFollowsItsBodyOnceTheFrameSteps)
    {
        Pivot* pivot = Pivot::Create();
        pivot->SetMass(1);
        Step(3);
        const Mat4 before = pivot->body->GetPrevMatrix();
        simulation->UpdateEntities(true);
        // In a stepping frame the entity shows the pose before the latest
        // step.
        EXPECT_TRUE(Near(pivot->GetPosition(true), before.GetTranslation(), 1e-4f));
        EXPECT_LT(pivot->GetPosition(true).y, 0.0f);
        EXPECT_TRUE(simulation->interpolatedbodies.Empty());
    }

    // An entity with a scaled parent, moved by its body or its character
    // controller, is placed in world space with the scale it shows there,
    // frame after frame; the parent scaled alike on every axis or not.
    TEST_F(BodyTest, AChildOfAScaledParentKeepsItsScaleAsItIsPlaced)
    {
        Box(-0.5f, 0, 20, 1);
        for (int mode : {Entity::RigidBodyPhysics, Entity::CharacterPhysics})
            for (const Vec3& parentscale : {Vec3(3, 3, 3), Vec3(0.5f, 2, 0.5f)})
            {
                SCOPED_TRACE(::testing::Message() << "mode " << mode << ", parent scaled " << parentscale.ToString());
                Pivot* parent = Pivot::Create();
                parent->SetScale(parentscale);
                parent->SetPosition(0, 5, 0);
                Pivot* child = ShapedBox(0, 3, 0, 1, 1, 1, 1);
                child->SetPhysicsMode(mode);
                child->SetParent(parent);
                const Vec3 local = child->GetScale();
                Step(90, true);
                EXPECT_TRUE(Near(child->GetScale(), local, 1e-4f)) << child->GetScale().ToString();
                EXPECT_TRUE(Near(child->GetScale(true), Vec3(1, 1, 1), 1e-4f)) << child->GetScale(true).ToString();
                // The box rests on the floor, the character stands on it.
                EXPECT_NEAR(child->GetPosition(true).y, mode == Entity::CharacterPhysics ? 0.0f : 0.5f, 0.05f);
                parent->Release();
            }
    }

    TEST_F(BodyTest, CharacterModeLeavesTheLibraryAndInvalidModesChangeNothing)
    {
        Pivot* pivot = Box(0, 3);
        Step();
        ASSERT_NE(BodyOf(pivot)->rigidbody, nullptr);
        pivot->SetPhysicsMode(Entity::CharacterPhysics);
        Step();
        EXPECT_EQ(BodyOf(pivot)->rigidbody, nullptr);
        // Placing the character rebuilds its body, which stays out of the
        // library although its entity has a shape.
        for (int n = 0; n < 3; ++n)
        {
            pivot->SetPosition(0, 3, 0);
            Step();
            EXPECT_EQ(BodyOf(pivot)->rigidbody, nullptr) << n;
        }
        EXPECT_EQ(pivot->body->mass, 0.0f);
        pivot->SetPhysicsMode(Entity::RigidBodyPhysics);
        EXPECT_EQ(pivot->body->mass, 3.0f);
        Step();
        EXPECT_NE(BodyOf(pivot)->rigidbody, nullptr);
        EXPECT_THROW(pivot->SetPhysicsMode(7), RuntimeError);
        EXPECT_EQ(pivot->GetPhysicsMode(), Entity::RigidBodyPhysics);
    }

    TEST_F(BodyTest, BrushesCollideAndPickThroughTheirShapes)
    {
        Brush* floor = Brush::Box(4, 1, 4);
        ASSERT_NE(floor->GetShape(), nullptr);
        EXPECT_EQ(floor->GetShape()->CountCollisions(), 1);
        Pivot* falling = Box(1.5f, 1);
        Step(60);
        EXPECT_NEAR(falling->body->matrix.t.y, 1.0f, 0.02f);
        // The shape's first collision is the hull: a ray down meets its top.
        PickInfo pick;
        ASSERT_TRUE(floor->GetShape()->Pick(Vec3(1, 5, 1), Vec3(1, -5, 1), pick, Vec3(), true));
        EXPECT_NEAR(pick.position.y, 0.5f, 1e-4f);
        EXPECT_NEAR(pick.normal.y, 1.0f, 1e-4f);
    }

    TEST(ScheduleTest, CatchUpStepsAndRemainders)
    {
        struct Row
        {
            int elapsed, catchup, remainder;
        };
        const Row rows[] = {{16, 0, 0}, {50, 1, 16}, {120, 3, 53}, {0, 0, 0}, {34, 1, 0}};
        for (const Row& row : rows)
        {
            Simulation::Schedule s = Simulation::Plan(row.elapsed);
            EXPECT_EQ(s.catchup, row.catchup) << row.elapsed;
            EXPECT_EQ(s.remainder, row.remainder) << row.elapsed;
        }
    }

    int clockvalue = 1000;

    TEST_F(BodyTest, FramesStepOnlyOnceAStepIsDue)
    {
        Time::SetClock([] { return clockvalue; });
        Time::Reset();
        Time::Update();
        struct Frame
        {
            int advance, steps;
        };
        // The first frame always steps; 15 ms later nothing is due, 16 ms
        // after the step one is; 120 ms gives three catch-up steps and the
        // frame's own.
        const Frame frames[] = {{16, 1}, {15, 0}, {1, 1}, {16, 1}, {120, 4}};
        for (const Frame& frame : frames)
        {
            clockvalue += frame.advance;
            Time::Update();
            const int before = simulation->stepcounter;
            simulation->Update();
            EXPECT_EQ(simulation->stepcounter - before, frame.steps) << frame.advance;
        }
        EXPECT_EQ(simulation->remainder, 53);
        Time::SetClock(nullptr);
    }

    // Masses up to the largest a body takes, dropped on a box of mass 1
    // lying on a floor, land and leave every position a number; a mass past
    // them (heavier ones went through the floor from 2e7 on and made every
    // position not a number from 3e20 on) is refused and the body keeps the
    // mass it had.
    TEST_F(BodyTest, MassesBeyondWhatTheSolverTakesAreRefused)
    {
        const float infinity = std::numeric_limits<float>::infinity();
        struct Row
        {
            float mass;
            bool taken;
        };
        const Row rows[] = {{1e3f, true},  {Body::MaxMass, true}, {2e7f, false},    {1e30f, false},
                            {-1.0f, false}, {infinity, false},    {std::nanf(""), false}};
        for (bool mesh : {false, true})
            for (const Row& row : rows)
            {
                const std::string what = (mesh ? "mesh floor, mass " : "box floor, mass ") + std::to_string(row.mass);
                world->Release();
                world = World::Create();
                simulation = static_cast<BulletSimulation*>(world->simulation);
                Floor(mesh);
                Pivot* light = Box(0.5f, 1);
                Pivot* heavy = Box(3.0f, 1);
                heavy->SetMass(row.mass);
                const float kept = row.taken ? row.mass : 1.0f;
                EXPECT_EQ(heavy->GetMass(), kept) << what;
                Step(120, true);
                EXPECT_EQ(heavy->body->mass, kept) << what;
                for (Pivot* box : {light, heavy})
                {
                    const Vec3 p = box->GetPosition(true);
                    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << what;
                    // On the floor or on the other box, not through either.
                    EXPECT_GT(p.y, 0.45f) << what;
                }
            }
    }
}
