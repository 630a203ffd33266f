// Characters pressed into static ground: by a heavy box driven down onto
// them, by being placed inside it, by a static box made round them while
// they sleep, and on a platform they jump from. Static ground wins: the
// feet end on or above it; a pusher too heavy to stop squeezes the
// character out of its way, never into the ground. A driven body moving
// into a sleeping character wakes it.

#include "physics/PhysicsTesting.h"
#include "physics/CharacterWalks.h"

#include "foundation/Time.h"
#include "geometry/Model.h"
#include "navigation/NavMeshTesting.h"
#include "physics/CharacterController.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    constexpr float Sink = 0.01f;

    class CharacterPressTest : public FramedSimulationTest
    {
    protected:
        // A default character of mass 1 standing at the point.
        static Pivot* Character(float x, float y, float z) { return Walker(x, y, z); }

        static Vec3 Feet(Entity* character) { return character->charactercontroller->matrix.GetTranslation(); }

        // A floor 40 x 40 with its top at 0: a primitive box, or a closed
        // box of 12 triangles.
        static Entity* Floor(bool mesh)
        {
            if (!mesh) return ShapedBox(0, -0.5f, 0, 40, 1, 40, 0);
            Model* model = Model::Box(40, 1, 40);
            model->SetPosition(0, -0.5f, 0);
            model->BuildPolyMeshShape();
            return model;
        }

        // Frames of the rate for the time; each is told the frame's number.
        void Run(int fps, float seconds, const std::function<void(int)>& each)
        {
            const int frames = static_cast<int>(seconds * static_cast<float>(fps));
            for (int frame = 1; frame <= frames; ++frame)
            {
                Clock() += frame * 1000 / fps - (frame - 1) * 1000 / fps;
                Time::Update();
                world->Update();
                each(frame);
            }
        }
    };

    TEST_F(CharacterPressTest, ABoxDrivenDownOntoAStandingCharacterNeverPressesItIntoTheFloor)
    {
        // A 100 kg box driven each frame towards a pose lowered at 1 unit a
        // second from just over the character's head until its underside
        // is 0.75 above the floor. The character stands awake (a move too
        // small to walk keeps it from sleeping).
        for (bool mesh : {false, true})
            for (int fps : {20, 60, 144})
            {
                NewWorld();
                Floor(mesh);
                Pivot* character = Character(0, 0, 0);
                Pivot* box = ShapedBox(0, 2.4f, 0, 2, 1, 2, 100);
                const std::string what = std::string(mesh ? "mesh" : "primitive") + " floor at " + std::to_string(fps);
                float underside = 1.9f;
                float lowest = 0;
                Run(fps, 6, [&](int) {
                    underside = std::max(0.75f, underside - 1.0f / static_cast<float>(fps));
                    box->PhysicsSetPosition(0, underside + 0.5f, 0, 0.5f);
                    character->SetInput(0, 0.001f);
                    lowest = std::min(lowest, Feet(character).y);
                });
                EXPECT_GE(lowest, -Sink) << what;
                // The box (100 times heavier) is not stopped by the
                // character: it squeezes it out of its way (under it or onto
                // its top, 0.75 + 1), never into the floor.
                const float y = Feet(character).y;
                EXPECT_TRUE(std::fabs(y) < Sink || std::fabs(y - 1.75f) < 0.02f) << what << ": feet at " << y;
                EXPECT_FALSE(character->GetAirborne()) << what;
            }
    }

    TEST_F(CharacterPressTest, ACharacterPlacedInsideAClosedMeshBoxStandsOnItsTop)
    {
        for (float inside : {0.3f, 0.52f})
            for (int fps : {20, 60, 144})
            {
                NewWorld();
                Floor(true);
                Pivot* character = Character(0, -inside, 0);
                float lowest = -inside;
                Run(fps, 2, [&](int) { lowest = std::min(lowest, Feet(character).y); });
                EXPECT_GE(lowest, -inside - Sink) << inside << " at " << fps;
                EXPECT_NEAR(Feet(character).y, 0.0f, 0.02f) << inside << " at " << fps;
                EXPECT_FALSE(character->GetAirborne()) << inside << " at " << fps;
            }
    }

    TEST_F(CharacterPressTest, ACharacterBetweenTwoRailsOfOneMeshCloserThanItsWidthDoesNotShake)
    {
        // Two upright rails 0.65 apart, of one mesh, with the character
        // (0.8 wide) set between them nearer one and walking along them:
        // pushed out of either it goes into the other, and pushed back the
        // next step it would shake from side to side. It keeps its place
        // across them, on the floor.
        NewWorld();
        Floor(false);
        std::vector<float> vertices;
        std::vector<int> indices;
        for (float x : {-0.3f, 0.35f})
        {
            const int first = static_cast<int>(vertices.size() / 3);
            vertices.insert(vertices.end(), {x, 0, -3, x, 0, 3, x, 2, 3, x, 2, -3});
            indices.insert(indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
        }
        StaticMesh(vertices, indices);
        Pivot* character = Character(0, 0, -1);
        Vec3 last;
        float sideways = 0, lowest = 0;
        Run(60, 1.5f, [&](int frame) {
            character->SetInput(0, 1);
            const Vec3 feet = Feet(character);
            if (frame > 5) sideways = std::max(sideways, std::fabs(feet.x - last.x));
            lowest = std::min(lowest, feet.y);
            last = feet;
        });
        EXPECT_LT(sideways, 1e-3f);
        EXPECT_GE(lowest, -Sink);
    }

    TEST_F(CharacterPressTest, APlatformJumpedFromAtTwentyFramesNeverTakesTheCharacterThroughTheFloor)
    {
        // A 100 kg platform without gravity gliding at 2 units a second over
        // a static floor; the character walks on it and jumps every 2 s.
        for (float heading : {0.0f, 120.0f, 240.0f})
        {
            NewWorld();
            Floor(false);
            Pivot* platform = ShapedBox(0, 0.3f, 0, 6, 0.5f, 6, 100);
            platform->SetGravityMode(false);
            platform->body->SetVelocity(2, 0, 0);
            Pivot* character = Character(0, 0.6f, 0);
            float lowest = 1;
            int elapsed = 0;
            Run(20, 10, [&](int frame) {
                elapsed += 50;
                const bool jump = frame % 40 == 0;
                character->SetInput(heading, 1, 0, jump ? 6.0f : 0.0f, false, 1);
                lowest = std::min(lowest, Feet(character).y);
            });
            EXPECT_GE(lowest, -Sink) << heading;
            EXPECT_GE(Feet(character).y, -Sink) << heading;
        }
    }

    TEST_F(CharacterPressTest, ADrivenBodyMovingIntoASleepingCharacterWakesIt)
    {
        for (int fps : {20, 60, 144})
        {
            NewWorld();
            Floor(false);
            Pivot* character = Character(0, 0, 0);
            Run(fps, 2, [](int) {});
            ASSERT_TRUE(character->charactercontroller->sleeping) << fps;
            // A 100 kg box driven along +x through the character's place.
            Pivot* box = ShapedBox(-3, 1, 0, 1, 2, 1, 100);
            bool woken = false;
            float x = -3;
            Run(fps, 3, [&](int) {
                x = std::min(x + 2.0f / static_cast<float>(fps), 3.0f);
                box->PhysicsSetPosition(x, 1, 0, 0.5f);
                woken = woken || !character->charactercontroller->sleeping;
            });
            EXPECT_TRUE(woken) << fps;
            // It was pushed ahead of the box, not passed through.
            EXPECT_GT(Feet(character).x, box->GetPosition(true).x + 0.5f) << fps;
            EXPECT_NEAR(Feet(character).y, 0.0f, Sink) << fps;
        }
    }

    class CharacterInsideNewGroundTest : public NavigationTest
    {
    protected:
        void Step(int count)
        {
            auto* simulation = static_cast<BulletSimulation*>(world->simulation);
            for (int n = 0; n < count; ++n)
            {
                simulation->BeginStep();
                simulation->Advance();
                simulation->EndStep();
                simulation->UpdateEntities(true);
            }
        }

        // A floor with a navigation mesh, and a character of mass 1 on it
        // at (1, 0, 0) after the steps.
        Pivot* CharacterOnTheFloor(int steps)
        {
            AddGeometry(Box(-10, -1, -10, 10, 0, 10));
            BuildAll();
            Pivot* character = Walker(1, 0, 0);
            Step(steps);
            return character;
        }

        // A static box 4 x 2 x 4 with its top at 2, made round what stands
        // at the origin.
        static void BoxRound()
        {
            Model* box = Model::Box(4, 2, 4);
            Shape* shape = Shape::Box(0, 0, 0, 0, 0, 0, 4, 2, 4);
            box->SetShape(shape);
            shape->Release();
            box->SetPosition(0, 1, 0);
        }
    };

    TEST_F(CharacterInsideNewGroundTest, AStaticBoxMadeRoundASleepingCharacterPushesItOutOntoTheFloor)
    {
        // A floor with a navigation mesh; the character at (1, 0, 0) falls
        // asleep; a static box 4 x 2 x 4 is made round it and it is sent
        // walking every quarter of a second.
        Pivot* character = CharacterOnTheFloor(60);
        ASSERT_TRUE(character->charactercontroller->sleeping);
        BoxRound();
        float lowest = 0;
        for (int quarter = 0; quarter < 16; ++quarter)
        {
            character->GoToPoint(5, 0, 5, 2, 1);
            for (int n = 0; n < 15; ++n)
            {
                Step(1);
                lowest = std::min(lowest, character->charactercontroller->matrix.t.y);
            }
        }
        const Vec3 feet = character->charactercontroller->matrix.GetTranslation();
        EXPECT_GE(lowest, -Sink);
        // Pushed out, not thrown: it walked from there at its 2 units a
        // second at most.
        EXPECT_LT(character->GetVelocity().Length(), 2.5f);
        EXPECT_LT(std::hypot(feet.x, feet.z), 8.0f);
        // Out of the box: beside it on the floor or on its top, standing.
        const bool beside = std::max(std::fabs(feet.x), std::fabs(feet.z)) > 2.0f + 0.4f - 0.02f;
        EXPECT_TRUE((beside && std::fabs(feet.y) < 0.02f) || std::fabs(feet.y - 2.0f) < 0.02f)
            << feet.x << " " << feet.y << " " << feet.z;
        EXPECT_FALSE(character->GetAirborne());
    }

    TEST_F(CharacterInsideNewGroundTest, AWalkerPushedOutOfABoxMadeRoundItGainsNoSpeedFromIt)
    {
        Pivot* character = CharacterOnTheFloor(10);
        BoxRound();
        float fastest = 0;
        for (int n = 0; n < 120; ++n)
        {
            character->SetInput(0, 2);
            Step(1);
            const Vec3 v = character->GetVelocity();
            fastest = std::max(fastest, std::hypot(v.x, v.z));
        }
        const Vec3 feet = character->charactercontroller->matrix.GetTranslation();
        EXPECT_LT(fastest, 2.5f);
        EXPECT_GT(std::max(std::fabs(feet.x), std::fabs(feet.z)), 2.0f + 0.4f - 0.02f);
        EXPECT_NEAR(feet.y, 0.0f, Sink);
    }
}
