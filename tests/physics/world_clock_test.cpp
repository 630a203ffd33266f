// A world's physics clock starts at the world's first update: a world made
// after the game has run for a while (a level restart, the next level)
// steps as one made at the start, on the fixed-step clock (Time::Step) and
// on real frame times (Time::Update) alike.

#include "physics/ClockedWorld.h"

#include "foundation/Time.h"

#include "physics/CharacterController.h"
#include "scene/Pivot.h"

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
