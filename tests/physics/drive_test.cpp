// The position and rotation drives (PhysicsSetPosition, PhysicsSetRotation)
// called once a frame, as a game carries an object or moves a door: the body
// closes on its target without passing it, whatever the strength, the
// body's shape or the frame rate, and a crate picked up from the floor is
// lifted to where it is held without swinging past it.

#include "physics/ClockedWorld.h"

#include "geometry/Brush.h"
#include "physics/Body.h"
#include "scene/Pivot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    class DriveTest : public ClockedWorldTest
    {
    protected:
        // A gravity-free body of mass 1 with the given shape at the origin.
        static Pivot* Driven(Shape* shape)
        {
            Pivot* pivot = Pivot::Create();
            pivot->SetShape(shape);
            shape->Release();
            pivot->SetMass(1);
            pivot->SetGravityMode(false);
            return pivot;
        }

        static std::string Figures(const std::vector<float>& values, size_t count = 12)
        {
            std::string text;
            for (size_t n = 0; n < values.size() && n < count; ++n)
            {
                char figure[32];
                std::snprintf(figure, sizeof figure, "%.4g ", values[n]);
                text += figure;
            }
            return text;
        }
    };

    const float Strengths[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f};

    // Driven 3 units along z once a frame: every step covers the strength's
    // share of what is left (1.5, 2.25, 2.625, ... at 0.5; a strength above
    // 1 counts as 1), so the body never passes its target and stops on it.
    // Frames of 50 ms run three steps an update, each working the drive out
    // again.
    TEST_F(DriveTest, APositionDriveClosesOnItsTargetWithoutPassingIt)
    {
        std::vector<float> strengths(std::begin(Strengths), std::end(Strengths));
        strengths.push_back(2.0f);
        for (int milliseconds : {0, 50})
            for (float strength : strengths)
            {
                Pivot* box = Driven(Shape::Box());
                std::vector<float> z;
                for (int frame = 0; frame < 120; ++frame)
                {
                    Frame(milliseconds);
                    z.push_back(box->GetPosition(true).z);
                    box->PhysicsSetPosition(0, 0, 3, strength);
                }
                const std::string label = "strength " + std::to_string(strength) + ", " +
                                          (milliseconds ? "50 ms frames" : "one step a frame") + ": " + Figures(z);
                for (size_t frame = 1; frame < z.size(); ++frame)
                {
                    ASSERT_GE(z[frame], z[frame - 1] - 1e-5f) << label << ", frame " << frame;
                    ASSERT_LE(z[frame], 3.0f + 1e-4f) << label << ", frame " << frame;
                    // The entity shows the pose before the frame's step: the
                    // first driven step shows two frames after the call.
                    if (milliseconds == 0 && frame >= 2)
                    {
                        const float share = std::min(strength, 1.0f);
                        const float expected = 3.0f * (1.0f - std::pow(1.0f - share, static_cast<float>(frame - 2)));
                        ASSERT_NEAR(z[frame], expected, 1e-3f) << label << ", frame " << frame;
                    }
                }
                EXPECT_NEAR(z.back(), 3.0f, 1e-3f) << label;
                box->Release();
            }
    }

    // Turned by 30 degrees once a frame. The mass times 60 over the strength
    // pushes per degree, which turns a unit box through a tenth of the rest
    // over the strength each step; a ball, whose inertia is smaller, or a
    // plank about its length, whose inertia is far smaller, would be flung
    // past the target and round again, and is brought onto it in one step
    // instead. The angle left never grows and the turn never passes the
    // target, about one axis or three.
    TEST_F(DriveTest, ARotationDriveTurnsOntoItsTargetWithoutPassingIt)
    {
        struct Case
        {
            const char* name;
            Vec3 size;
            bool ball;
            Vec3 turn;
        };
        const Case cases[] = {
            {"unit box about y", Vec3(1, 1, 1), false, Vec3(0, 30, 0)},
            {"ball about y", Vec3(1, 1, 1), true, Vec3(0, 30, 0)},
            {"plank about its length", Vec3(0.2f, 0.2f, 2), false, Vec3(0, 0, 30)},
            {"plank about three axes", Vec3(0.2f, 0.2f, 2), false, Vec3(20, 30, 10)},
        };
        std::vector<float> strengths(std::begin(Strengths), std::end(Strengths));
        strengths.push_back(0.05f);
        strengths.push_back(0.0f);
        for (const Case& c : cases)
            for (float strength : strengths)
            {
                Shape* shape = c.ball ? Shape::Sphere() : Shape::Box(0, 0, 0, 0, 0, 0, c.size.x, c.size.y, c.size.z);
                Pivot* body = Driven(shape);
                const Quat target(c.turn);
                const int axis = c.turn.x == 0 && c.turn.y == 0 ? 2 : c.turn.x == 0 && c.turn.z == 0 ? 1 : -1;
                std::vector<float> left, turned;
                for (int frame = 0; frame < 120; ++frame)
                {
                    Frame(0);
                    const Quat between = target.Inverse() * body->GetQuaternion(true);
                    const double sine = std::sqrt(double(between.x) * between.x + double(between.y) * between.y +
                                                  double(between.z) * between.z);
                    left.push_back(static_cast<float>(2.0 * std::atan2(sine, std::fabs(double(between.w))) * 180.0 /
                                                      3.14159265358979));
                    const Vec3 rotation = body->GetRotation(true);
                    turned.push_back(axis == 1 ? rotation.y : rotation.z);
                    body->PhysicsSetRotation(c.turn.x, c.turn.y, c.turn.z, strength);
                }
                const std::string label =
                    std::string(c.name) + ", strength " + std::to_string(strength) + ": " + Figures(left, 16);
                for (size_t frame = 1; frame < left.size(); ++frame)
                {
                    ASSERT_LE(left[frame], left[frame - 1] + 1e-3f) << label << ", frame " << frame;
                    if (axis > 0)
                    {
                        ASSERT_LE(turned[frame], 30.0f + 1e-3f) << label << ", frame " << frame;
                    }
                }
                EXPECT_LT(left.back(), 0.1f) << label;
                // The unit box turns as it always has.
                if (c.size.z == 1 && !c.ball && strength >= 0.1f)
                    for (size_t frame = 3; frame < 40; ++frame)
                    {
                        const float share = 1.0f / (10.0f * strength);
                        const float expected = 30.0f * (1.0f - std::pow(1.0f - share, static_cast<float>(frame - 2)));
                        ASSERT_NEAR(turned[frame], expected, 0.01f) << label << ", frame " << frame;
                    }
                body->Release();
            }
    }

    // A crate lying on the floor, picked up and held 2.7 units away, 1.1
    // above where it lay, as a game carries it: lifted there without
    // swinging past the hold (it hangs below it by its weight: 0.011 at
    // strength 0.5, 0.006 at 1), at 60 and at 30 frames a second.
    TEST_F(DriveTest, ACrateGrabbedFromTheFloorIsCarriedToItsHoldWithoutSwingingPast)
    {
        for (float strength : {0.5f, 1.0f})
            for (int milliseconds : {0, 33})
            {
                ReplaceWorld();
                ShapedBox(0, -0.5f, 0, 40, 1, 40, 0);
                Entity* crate = MakeSolid(Solid::Crate);
                crate->SetPosition(0, 0.5f, 0);
                crate->SetMass(1);
                for (int frame = 0; frame < 30; ++frame) Frame(milliseconds);
                const Vec3 start = crate->GetPosition(true);
                const Vec3 hold(0, 1.6f, 2.5f);
                const Vec3 way = hold - start;
                float past = -1e9f;
                std::vector<float> along;
                for (int frame = 0; frame < 120; ++frame)
                {
                    Frame(milliseconds);
                    along.push_back((crate->GetPosition(true) - start).Dot(way.Normalize()));
                    past = std::max(past, along.back() - way.Length());
                    crate->PhysicsSetPosition(hold.x, hold.y, hold.z, strength);
                }
                const std::string label = "strength " + std::to_string(strength) + ", " +
                                          (milliseconds ? "33 ms frames" : "one step a frame") + ": " +
                                          Figures(along, 16);
                EXPECT_LT(past, 0.005f) << label;
                EXPECT_NEAR((crate->GetPosition(true) - hold).Length(), 0.0056f / strength, 0.003f) << label;
            }
    }
}
