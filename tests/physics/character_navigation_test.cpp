// Character controllers walking along the navigation mesh: GoToPoint,
// Follow and Stop through the controller's agent, and the answers without
// a world, a reachable point or a free slot in the crowd.

#include "navigation/NavMeshTesting.h"

#include "foundation/math/Math.h"
#include "navigation/Agent.h"
#include "physics/CharacterController.h"
#include "physics/bullet/BulletSimulation.h"

#include <cmath>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    class CharacterNavigationTest : public NavigationTest
    {
    protected:
        void SetUp() override
        {
            NavigationTest::SetUp();
            AddGeometry(Quad(0.0f, 0.0f, 20.0f, 20.0f, 0.0f));
            BuildAll();
            simulation = static_cast<BulletSimulation*>(world->simulation);
        }

        void Step(int count = 1)
        {
            for (int n = 0; n < count; ++n)
            {
                simulation->BeginStep();
                simulation->Advance();
                simulation->EndStep();
                simulation->UpdateEntities(true);
            }
        }

        Pivot* Character(float x, float z)
        {
            Pivot* pivot = Pivot::Create();
            pivot->SetPosition(x, 0.0f, z);
            pivot->SetMass(1.0f);
            pivot->SetPhysicsMode(Entity::CharacterPhysics);
            return pivot;
        }

        static float Distance(Entity* entity, float x, float z)
        {
            const Vec3 p = entity->GetPosition(true);
            return std::hypot(p.x - x, p.z - z);
        }

        BulletSimulation* simulation = nullptr;
    };

    TEST_F(CharacterNavigationTest, GoToPointWalksThereAndFacesTheWay)
    {
        Pivot* walker = Character(4.0f, 4.0f);
        CharacterController* controller = walker->charactercontroller;
        ASSERT_NE(controller->agent, nullptr);
        ASSERT_TRUE(walker->GoToPoint(12.0f, 0.0f, 4.0f, 3.0f, 8.0f));
        EXPECT_TRUE(controller->navigating);
        EXPECT_FLOAT_EQ(controller->agent->params.maxSpeed, 3.0f);
        EXPECT_TRUE(controller->agent->params.updateFlags & 2);
        // The same target again is not asked for twice.
        EXPECT_TRUE(walker->GoToPoint(12.05f, 0.0f, 4.0f));
        EXPECT_FLOAT_EQ(controller->lasttarget.x, 12.0f);
        for (int n = 0; n < 360 && Distance(walker, 12.0f, 4.0f) > 0.3f; ++n) Step();
        EXPECT_LT(Distance(walker, 12.0f, 4.0f), 0.3f);
        EXPECT_NEAR(walker->GetPosition(true).y, 0.0f, 0.05f);
        // Travelling along +x: heading 90 degrees, reached 5 degrees a step.
        EXPECT_NEAR(std::fabs(Math::DeltaAngle(controller->angle, 90.0f)), 0.0f, 10.0f);
        walker->Stop();
        EXPECT_FALSE(controller->navigating);
    }

    TEST_F(CharacterNavigationTest, UnreachablePointSleepsAndNoWorldAnswersFalse)
    {
        Pivot* walker = Character(4.0f, 4.0f);
        CharacterController* controller = walker->charactercontroller;
        EXPECT_FALSE(walker->GoToPoint(40.0f, 0.0f, 40.0f));
        EXPECT_TRUE(controller->sleeping);
        EXPECT_EQ(controller->agent, nullptr);
        // Not in character mode: nothing to ask.
        Pivot* plain = Pivot::Create();
        EXPECT_FALSE(plain->GoToPoint(5.0f, 0.0f, 5.0f));
        // Without a world the controller has nothing to wake into.
        World::SetCurrent(nullptr);
        Pivot* lost = Pivot::Create();
        lost->SetMass(1.0f);
        lost->SetPhysicsMode(Entity::CharacterPhysics);
        ASSERT_NE(lost->charactercontroller, nullptr);
        EXPECT_FALSE(lost->charactercontroller->Wake());
        EXPECT_FALSE(lost->GoToPoint(5.0f, 0.0f, 5.0f));
        EXPECT_FALSE(lost->Follow(walker));
        lost->Release();
        World::SetCurrent(world);
    }

    TEST_F(CharacterNavigationTest, FollowTracksTheTargetAndStopsWithIt)
    {
        Pivot* leader = Pivot::Create();
        leader->SetPosition(10.0f, 0.0f, 10.0f);
        Pivot* follower = Character(4.0f, 4.0f);
        CharacterController* controller = follower->charactercontroller;
        EXPECT_FALSE(follower->Follow(nullptr));
        ASSERT_TRUE(follower->Follow(leader));
        EXPECT_EQ(controller->followtarget, leader);
        ASSERT_EQ(leader->followers.size(), 1u);
        // The current target again changes nothing.
        EXPECT_FALSE(follower->Follow(leader));
        EXPECT_EQ(leader->followers.size(), 1u);
        // At the default 1.4 units per second.
        for (int n = 0; n < 480 && Distance(follower, 10.0f, 10.0f) > 0.5f; ++n) Step();
        EXPECT_LT(Distance(follower, 10.0f, 10.0f), 0.5f);
        // A point replaces the followed entity, which forgets the follower.
        ASSERT_TRUE(follower->GoToPoint(4.0f, 0.0f, 4.0f));
        EXPECT_EQ(controller->followtarget, nullptr);
        EXPECT_TRUE(leader->followers.empty());
        ASSERT_TRUE(follower->Follow(leader));
        // A deleted target stops its followers.
        leader->Release();
        EXPECT_EQ(controller->followtarget, nullptr);
        EXPECT_FALSE(controller->navigating);
        Step(5);
    }

    TEST_F(CharacterNavigationTest, CharactersBeyondTheCrowdAreRefusedUntilASlotFrees)
    {
        // 70 characters, each sent four units along z: the crowd has 64
        // slots, taken in the order the characters were made. The first 64
        // stand two units apart, the last six in a column of their own
        // where no walker pushes them.
        constexpr int Count = 70, Slots = 64;
        std::vector<Pivot*> walkers;
        std::vector<Vec3> starts;
        for (int n = 0; n < Count; ++n)
        {
            if (n < Slots)
                walkers.push_back(Character(1.0f + 2.0f * (n % 8), 1.0f + 2.0f * (n / 8)));
            else
                walkers.push_back(Character(18.5f, 2.0f + 2.0f * (n - Slots)));
            starts.push_back(walkers.back()->GetPosition(true));
        }
        const auto send = [&](int n) {
            return walkers[n]->GoToPoint(starts[n].x, 0.0f, starts[n].z + 4.0f, 3.0f, 8.0f);
        };
        const auto moved = [&](int n) { return Distance(walkers[n], starts[n].x, starts[n].z) > 1.0f; };
        for (int n = 0; n < Count; ++n)
        {
            EXPECT_EQ(send(n), n < Slots) << "character " << n + 1;
            // A refused character sleeps, as on any failed GoToPoint.
            if (n >= Slots)
            {
                EXPECT_TRUE(walkers[n]->charactercontroller->sleeping) << "character " << n + 1;
            }
        }
        Pivot* leader = Pivot::Create();
        leader->SetPosition(10.0f, 0.0f, 18.0f);
        EXPECT_FALSE(walkers[Count - 1]->Follow(leader));
        Step(120);
        for (int n = 0; n < Count; ++n) EXPECT_EQ(moved(n), n < Slots) << "character " << n + 1;

        // Three walkers go away and three stop and fall asleep: six slots.
        for (int n = 0; n < 3; ++n) walkers[n]->Release();
        for (int n = 3; n < 6; ++n) walkers[n]->Stop();
        for (int step = 0; step < 600 && !(walkers[3]->charactercontroller->sleeping &&
                                           walkers[4]->charactercontroller->sleeping &&
                                           walkers[5]->charactercontroller->sleeping);
             ++step)
            Step();
        for (int n = 3; n < 6; ++n) ASSERT_TRUE(walkers[n]->charactercontroller->sleeping);
        // The refused ones sent again take them and walk.
        for (int n = Slots; n < Count - 1; ++n) EXPECT_TRUE(send(n)) << "character " << n + 1;
        EXPECT_TRUE(walkers[Count - 1]->Follow(leader));
        // The crowd is full again.
        EXPECT_FALSE(send(3));
        Step(180);
        for (int n = Slots; n < Count; ++n) EXPECT_TRUE(moved(n)) << "character " << n + 1;
    }

    TEST_F(CharacterNavigationTest, ALowAccelerationPassesThePointAndSwingsBackAsTheCrowdDoes)
    {
        // A walled room 40 units square beside the fixture's floor; each
        // character is sent 20 units along it at speed 8, stopping 10 units
        // before the wall (the README's figures).
        Triangles room = Quad(-45.0f, -20.0f, -5.0f, 20.0f, 0.0f);
        Append(room, Box(-46.0f, 0.0f, -21.0f, -45.0f, 2.0f, 21.0f));
        Append(room, Box(-5.0f, 0.0f, -21.0f, -4.0f, 2.0f, 21.0f));
        Append(room, Box(-46.0f, 0.0f, -21.0f, -4.0f, 2.0f, -20.0f));
        Append(room, Box(-46.0f, 0.0f, 20.0f, -4.0f, 2.0f, 21.0f));
        AddGeometry(room);
        BuildAll();
        constexpr float From = -35.0f, To = -15.0f;
        struct Walk
        {
            float farthest = -1e9f;
            // Seconds until it is within half a unit of its point for good.
            float settled = 0.0f;
        };
        const auto track = [](Walk& walk, const Vec3& p, int step) {
            walk.farthest = std::max(walk.farthest, p.x);
            if (std::hypot(p.x - To, p.z) > 0.5f) walk.settled = (step + 1) / 60.0f;
        };
        const auto character = [&](float acceleration) {
            Pivot* walker = Character(From, 0.0f);
            EXPECT_TRUE(walker->GoToPoint(To, 0.0f, 0.0f, 8.0f, acceleration));
            Walk walk;
            for (int step = 0; step < 100 * 60; ++step)
            {
                Step();
                track(walk, walker->GetPosition(true), step);
            }
            walker->Release();
            return walk;
        };
        const Walk slow = character(1.0f);
        EXPECT_GT(slow.farthest, To + 9.0f);
        EXPECT_GT(slow.settled, 60.0f);
        EXPECT_LT(slow.settled, 90.0f);
        const Walk quick = character(10.0f);
        EXPECT_GT(quick.farthest, To + 1.0f);
        EXPECT_LT(quick.farthest, To + 3.0f);
        EXPECT_LT(quick.settled, 8.0f);
        // A crowd agent alone, with nothing but the crowd moving it.
        Agent agent(mesh, Vec3(From, 0.0f, 0.0f));
        agent.params.maxSpeed = 8.0f;
        agent.params.maxAcceleration = 1.0f;
        mesh->crowd->updateAgentParameters(agent.index, &agent.params);
        ASSERT_TRUE(agent.GoToPoint(To, 0.0f, 0.0f));
        Walk bare;
        for (int step = 0; step < 100 * 60; ++step)
        {
            mesh->UpdateAgents(1.0f / 60.0f);
            track(bare, agent.position, step);
        }
        EXPECT_GT(bare.farthest, To + 9.0f);
        EXPECT_GT(bare.settled, 60.0f);
    }

    // Standing idle at its point, or beside an entity it follows that does
    // not move, a character keeps walking on the mesh: it never falls
    // asleep, which would give up its place in the crowd.
    TEST_F(CharacterNavigationTest, ANavigatingOrFollowingCharacterNeverFallsAsleep)
    {
        Pivot* walker = Character(4.0f, 4.0f);
        Pivot* follower = Character(8.0f, 8.0f);
        Pivot* leader = Pivot::Create();
        leader->SetPosition(9.0f, 0.0f, 8.0f);
        ASSERT_TRUE(walker->GoToPoint(5.0f, 0.0f, 4.0f));
        ASSERT_TRUE(follower->Follow(leader));
        for (int n = 0; n < 600; ++n)
        {
            Step();
            ASSERT_FALSE(walker->charactercontroller->sleeping) << "step " << n;
            ASSERT_FALSE(follower->charactercontroller->sleeping) << "step " << n;
        }
        EXPECT_LT(Distance(walker, 5.0f, 4.0f), 0.3f);
        EXPECT_TRUE(walker->charactercontroller->navigating);
        // Once stopped it does fall asleep.
        walker->Stop();
        for (int n = 0; n < 600 && !walker->charactercontroller->sleeping; ++n) Step();
        EXPECT_TRUE(walker->charactercontroller->sleeping);
    }
}
