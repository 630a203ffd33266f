// A world's physics clock starts at the world's first update: a world made
// after the game has run for a while (a level restart, the next level)
// steps as one made at the start, on the fixed-step clock (Time::Step) and
// on real frame times (Time::Update) alike. A game that never calls Time
// steps once an update.

#include "physics/ClockedWorld.h"

#include "foundation/Time.h"

#include "physics/CharacterController.h"
#include "scene/Pivot.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    class WorldClockTest : public ClockedWorldTest
    {
    protected:
        // What a new world does in its first frames: a box dropped 9.9 units
        // onto a floor and a character walking at 3 units a second. The
        // world is made after the given frames of the old one and a load of
        // the given milliseconds before its first update.
        struct Run
        {
            std::vector<float> box, walker;
            int landed = -1;
        };
        Run NewWorld(int milliseconds, int before, int loading)
        {
            // Before frames or none, a game that starts now.
            if (before == 0)
            {
                Time::Reset();
                Time::Update();
            }
            for (int frame = 0; frame < before; ++frame) Frame(milliseconds);
            ReplaceWorld();
            ShapedBox(0, -0.5f, 0, 40, 1, 40, 0);
            Pivot* box = ShapedBox(0, 10.4f, 0, 1, 1, 1, 1);
            Pivot* walker = Pivot::Create();
            walker->SetPosition(5, 0, 0);
            walker->SetMass(1);
            walker->SetPhysicsMode(Entity::CharacterPhysics);
            walker->SetInput(0, 3);
            Clock() += loading;
            Run run;
            const int frames = milliseconds == 0 ? 90 : 90 * 16 / milliseconds;
            for (int frame = 0; frame < frames; ++frame)
            {
                Frame(milliseconds);
                run.box.push_back(box->GetPosition(true).y);
                run.walker.push_back(walker->GetPosition(true).z);
                if (run.landed < 0 && run.box.back() < 0.52f) run.landed = frame;
            }
            return run;
        }
    };

    TEST_F(WorldClockTest, AWorldMadeLaterStepsAsOneMadeFirst)
    {
        struct Case
        {
            int before, loading;
        };
        const Case cases[] = {{0, 0}, {60, 0}, {600, 0}, {60, 2000}};
        // Fixed steps, then frames of 16 and 33 ms.
        for (int milliseconds : {0, 16, 33})
        {
            Run first;
            for (const Case& c : cases)
            {
                const Run run = NewWorld(milliseconds, c.before, c.loading);
                const size_t second = run.walker.size() * 2 / 3 - 1;
                const std::string label = (milliseconds ? std::to_string(milliseconds) + " ms frames" : "Time:Step") +
                                          ", made after " + std::to_string(c.before) + " frames and " +
                                          std::to_string(c.loading) + " ms: landed in frame " +
                                          std::to_string(run.landed) + ", walked " +
                                          std::to_string(run.walker[second]) + " in 1 s";
                if (c.before == 0 && c.loading == 0)
                {
                    first = run;
                    // A second of walking at 3 units a second; the box lands
                    // after about a second of falling.
                    EXPECT_NEAR(run.walker[second], 3.0f, 0.6f) << label;
                    EXPECT_GT(run.landed, static_cast<int>(run.box.size()) / 2) << label;
                    continue;
                }
                EXPECT_EQ(run.landed, first.landed) << label;
                for (size_t frame = 0; frame < run.box.size(); ++frame)
                {
                    ASSERT_NEAR(run.box[frame], first.box[frame], 1e-4f) << label << ", frame " << frame;
                    ASSERT_NEAR(run.walker[frame], first.walker[frame], 1e-4f) << label << ", frame " << frame;
                }
            }
        }
    }
}

TEST_F(WorldClockTest, AGameThatNeverCallsTimeStepsOnceAnUpdate)
{
    // A box falls from rest for 30 updates. The game clock that never
    // started stands at 0, and each update steps once as Time::Step's
    // updates do: the 30th update completes the 29th step (and begins the
    // 30th), and the box shows the pose before the latest completed step.
    // A clock started once and then left alone stands too, but its world
    // steps only in its first update.
    struct Case
    {
        const char* label;
        bool started;
        int steps;
    };
    const Case cases[] = {{"no Time call", false, 29}, {"started, then stopped", true, 0}};
    std::vector<float> clockless;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        Time::Reset();
        if (c.started) Time::Update();
        ReplaceWorld();
        Pivot* box = ShapedBox(0, 50, 0, 1, 1, 1, 1);
        std::vector<float> heights;
        for (int frame = 0; frame < 30; ++frame)
        {
            world->Update();
            heights.push_back(box->GetPosition(true).y);
        }
        const float g = -world->gravity.y;
        const float step = 1.0f / 60.0f;
        EXPECT_NEAR(box->GetVelocity().y, -g * step * c.steps, 1e-3f);
        // Shown after one step fewer than completed: h = g dt^2 n (n + 1) / 2.
        const int shown = std::max(c.steps - 1, 0);
        EXPECT_NEAR(50.0f - heights.back(), g * step * step * shown * (shown + 1) / 2.0f, 1e-3f);
        if (!c.started) clockless = heights;
    }
    // Update by update as on the fixed-step clock.
    Time::Reset();
    ReplaceWorld();
    Pivot* box = ShapedBox(0, 50, 0, 1, 1, 1, 1);
    for (size_t frame = 0; frame < clockless.size(); ++frame)
    {
        Frame(0);
        ASSERT_NEAR(box->GetPosition(true).y, clockless[frame], 1e-5f) << "update " << frame + 1;
    }
}
