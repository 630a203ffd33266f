// Character controllers walking along the navigation mesh: GoToPoint,
// Follow and Stop through the controller's agent, the answers without a
// world, a reachable point or a free slot in the crowd, and GoToPoint asked
// while the world is still building its mesh.

#include "navigation/NavMeshTesting.h"

#include "foundation/math/Math.h"
#include "navigation/Agent.h"
#include "physics/CharacterController.h"
#include "physics/CharacterCourse.h"
#include "physics/CharacterWalks.h"
#include "physics/PhysicsTesting.h"
#include "physics/bullet/BulletSimulation.h"

#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>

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


// GoToPoint asked while the world is still building its navigation mesh: a
// false answer is a refusal (the game asks again), a true one a promise to
// get there once the way can be planned.
namespace
{
    // The course: a floor 48 by 24 round the origin in three boxes, a
    // plateau 2.0 high (x 0 to 8, z -3 to 3) and down from its west edge
    // eight steps of 0.25 with treads of 0.5. Its parts, by what they add
    // to the mesh: the floor west of x -10 (under the point the characters
    // are sent to), the floor from there to x 0 with the steps (the way
    // down), and the floor east of x 0 with the plateau. The mesh's tiles
    // meet at x 0 and z 0.
    enum Part { WestFloor, Way, EastGround, Parts };
    constexpr float GoalX = -16.0f, GoalZ = 0.0f;

    std::vector<CourseBox> Boxes(Part part)
    {
        if (part == WestFloor) return {{Vec3(-17, -0.5f, 0), Vec3(14, 1, 24)}};
        if (part == EastGround) return {{Vec3(12, -0.5f, 0), Vec3(24, 1, 24)}, {Vec3(4, 1, 0), Vec3(8, 2, 6)}};
        std::vector<CourseBox> boxes{{Vec3(-5, -0.5f, 0), Vec3(10, 1, 24)}};
        for (int step = 1; step <= 7; ++step)
        {
            const float top = 2.0f - 0.25f * static_cast<float>(step);
            boxes.push_back({Vec3(0.25f - 0.5f * static_cast<float>(step), top * 0.5f, 0), Vec3(0.5f, top, 6)});
        }
        return boxes;
    }

    struct EarlyGoal
    {
        std::string name;
        // The character's start (feet).
        float x, y, z;
        int fps;
        GroundKind kind;
        // The part whose navigation is switched on one second after
        // GoToPoint first answered true (Parts: none; every part is
        // navigation ground from the first frame).
        Part late = Parts;
        // The character is set down once the mesh is ready but for the late
        // part (else at the first frame, before any tile is built).
        bool afterbuild = false;
    };

    std::string CaseName(const ::testing::TestParamInfo<EarlyGoal>& info)
    {
        const EarlyGoal& c = info.param;
        std::string kind = Name(c.kind);
        for (char& ch : kind)
            if (ch == ' ') ch = '_';
        return c.name + "_" + std::to_string(c.fps) + "fps_" + kind;
    }

    class EarlyGoToPointTest : public FramedSimulationTest, public ::testing::WithParamInterface<EarlyGoal>
    {
    protected:
        void SetUp() override
        {
            FramedSimulationTest::SetUp();
            // The mesh's debug drawing loads its material from there.
            ASSERT_EQ(chdir(QUORVANE_ASSETS_DIR), 0);
            NewWorld();
        }

        // One frame of the rate, the frame's number counted from 1. A
        // game's frames take time, in which the tile builds run on: while
        // the mesh is not ready the frame waits a little.
        void Frame(int frame, int fps)
        {
            Clock() += frame * 1000 / fps - (frame - 1) * 1000 / fps;
            Time::Update();
            world->Update();
            if (!world->GetNavigationReady()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    };

    // The character is sent to the point every 15 frames from the first
    // until GoToPoint answers true. It must not be refused once the mesh is
    // ready, and must arrive once it answered true.
    TEST_P(EarlyGoToPointTest, IsRefusedOrFollowedByArrival)
    {
        const EarlyGoal c = GetParam();
        std::vector<Entity*> parts[Parts];
        for (int part = 0; part < Parts; ++part)
        {
            BuildCourse(Boxes(static_cast<Part>(part)), c.kind);
            // The part's entities: those of none of the earlier parts.
            for (int n = 0; n < world->CountEntities(); ++n)
            {
                Entity* entity = world->GetEntity(n);
                bool earlier = false;
                for (int other = 0; other < part; ++other)
                    earlier = earlier || std::count(parts[other].begin(), parts[other].end(), entity) > 0;
                if (earlier) continue;
                parts[part].push_back(entity);
                entity->SetNavigationMode(part != c.late);
            }
        }
        // Wall-clock bound on the tile builds; game time for the rest.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        int frame = 0;
        if (c.afterbuild)
        {
            while (!(world->GetNavigationReady() && frame > 0) && std::chrono::steady_clock::now() < limit)
                Frame(++frame, c.fps);
            ASSERT_TRUE(world->GetNavigationReady());
        }
        Pivot* walker = Walker(c.x, c.y, c.z);
        const int first = frame;
        // Frames (counted from the character's first) at which GoToPoint
        // first answered true, the late part joined, the mesh was last seen
        // not ready, and the character came within half a unit of the point.
        int answered = -1, joined = c.late == Parts ? 0 : -1, ready = 0, arrived = -1;
        // Every way here is walked in 15 seconds at 3 units a second.
        const int walk = 20 * c.fps;
        for (int n = 0; n <= std::max(answered, std::max(joined, ready)) + walk; ++n)
        {
            if (answered < 0 && n % 15 == 0 && walker->GoToPoint(GoalX, 0.0f, GoalZ, 3.0f, 8.0f)) answered = n;
            if (joined < 0 && answered >= 0 && n == answered + c.fps)
            {
                for (Entity* entity : parts[c.late]) entity->SetNavigationMode(true);
                joined = n;
            }
            Frame(++frame, c.fps);
            if (!world->GetNavigationReady())
            {
                ready = n + 1;
                ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the mesh was never ready";
            }
            const Vec3 p = walker->GetPosition(true);
            if (answered >= 0 && std::hypot(p.x - GoalX, p.z - GoalZ) < 0.5f)
            {
                arrived = n;
                break;
            }
        }
        const Vec3 p = walker->GetPosition(true);
        std::ostringstream figures;
        figures << "first true answer at frame " << answered << ", mesh ready at frame " << ready
                << (c.late != Parts ? ", late part joined at frame " + std::to_string(joined) : std::string())
                << ", ended " << std::hypot(p.x - GoalX, p.z - GoalZ) << " from the point at " << p.x << " " << p.y
                << " " << p.z << " (from frame " << first << ")";
        // Refused at most until the mesh is ready (asked every 15 frames).
        ASSERT_GE(answered, 0) << figures.str();
        EXPECT_LE(answered, ready + 15) << figures.str();
        EXPECT_GE(arrived, 0) << figures.str();
        EXPECT_NEAR(p.y, 0.0f, 0.05f) << figures.str();
    }

    // Asked from the first frame, while every part's tiles are still being
    // built, from several starts: beyond the plateau on the floor (the way
    // round it), on the plateau (the way down the steps), a far corner of
    // the floor, and the floor by the point.
    std::vector<EarlyGoal> FirstFrameCases()
    {
        std::vector<EarlyGoal> cases;
        for (GroundKind kind : {GroundKind::Primitive, GroundKind::Brush, GroundKind::CoarseMesh})
            for (int fps : {20, 60, 144})
            {
                cases.push_back({"FloorBeyondThePlateau", 16, 0, 0, fps, kind});
                cases.push_back({"OnThePlateau", 4, 2, 0, fps, kind});
                cases.push_back({"FarCorner", 20, 0, -8, fps, kind});
                cases.push_back({"ByThePoint", -6, 0, 8, fps, kind});
            }
        return cases;
    }

    INSTANTIATE_TEST_SUITE_P(FirstFrame, EarlyGoToPointTest, ::testing::ValuesIn(FirstFrameCases()), CaseName);

    // The mesh is ready but for what the character needs, which joins it a
    // second after the answer: its own ground (the floor or the plateau it
    // stands on), or the way down to the point.
    std::vector<EarlyGoal> LateGroundCases()
    {
        std::vector<EarlyGoal> cases;
        for (int fps : {20, 60, 144})
        {
            cases.push_back({"OwnFloorJoinsLater", 16, 0, 6, fps, GroundKind::Primitive, EastGround, true});
            cases.push_back({"OwnPlateauJoinsLater", 4, 2, 1, fps, GroundKind::Primitive, EastGround, true});
            cases.push_back({"WayJoinsLater", 16, 0, 6, fps, GroundKind::Primitive, Way, true});
        }
        return cases;
    }

    INSTANTIATE_TEST_SUITE_P(LateGround, EarlyGoToPointTest, ::testing::ValuesIn(LateGroundCases()), CaseName);
}
