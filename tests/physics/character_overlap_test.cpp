// Characters set into one another part by their overlap without throwing
// each other: side by side from 0 to 0.6 apart, one dropped onto another's
// head, and a crowd of 64 navigating characters squeezing through a doorway
// and down a flight of stairs. No character is moved sideways faster than
// it walks (or than a walking pace, when it stands idle).

#include "navigation/NavMeshTesting.h"

#include "navigation/Agent.h"
#include "physics/CharacterController.h"
#include "physics/PhysicsTesting.h"
#include "physics/bullet/BulletSimulation.h"

#include <cmath>
#include <cstdio>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // The pace an idle character is parted from another at (units per
    // second), the slack allowed over a walker's own speed (the speed over
    // which the crowd counts a character shoved, as a user measured it) and
    // the rounding of a speed measured step by step.
    constexpr float IdlePace = 1.4f;
    constexpr float Slack = 0.4f;
    constexpr float Rounding = 0.01f;

    float Horizontal(const Vec3& a, const Vec3& b) { return std::hypot(a.x - b.x, a.z - b.z); }

    class CharacterOverlapTest : public SimulationTest
    {
    protected:
        void Step(int count = 1) { SimulationTest::Step(count, true); }

        Pivot* Character(float x, float y, float z)
        {
            Pivot* pivot = Pivot::Create();
            pivot->SetPosition(x, y, z);
            pivot->SetMass(1.0f);
            pivot->SetPhysicsMode(Entity::CharacterPhysics);
            return pivot;
        }

        static Vec3 At(Entity* entity) { return entity->charactercontroller->matrix.GetTranslation(); }

        // Steps for the seconds: the fastest horizontal speed of each
        // character from one step to the next.
        std::vector<float> Fastest(const std::vector<Entity*>& characters, int steps)
        {
            std::vector<float> fastest(characters.size(), 0.0f);
            std::vector<Vec3> last;
            for (Entity* e : characters) last.push_back(At(e));
            for (int step = 0; step < steps; ++step)
            {
                Step();
                for (size_t n = 0; n < characters.size(); ++n)
                {
                    const Vec3 now = At(characters[n]);
                    fastest[n] = std::max(fastest[n], Horizontal(now, last[n]) * 60.0f);
                    last[n] = now;
                }
            }
            return fastest;
        }
    };

    // Two idle characters side by side, their centres 0 to 0.6 apart (they
    // are 0.8 across), or one set down over the other's head (0.1 above it,
    // 0.1 off its middle, or straight overhead): they part at a walking
    // pace at most, and end apart and near where they were.
    TEST_F(CharacterOverlapTest, OverlappingCharactersPartAtAWalkingPace)
    {
        struct Case
        {
            float apart;
            float over;
        };
        const Case cases[] = {{0.0f, 0.0f}, {0.1f, 0.0f}, {0.2f, 0.0f}, {0.4f, 0.0f}, {0.6f, 0.0f},
                              {0.1f, 1.9f}, {0.0f, 1.9f}, {0.3f, 1.0f}};
        ShapedBox(0, -0.5f, 0, 40, 1, 40, 0.0f);
        for (const Case& c : cases)
        {
            Pivot* a = Character(0.0f, 0.0f, 0.0f);
            Pivot* b = Character(c.apart, c.over, 0.0f);
            const std::vector<float> fastest = Fastest({a, b}, 180);
            const Vec3 pa = At(a), pb = At(b);
            std::printf("apart %.1f over %.1f: fastest %.2f %.2f, end %.2f apart, moved %.2f %.2f\n", c.apart,
                        c.over, fastest[0], fastest[1], Horizontal(pa, pb), Horizontal(pa, Vec3()),
                        Horizontal(pb, Vec3(c.apart, 0.0f, 0.0f)));
            for (float speed : fastest) EXPECT_LE(speed, IdlePace + Rounding) << c.apart << " " << c.over;
            EXPECT_GE(Horizontal(pa, pb), 0.79f) << c.apart << " " << c.over;
            EXPECT_LE(Horizontal(pa, Vec3()), 1.0f) << c.apart << " " << c.over;
            EXPECT_LE(Horizontal(pb, Vec3(c.apart, 0.0f, 0.0f)), 1.0f) << c.apart << " " << c.over;
            for (Entity* e : {a, b})
            {
                EXPECT_NEAR(At(e).y, 0.0f, 0.02f) << c.apart << " " << c.over;
                EXPECT_FALSE(e->GetAirborne()) << c.apart << " " << c.over;
            }
            a->Release();
            b->Release();
        }
    }

    // A walking character that meets an idle one is not thrown back, and
    // does not throw it: neither goes faster than the walker's speed.
    TEST_F(CharacterOverlapTest, AWalkerMeetingAnIdleCharacterThrowsNeither)
    {
        ShapedBox(0, -0.5f, 0, 40, 1, 40, 0.0f);
        for (float speed : {1.0f, 3.0f, 6.0f})
        {
            Pivot* walker = Character(0.0f, 0.0f, -3.0f);
            Pivot* idle = Character(0.1f, 0.0f, 0.0f);
            walker->SetInput(0, speed, 0, 0, false, 1.0f);
            const std::vector<float> fastest = Fastest({walker, idle}, 150);
            std::printf("walker %.0f: fastest %.2f %.2f\n", speed, fastest[0], fastest[1]);
            EXPECT_LE(fastest[0], speed + Slack) << speed;
            EXPECT_LE(fastest[1], std::max(speed, IdlePace) + Slack) << speed;
            walker->Release();
            idle->Release();
        }
    }

    class CrowdOverlapTest : public NavigationTest
    {
    protected:
        void SetUp() override
        {
            NavigationTest::SetUp();
            // An upper floor (z 0 to 12) ending in a wall with a doorway 1.6
            // wide at z 12, a landing, ten steps of 0.25 down along z and a
            // lower floor.
            Triangles ground = Quad(-8.0f, 0.0f, 8.0f, 14.0f, 0.0f);
            Append(ground, Box(-8.0f, 0.0f, 12.0f, -0.8f, 3.0f, 12.4f));
            Append(ground, Box(0.8f, 0.0f, 12.0f, 8.0f, 3.0f, 12.4f));
            for (int n = 1; n <= 10; ++n)
                Append(ground, Quad(-3.0f, 14.0f + 0.5f * (n - 1), 3.0f, 14.0f + 0.5f * n, -0.25f * n));
            for (int n = 1; n <= 10; ++n)
            {
                const float z = 14.0f + 0.5f * (n - 1);
                // The riser down to the tread.
                const Vec3 a(-3.0f, -0.25f * (n - 1), z), b(3.0f, -0.25f * (n - 1), z), c(3.0f, -0.25f * n, z),
                    d(-3.0f, -0.25f * n, z);
                Append(ground, {a, b, c, a, c, d});
            }
            Append(ground, Quad(-8.0f, 19.0f, 8.0f, 28.0f, -2.5f));
            AddGeometry(ground);
            BuildAll();
            simulation = static_cast<BulletSimulation*>(world->simulation);
        }

        void Step()
        {
            simulation->BeginStep();
            simulation->Advance();
            simulation->EndStep();
            simulation->UpdateEntities(true);
        }

        BulletSimulation* simulation = nullptr;
    };

    // 64 characters in an 8 x 8 block, 0.9 apart, all sent through the
    // doorway and down the stairs at speed 3: none is shoved along faster
    // than a little over its speed, and in 20 seconds most are down.
    TEST_F(CrowdOverlapTest, ACrowdThroughADoorwayAndDownStairsShovesNoOne)
    {
        constexpr float Speed = 3.0f;
        std::vector<Pivot*> walkers;
        for (int n = 0; n < 64; ++n)
        {
            Pivot* pivot = Pivot::Create();
            pivot->SetPosition(-3.15f + 0.9f * (n % 8), 0.0f, 2.0f + 0.9f * (n / 8));
            pivot->SetMass(1.0f);
            pivot->SetPhysicsMode(Entity::CharacterPhysics);
            walkers.push_back(pivot);
        }
        for (int n = 0; n < 64; ++n)
            EXPECT_TRUE(walkers[n]->GoToPoint(-4.0f + (n % 8), -2.5f, 22.0f + (n / 8) * 0.7f, Speed, 8.0f)) << n;
        std::vector<Vec3> last;
        for (Pivot* w : walkers) last.push_back(w->charactercontroller->matrix.GetTranslation());
        std::vector<float> fastest(walkers.size(), 0.0f);
        for (int step = 0; step < 1200; ++step)
        {
            Step();
            for (size_t n = 0; n < walkers.size(); ++n)
            {
                const Vec3 now = walkers[n]->charactercontroller->matrix.GetTranslation();
                fastest[n] = std::max(fastest[n], Horizontal(now, last[n]) * 60.0f);
                last[n] = now;
            }
        }
        int shoved = 0, below = 0;
        float worst = 0.0f;
        for (size_t n = 0; n < walkers.size(); ++n)
        {
            if (fastest[n] > Speed + Slack) ++shoved;
            worst = std::max(worst, fastest[n]);
            if (walkers[n]->charactercontroller->matrix.t.y < -2.0f) ++below;
        }
        std::printf("crowd: %d shoved above %.1f, fastest %.2f, %d down the stairs\n", shoved, Speed + Slack, worst,
                    below);
        EXPECT_EQ(shoved, 0);
        EXPECT_LE(worst, Speed + Rounding);
        // Most of the crowd got down.
        EXPECT_GE(below, 48);
    }
}
