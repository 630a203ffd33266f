// Riders: a default character (mass 1) standing on bodies the physics moves,
// at 20, 60 and 144 frames a second and on irregular frames. On bodies far lighter than itself
// (platforms of 0.001 and 0.0001 driven every frame, free boxes of 1e-4
// resting on the floor) the body it presses flies apart; the rider is never
// taken along with it and never goes below the floor (what moves it at all
// is the body's shoves when it meets it again). On a platform tilting up to 30 degrees (driven at once or over two
// seconds, the rider on its middle or off it) its feet stay where the rim of
// its cylinder (rounded by the library's margin) lies on the face, as on
// static ground of the same slope.

#include "physics/CharacterCourse.h"
#include "physics/CharacterWalks.h"
#include "physics/PhysicsTesting.h"

#include "geometry/Model.h"
#include "physics/Body.h"
#include "physics/CharacterController.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <string>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Frames a second; 0: irregular frames of 5 to 60 milliseconds.
    const int Rates[] = {20, 60, 144, 0};

    Vec3 Feet(Entity* character) { return character->charactercontroller->matrix.GetTranslation(); }

    // What the rider stands on: a platform of 4 x 0.5 x 4 without gravity
    // driven every frame to a place (held, or sliding along x at 1 unit a
    // second), or a free 2 x 1 x 2 box resting on the floor.
    enum class Ride { Held, Sliding, Free };

    const char* Name(Ride ride)
    {
        switch (ride)
        {
        case Ride::Held: return "driven platform held";
        case Ride::Sliding: return "driven platform sliding";
        case Ride::Free: return "free box";
        }
        return "";
    }

    struct LightCase
    {
        Ride ride;
        float mass;
    };

    const LightCase LightCases[] = {
        {Ride::Held, 1.0f},      {Ride::Held, 0.001f},    {Ride::Held, 0.0001f},
        {Ride::Sliding, 1.0f},   {Ride::Sliding, 0.001f}, {Ride::Sliding, 0.0001f},
        {Ride::Free, 1.0f},      {Ride::Free, 0.0001f},
    };

    class CharacterRiderTest : public FramedSimulationTest, public ::testing::WithParamInterface<bool>
    {
    protected:
        // A floor 100 x 100 with its top at 0: a primitive box, or a closed
        // box of 12 triangles.
        static void Floor(bool mesh)
        {
            if (!mesh)
            {
                ShapedBox(0, -0.5f, 0, 100, 1, 100, 0);
                return;
            }
            Model* model = Model::Box(100, 1, 100);
            model->SetPosition(0, -0.5f, 0);
            model->BuildPolyMeshShape();
        }
    };

    // The rider stands still (a move too small to walk keeps it awake) for
    // four seconds. It is never further than 25 units from where its body
    // was driven to (or from where it stood on a free box) and its feet never
    // go below the floor's top; on a body of its own mass it keeps its place
    // on it.
    TEST_P(CharacterRiderTest, ARiderOfABodyThatFliesApartIsNotTakenAlong)
    {
        const bool mesh = GetParam();
        for (const LightCase& light : LightCases)
            for (int fps : Rates)
            {
                NewWorld();
                Floor(mesh);
                Pivot* body = nullptr;
                if (light.ride == Ride::Free)
                {
                    body = ShapedBox(0, 0.5f, 0, 2, 1, 2, light.mass);
                }
                else
                {
                    body = ShapedBox(0, 0.75f, 0, 4, 0.5f, 4, light.mass);
                    body->SetGravityMode(false);
                }
                Pivot* rider = Walker(0, 1.0f, 0);
                float furthest = 0.0f, lowest = 1e9f;
                bool finite = true;
                int elapsed = 0;
                for (int length : FrameLengths(fps, 4.0f))
                {
                    elapsed += length;
                    const float x = light.ride == Ride::Sliding ? static_cast<float>(elapsed) / 1000.0f : 0.0f;
                    if (light.ride != Ride::Free) body->PhysicsSetPosition(x, 0.75f, 0, 1);
                    rider->SetInput(0, 0.001f);
                    Frames(length, 1, [](int) { return true; });
                    const Vec3 feet = Feet(rider);
                    finite = finite && std::isfinite(feet.x) && std::isfinite(feet.y) && std::isfinite(feet.z);
                    furthest = std::max(furthest, (feet - Vec3(x, 1.0f, 0)).Length());
                    lowest = std::min(lowest, feet.y);
                }
                std::ostringstream what;
                what << Name(light.ride) << " of mass " << light.mass << " on a " << (mesh ? "mesh" : "primitive")
                     << " floor at " << RateName(fps);
                std::cout << "  " << what.str() << ": furthest " << furthest << ", lowest feet " << lowest << "\n";
                EXPECT_TRUE(finite) << what.str();
                EXPECT_LT(furthest, 25.0f) << what.str();
                EXPECT_GT(lowest, -0.01f) << what.str();
                if (light.mass == 1.0f)
                {
                    EXPECT_LT(furthest, 0.1f) << what.str();
                    EXPECT_FALSE(rider->GetAirborne()) << what.str();
                }
            }
    }

    INSTANTIATE_TEST_SUITE_P(Floors, CharacterRiderTest, ::testing::Bool(),
                             [](const ::testing::TestParamInfo<bool>& info) {
                                 return std::string(info.param ? "mesh" : "primitive");
                             });

    class CharacterTiltTest : public FramedSimulationTest, public ::testing::WithParamInterface<bool>
    {
    };

    // How a platform is tilted: turned to its tilt over two seconds at
    // strength 1, or told the whole tilt at once at strength 0.5 (a quicker,
    // then slower turn).
    struct Tilting
    {
        const char* what;
        float strength;
    };

    const Tilting Tiltings[] = {{"over two seconds", 1.0f}, {"at once", 0.5f}};

    // A platform 4 x 0.5 x 4 of mass 10 without gravity (a box or a brush),
    // 2 units up, held in place and turned about x to its tilt by
    // PhysicsSetRotation every frame, with the rider standing on its middle
    // or 1.2 to either side of it, from half a second on. Its feet lie
    // over the face (along the face's normal) within 0.002 of where the rim
    // of its cylinder, rounded by the library's margin of 0.04, touches it:
    // 0.36 sin(a) + 0.04 (1 - cos(a)) at the platform's tilt a, 0.185 at 30
    // degrees (a rim without rounding: 0.2), as on a static box of the same
    // slope.
    TEST_P(CharacterTiltTest, ARiderOfATiltingPlatformKeepsItsRimOnTheFace)
    {
        const bool brush = GetParam();
        for (float tilt : {0.0f, 10.0f, 20.0f, 30.0f})
            for (float off : {0.0f, 1.2f, -1.2f})
                for (const Tilting& tilting : Tiltings)
                    for (int fps : Rates)
                    {
                        NewWorld();
                        Entity* platform = nullptr;
                        if (brush)
                        {
                            platform = Brush::Box(4, 0.5f, 4);
                            platform->SetPosition(0, 2, 0);
                            platform->SetMass(10);
                        }
                        else
                        {
                            platform = ShapedBox(0, 2, 0, 4, 0.5f, 4, 10);
                        }
                        platform->SetGravityMode(false);
                        Pivot* rider = Walker(0, 2.25f, off);
                        float low = 1e9f, high = -1e9f, angle = 0.0f;
                        int elapsed = 0;
                        for (int length : FrameLengths(fps, 8.5f))
                        {
                            elapsed += length;
                            // Half a second standing on it level, then tilting.
                            const float t = static_cast<float>(elapsed) / 1000.0f - 0.5f;
                            platform->PhysicsSetPosition(0, 2, 0, 1);
                            const float turn = tilting.strength < 1.0f ? tilt : std::min(tilt, tilt * t / 2.0f);
                            const float pitch = t < 0.0f ? 0.0f : turn;
                            platform->PhysicsSetRotation(pitch, 0, 0, tilting.strength);
                            rider->SetInput(0, 0.001f);
                            Frames(length, 1, [](int) { return true; });
                            const Mat4& frame = platform->body->matrix;
                            const Vec3 normal = frame.j.xyz().Normalize();
                            const float over = (Feet(rider) - (frame.GetTranslation() + normal * 0.25f)).Dot(normal);
                            angle = std::acos(std::min(1.0f, normal.y));
                            const float rim = 0.36f * std::sin(angle) + 0.04f * (1.0f - std::cos(angle));
                            if (t < 0.0f) continue;
                            low = std::min(low, over - rim);
                            high = std::max(high, over - rim);
                        }
                        std::ostringstream what;
                        what << (brush ? "brush" : "box") << " platform tilted to " << tilt << " " << tilting.what
                             << ", rider " << off << " off its middle, at " << RateName(fps);
                        std::cout << "  " << what.str() << " (reached " << angle * 57.29578f
                                  << "): feet over the face less the rim " << low << " to " << high << "\n";
                        EXPECT_NEAR(angle * 57.29578f, tilt, 1.5f) << what.str();
                        EXPECT_GT(low, -0.002f) << what.str();
                        EXPECT_LT(high, 0.002f) << what.str();
                        EXPECT_FALSE(rider->GetAirborne()) << what.str();
                    }
    }

    INSTANTIATE_TEST_SUITE_P(Platforms, CharacterTiltTest, ::testing::Bool(),
                             [](const ::testing::TestParamInfo<bool>& info) {
                                 return std::string(info.param ? "brush" : "box");
                             });
}
