// A default character on courses of shapes the first course does not have,
// each built as one coarse mesh (long triangles), a fine one, primitive boxes
// and brushes, walked at 20, 60 and 144 frames a second and on irregular
// frames of 5 to 60 milliseconds: a step onto a long top met at angles,
// seeded random staircases, spiral stairs, steps under ceilings, a ledge
// walked off after a jump onto it. It climbs every step within its step
// height where the room above lets it and no other, is never thrown, never
// held in the air and never goes into the ground. Then moving ground:
// platforms driven along, up, down and round every frame, carrying their
// rider without drift, lag or a moment in the air, a light box stood on
// without creeping, and a character sent down stairs along the navigation
// mesh ending grounded on the floor. QUORVANE_FULL_COURSE=1 walks every case
// (more tops, headings, risers, staircases, ceilings, speeds and turns).

#include "physics/CharacterCourse.h"
#include "physics/PhysicsTesting.h"

#include "foundation/math/Math.h"
#include "physics/Body.h"
#include "physics/CharacterController.h"
#include "physics/Shape.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    bool Full() { return FullCourse(); }

    const auto& Rates = CourseRates;

    // The cases of the course. The floor's top is at 0 wherever there is
    // one.
    std::vector<CourseCase> CharacterShapes(bool full)
    {
        std::vector<CourseCase> cases;
        // A step onto a top as long as 16 to 30 from a floor 6 long, 24
        // wide, as one mesh of three quads of two triangles each (floor,
        // riser, top) or as two boxes: the riser runs across at x = 0, the
        // character starts 1.5 in front of it and 1 to its side with its
        // feet a little above the floor and walks at headings of 90 (head-on)
        // to 150 degrees. The riser's triangles face the character, or
        // (turned round) away from it.
        for (bool away : {false, true})
            for (float length : {16.0f, 24.0f, 30.0f})
                for (float riser : {0.1f, 0.29f, 0.5f})
                    for (float heading : {90.0f, 110.0f, 125.0f, 140.0f, 150.0f})
                    {
                        // The suite keeps throws of old: tops 24 and 30 long
                        // met at 125 degrees, 24 at 140, 16 at 150.
                        const bool kept = (length == 24.0f && riser == 0.29f && heading == 125.0f && away) ||
                                          (length == 24.0f && riser == 0.5f && heading == 140.0f && !away) ||
                                          (length == 30.0f && riser == 0.1f && heading == 125.0f && !away) ||
                                          (length == 16.0f && riser == 0.29f && heading == 150.0f && !away);
                        if (!full && !kept) continue;
                        CourseCase c;
                        c.name = "step " + Number(riser) + " onto a top " + Number(length) + " long at heading " +
                                 Number(heading) + (away ? ", its riser turned away" : "");
                        c.boxes = {{Vec3(-3, -0.5f, 0), Vec3(6, 1, 24)},
                                   {Vec3(length / 2, riser / 2, 0), Vec3(length, riser, 24)}};
                        c.quads = {{Vec3(-6, 0, -12), Vec3(-6, 0, 12), Vec3(0, 0, 12), Vec3(0, 0, -12)},
                                   {Vec3(0, 0, -12), Vec3(0, 0, 12), Vec3(0, riser, 12), Vec3(0, riser, -12)},
                                   {Vec3(0, riser, -12), Vec3(0, riser, 12), Vec3(length, riser, 12), Vec3(length, riser, -12)}};
                        if (away) std::reverse(c.quads[1].begin(), c.quads[1].end());
                        c.start = Vec3(-1.5f, 0.05f, -1);
                        c.heading = heading;
                        c.seconds = 4.0f;
                        c.outcome = Testing::Outcome::Top;
                        c.forward = Vec3(1, 0, 0);
                        c.front = 0.0f;
                        c.top = riser;
                        cases.push_back(c);
                    }
        // Staircases of eight steps 12 wide with risers of 0.05 to 0.6 and
        // treads of 0.2 to 1.0 drawn from a seed, then a long top (as one
        // mesh: a quad for each riser and tread): climbed up to the first
        // riser over the step height (none drawn close to it), and no
        // higher.
        for (unsigned seed = 1; seed <= (full ? 16u : 4u); ++seed)
            for (float heading : {0.0f, 25.0f})
            {
                if (!full && heading != 0.0f) continue;
                Numbers numbers(seed * 7919u);
                CourseCase c;
                c.name = "staircase " + std::to_string(seed) + " at " + Number(heading) + " degrees";
                c.boxes = {{Vec3(0, -0.5f, 0), Vec3(12, 1, 8)}};
                c.quads = {{Vec3(6, 0, -4), Vec3(-6, 0, -4), Vec3(-6, 0, 0), Vec3(6, 0, 0)}};
                float z = 0.0f, top = 0.0f, reached = 0.0f;
                bool blocked = false;
                for (int step = 0; step < 8; ++step)
                {
                    float riser = numbers.Between(0.05f, 0.6f);
                    if (riser > 0.48f && riser < 0.54f) riser = riser < 0.51f ? 0.46f : 0.56f;
                    const float tread = step == 7 ? 12.0f : numbers.Between(0.2f, 1.0f);
                    top += riser;
                    blocked = blocked || riser > 0.51f;
                    if (!blocked) reached = top;
                    c.boxes.push_back({Vec3(0, top / 2, z + tread / 2), Vec3(12, top, tread)});
                    c.quads.push_back({Vec3(6, top - riser, z), Vec3(-6, top - riser, z), Vec3(-6, top, z), Vec3(6, top, z)});
                    c.quads.push_back({Vec3(6, top, z), Vec3(-6, top, z), Vec3(-6, top, z + tread), Vec3(6, top, z + tread)});
                    z += tread;
                }
                c.start = Vec3(0, 0, -1);
                c.heading = heading;
                c.seconds = 5.0f;
                c.outcome = Testing::Outcome::Reached;
                c.top = reached;
                cases.push_back(c);
            }
        // Spiral stairs: ten boxes 1.2 wide and 2.6 long from the centre
        // outwards, each 0.309 higher than the last and turned 28.6 degrees
        // further, walked round at a radius of 1.5 until the top is reached.
        {
            CourseCase c;
            c.name = "spiral stairs";
            c.boxes = {{Vec3(0, -0.5f, 0), Vec3(20, 1, 20)}};
            for (int k = 1; k <= 10; ++k)
            {
                const float yaw = 28.6f * static_cast<float>(k), height = 0.309f * static_cast<float>(k);
                const Vec3 out = Turned(0, 0, yaw).k.xyz();
                c.boxes.push_back({out * 1.3f + Vec3(0, height / 2, 0), Vec3(1.2f, height, 2.6f), 0, 0, yaw});
            }
            const Vec3 first = Turned(0, 0, 0).k.xyz(), second = Turned(0, 0, 28.6f).k.xyz();
            // The way round that climbs.
            const float way = first.z * second.x - first.x * second.z > 0.0f ? 1.0f : -1.0f;
            const float top = 0.309f * 10.0f;
            // Behind the first step, clear of it.
            c.start = Turned(0, 0, -20.0f).k.xyz() * 1.5f;
            c.steer = [way, top](const Vec3& feet, float& heading, float& speed) {
                Vec3 out(feet.x, 0, feet.z);
                const float radius = out.Length();
                out = out / radius;
                const Vec3 along = Vec3(0, 1, 0).Cross(out) * way + out * ((1.5f - radius) * 2.0f);
                heading = std::atan2(along.x, along.z) * 57.2957795f;
                speed = feet.y > top - 0.03f ? 0.0f : 2.0f;
            };
            c.seconds = 8.0f;
            c.outcome = Testing::Outcome::Reached;
            c.top = top;
            cases.push_back(c);
        }
        // Steps of 0.1 and 0.3 under a ceiling from the riser on (or over
        // the whole way), 2.0 to 2.4 above the floor: climbed where the
        // room over the step (ceiling less step) holds the character, 1.8
        // tall, with a little to spare; not where it is lower. (Where it is
        // just the character's height, the character may end on the edge
        // of the step, its head at the ceiling: no case.)
        for (bool overall : {false, true})
            for (float step : {0.1f, 0.3f})
                for (float ceiling : {2.0f, 2.1f, 2.2f, 2.3f, 2.4f})
                {
                    const float room = ceiling - step;
                    if (room > 1.795f && room < 1.85f) continue;
                    const bool kept = !overall && (ceiling == 2.2f || (step == 0.3f && ceiling == 2.0f));
                    if (!full && !kept) continue;
                    CourseCase c;
                    c.name = "step " + Number(step) + " under a ceiling at " + Number(ceiling) +
                             (overall ? " over the whole way" : " from the riser on");
                    const float from = overall ? -8.0f : 1.0f;
                    c.boxes = {{Vec3(0, -0.5f, 4), Vec3(10, 1, 24)},
                               {Vec3(0, step / 2, 6.5f), Vec3(10, step, 11)},
                               {Vec3(0, ceiling + 0.25f, (from + 12) / 2), Vec3(10, 0.5f, 12 - from)}};
                    c.start = Vec3(0, 0, -1);
                    c.outcome = room >= 1.85f ? Testing::Outcome::Top : Testing::Outcome::Floor;
                    c.top = step;
                    cases.push_back(c);
                }
        // A ledge 4 deep jumped onto from the floor and walked off at its far
        // side (z = 5): the character falls to the floor beyond, never held
        // at the ledge's edge.
        for (float top : {0.8f, 1.0f, 1.1f})
        {
            if (!full && top == 0.8f) continue;
            CourseCase c;
            c.name = "ledge " + Number(top) + " jumped onto and walked off";
            c.boxes = {{Vec3(0, -0.5f, 4), Vec3(16, 1, 24)}, {Vec3(0, top / 2, 3), Vec3(4, top, 4)}};
            c.start = Vec3(0, 0, 0);
            c.speed = 2.0f;
            c.jumpat = 1.0f;
            c.jump = 6.0f;
            c.seconds = 5.0f;
            c.outcome = Testing::Outcome::Beyond;
            c.front = 5.0f;
            cases.push_back(c);
        }
        return cases;
    }

    class CharacterShapeTest : public FramedSimulationTest,
                               public ::testing::WithParamInterface<std::tuple<GroundKind, int>>
    {
    };

    TEST_P(CharacterShapeTest, ClimbsOnlyWhatItMayAndIsNeverThrownHeldOrSunk)
    {
        const GroundKind kind = std::get<0>(GetParam());
        const int fps = std::get<1>(GetParam());
        std::ostringstream table;
        table << std::fixed << std::setprecision(3) << Name(kind) << " at " << RateName(fps)
              << ": case, end x y z, highest feet, fastest along the ground\n";
        for (const CourseCase& course : CharacterShapes(Full()))
        {
            const CourseWalk walk = WalkCourse(course, kind, fps, Clock());
            std::string why;
            const bool ok = Expected(course, walk, why);
            table << "  " << course.name << ", " << walk.end.x << " " << walk.end.y << " " << walk.end.z << ", "
                  << walk.highestfeet << ", " << walk.fastest << (ok ? "" : "  <- " + why) << "\n";
            EXPECT_TRUE(ok) << course.name << " on " << Name(kind) << " at " << RateName(fps) << ": " << why;
        }
        std::cout << table.str();
    }

    INSTANTIATE_TEST_SUITE_P(Grounds, CharacterShapeTest,
                             ::testing::Combine(::testing::Values(GroundKind::CoarseMesh, GroundKind::FineMesh,
                                                                  GroundKind::Primitive, GroundKind::Brush),
                                                ::testing::ValuesIn(Rates)),
                             [](const ::testing::TestParamInfo<std::tuple<GroundKind, int>>& info) {
                                 return KindName(std::get<0>(info.param)) + "_" + RateName(std::get<1>(info.param));
                             });
}

namespace
{
    // Where a point lies in a body's frame at its latest step.
    Vec3 InFrame(const Mat4& frame, const Vec3& point)
    {
        const Vec3 d = point - frame.GetTranslation();
        return Vec3(d.Dot(frame.i.xyz()), d.Dot(frame.j.xyz()), d.Dot(frame.k.xyz()));
    }

    // A platform's motion: a velocity in units a second, or a turn about
    // the upright in degrees a second.
    struct Drive
    {
        const char* what;
        Vec3 velocity;
        float turn;
    };

    const Drive Drives[] = {
        {"sliding at 1", Vec3(1, 0, 0), 0},       {"sliding at 3", Vec3(3, 0, 0), 0},
        {"sliding at 4 across", Vec3(2.83f, 0, 2.83f), 0},
        {"going down at 1", Vec3(0, -1, 0), 0},   {"going down at 2", Vec3(0, -2, 0), 0},
        {"going down at 4", Vec3(0, -4, 0), 0},   {"going up at 2", Vec3(0, 2, 0), 0},
        {"going up at 4", Vec3(0, 4, 0), 0},      {"turning at 45", Vec3(), 45},
        {"turning at 90", Vec3(), 90},            {"turning at 180", Vec3(), 180},
    };

    class CharacterPlatformTest : public FramedSimulationTest,
                                  public ::testing::WithParamInterface<std::tuple<bool, int>>
    {
    };

    // A platform 4 x 0.5 x 4 of mass 10 without gravity (a box or a brush),
    // driven to its next place (PhysicsSetPosition) or turn
    // (PhysicsSetRotation) every frame, with a character standing on it
    // (off its middle where it turns). The rider keeps its place on the
    // platform and its heading on it, and is never airborne.
    TEST_P(CharacterPlatformTest, ItsRiderKeepsItsPlaceAndHeadingAndNeverLeavesIt)
    {
        const bool brush = std::get<0>(GetParam());
        const int fps = std::get<1>(GetParam());
        for (const Drive& drive : Drives)
        {
            if (!Full() && std::string(drive.what) != "sliding at 3" && std::string(drive.what) != "going down at 2" &&
                std::string(drive.what) != "turning at 90")
                continue;
            NewWorld();
            Entity* platform = nullptr;
            if (brush)
            {
                platform = Brush::Box(4, 0.5f, 4);
                platform->SetPosition(0, -0.25f, 0);
                platform->SetMass(10);
            }
            else
            {
                platform = ShapedBox(0, -0.25f, 0, 4, 0.5f, 4, 10);
            }
            platform->SetGravityMode(false);
            const float offset = drive.turn != 0.0f ? 1.2f : 0.0f;
            Pivot* rider = Walker(offset, 0, 0);
            CharacterController* controller = rider->charactercontroller;
            Frames(16, 30, [&](int) {
                platform->PhysicsSetPosition(0, -0.25f, 0, 1);
                return true;
            });
            ASSERT_FALSE(rider->GetAirborne()) << drive.what;
            const Vec3 start = InFrame(platform->body->matrix, controller->matrix.GetTranslation());
            const Vec3 forward = platform->body->matrix.k.xyz();
            const float yaw = std::atan2(forward.x, forward.z) * 57.2957795f;
            const float heading = controller->angle;
            float drift = 0, lag = 0;
            int airborne = 0, elapsed = 0;
            const float seconds = drive.velocity.y != 0.0f ? 3.0f / std::fabs(drive.velocity.y) : 4.0f;
            for (int length : FrameLengths(fps, seconds))
            {
                elapsed += length;
                const float t = static_cast<float>(elapsed) / 1000.0f;
                const Vec3 place = Vec3(0, -0.25f, 0) + drive.velocity * t;
                platform->PhysicsSetPosition(place.x, place.y, place.z, 1);
                if (drive.turn != 0.0f) platform->PhysicsSetRotation(0, drive.turn * t, 0, 1);
                Frames(length, 1, [](int) { return true; });
                airborne += rider->GetAirborne();
                // Where the rider stands on the platform and which way it
                // faces, at the latest step of both.
                const Mat4& frame = platform->body->matrix;
                drift = std::max(drift, (InFrame(frame, controller->matrix.GetTranslation()) - start).Length());
                const float turned = std::atan2(frame.k.x, frame.k.z) * 57.2957795f - yaw;
                lag = std::max(lag, std::fabs(Math::DeltaAngle(turned, controller->angle - heading)));
            }
            const std::string what = std::string(drive.what) + " at " + RateName(fps);
            std::cout << "  platform " << what << ": drift " << drift << ", lag " << lag << " degrees, airborne in "
                      << airborne << " frames\n";
            EXPECT_LT(drift, 0.01f) << what;
            EXPECT_LT(lag, 0.5f) << what;
            EXPECT_EQ(airborne, 0) << what;
            // It went where the platform went.
            const Vec3 carried = controller->matrix.GetTranslation() - Vec3(offset, 0, 0);
            if (drive.turn == 0.0f)
            {
                EXPECT_GT(carried.Dot(drive.velocity), seconds * drive.velocity.Dot(drive.velocity) * 0.9f) << what;
            }
        }
    }

    INSTANTIATE_TEST_SUITE_P(Platforms, CharacterPlatformTest,
                             ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(Rates)),
                             [](const ::testing::TestParamInfo<std::tuple<bool, int>>& info) {
                                 return std::string(std::get<0>(info.param) ? "brush" : "box") + "_" +
                                        RateName(std::get<1>(info.param));
                             });

    class CharacterRestTest : public FramedSimulationTest, public ::testing::WithParamInterface<int>
    {
    };

    // A character standing still on a dynamic box (of mass 1 and of 10, the
    // character's mass 1) resting on a floor, near its middle and near its
    // edge: for ten seconds neither creeps.
    TEST_P(CharacterRestTest, ALightBoxStoodOnDoesNotCreep)
    {
        const int fps = GetParam();
        for (float mass : {1.0f, 10.0f})
            for (float offset : {0.2f, 0.8f})
            {
                NewWorld();
                ShapedBox(0, -0.5f, 0, 40, 1, 40, 0);
                Pivot* box = ShapedBox(0, 0.5f, 0, 2, 1, 2, mass);
                Pivot* character = Walker(offset, 1.05f, offset / 2);
                Frames(16, 60, [](int) { return true; });
                ASSERT_FALSE(character->GetAirborne());
                const Vec3 feet = character->charactercontroller->matrix.GetTranslation();
                const Vec3 centre = box->GetPosition(true);
                for (int length : FrameLengths(fps, 10.0f)) Frames(length, 1, [](int) { return true; });
                const Vec3 moved = character->charactercontroller->matrix.GetTranslation() - feet;
                const std::string what = "mass " + Number(mass) + ", " + Number(offset) + " off its middle at " +
                                         RateName(fps);
                EXPECT_LT(std::hypot(moved.x, moved.z), 0.002f) << what;
                EXPECT_LT((box->GetPosition(true) - centre).Length(), 0.002f) << what;
                EXPECT_NEAR(moved.y, 0.0f, 0.002f) << what;
                EXPECT_FALSE(character->GetAirborne()) << what;
            }
    }

    INSTANTIATE_TEST_SUITE_P(Rates, CharacterRestTest, ::testing::ValuesIn(Rates),
                             [](const ::testing::TestParamInfo<int>& info) { return RateName(info.param); });
}

namespace
{
    class CharacterNavigationStairsTest : public FramedSimulationTest,
                                          public ::testing::WithParamInterface<std::tuple<GroundKind, int>>
    {
    protected:
        // Runs frames of a sixtieth until the navigation mesh has built what
        // was queued (the builds run on threads of their own).
        void WaitForNavigation()
        {
            Frames(16, 2, [](int) { return true; });
            for (int n = 0; n < 3000 && !world->GetNavigationReady(); ++n)
            {
                Frames(16, 1, [](int) { return true; });
                usleep(2000);
            }
            ASSERT_TRUE(world->GetNavigationReady());
        }
    };

    // A plateau 2.0 high, eight steps of 0.25 down (treads 0.5) to a floor,
    // all 4 wide and taking part in navigation; a character on the plateau
    // sent along the navigation mesh to a point on the floor below (and,
    // where the mesh is made over a slab 0.45 above the floor from the foot
    // of the stairs on, which the character does not collide with, to a
    // point under it: the agent walks 0.45 above the floor). It arrives
    // grounded on the floor, and on its way down is never held in the air.
    TEST_P(CharacterNavigationStairsTest, ANavigatingCharacterEndsGroundedOnTheFloor)
    {
        const GroundKind kind = std::get<0>(GetParam());
        const int fps = std::get<1>(GetParam());
        for (bool raised : {false, true})
        {
            NewWorld();
            std::vector<CourseBox> boxes = {{Vec3(0, -0.5f, 0), Vec3(40, 1, 20)}, {Vec3(12, 1, 0), Vec3(16, 2, 4)}};
            for (int k = 1; k <= 7; ++k)
            {
                const float top = 2.0f - 0.25f * static_cast<float>(k);
                boxes.push_back({Vec3(4.25f - 0.5f * static_cast<float>(k), top / 2, 0), Vec3(0.5f, top, 4)});
            }
            std::vector<Entity*> made;
            BuildCourse(boxes, kind, &made);
            for (Entity* entity : made) entity->SetNavigationMode(true);
            if (raised)
            {
                Pivot* slab = ShapedBox(-4.75f, 0.4f, 0, 10.5f, 0.1f, 8, 0);
                slab->SetCollisionType(Collision::Debris);
                slab->SetNavigationMode(true);
            }
            ASSERT_NO_FATAL_FAILURE(WaitForNavigation());
            Pivot* walker = Walker(8, 2, 0.3f);
            Frames(16, 10, [](int) { return true; });
            const Vec3 goal(-8, 0, 0.3f);
            ASSERT_TRUE(walker->GoToPoint(goal.x, goal.y, goal.z, 3, 8));
            CharacterController* controller = walker->charactercontroller;
            const CourseGeometry geometry(boxes);
            int hung = 0, still = 0;
            float lasty = 2;
            for (int length : FrameLengths(fps, 12.0f))
            {
                Frames(length, 1, [](int) { return true; });
                const Vec3 p = controller->matrix.GetTranslation();
                still = walker->GetAirborne() && std::fabs(p.y - lasty) < 1e-4f ? still + length : 0;
                hung += still >= 100;
                lasty = p.y;
            }
            const Vec3 end = controller->matrix.GetTranslation();
            const std::string what = std::string(Name(kind)) + (raised ? " under a raised navigation slab" : "") +
                                     " at " + RateName(fps);
            std::cout << "  " << what << ": ended at " << end.x << " " << end.y << " " << end.z
                      << (walker->GetAirborne() ? " airborne" : "") << "\n";
            EXPECT_LT(std::hypot(end.x - goal.x, end.z - goal.z), 0.5f) << what;
            EXPECT_NEAR(end.y, 0.0f, 0.01f) << what;
            EXPECT_FALSE(walker->GetAirborne()) << what;
            EXPECT_EQ(hung, 0) << what;
        }
    }

    INSTANTIATE_TEST_SUITE_P(Grounds, CharacterNavigationStairsTest,
                             ::testing::Combine(::testing::Values(GroundKind::CoarseMesh, GroundKind::Primitive,
                                                                  GroundKind::Brush),
                                                ::testing::ValuesIn(Rates)),
                             [](const ::testing::TestParamInfo<std::tuple<GroundKind, int>>& info) {
                                 return KindName(std::get<0>(info.param)) + "_" + RateName(std::get<1>(info.param));
                             });
}
