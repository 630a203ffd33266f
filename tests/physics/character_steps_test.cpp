// A default character (1.8 tall, step height 0.5) at the limits of its
// step, on every kind of static ground (one coarse mesh, a fine mesh,
// primitive boxes, brushes) at 20, 60 and 144 frames a second and on
// irregular frames: steps under a ceiling that leaves less room above the
// step than the character's height (it stands on the floor against the
// riser, never on the riser's edge in the air), steps just over the step
// height met along a mesh of small triangles (refused) and at it (climbed),
// and stairs whose treads are quads up to 4,000 wide (two long triangles
// each): the standing feet are on the tread under the character's middle,
// not in it. QUORVANE_FULL_COURSE=1 walks more rooms, angles and cells.

#include "physics/CharacterCourse.h"
#include "physics/PhysicsTesting.h"

#include "physics/CharacterController.h"

#include <algorithm>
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

    // Walks the cases over ground of the kind at the rate (0: irregular
    // frames), prints their table under the title and expects each to end
    // as it should.
    void WalkCases(const std::vector<CourseCase>& cases, GroundKind kind, int fps, int& clock,
                   const std::string& title)
    {
        std::ostringstream table;
        table << std::fixed << std::setprecision(3) << title << " at " << RateName(fps)
              << ": case, end x y z, highest feet\n";
        for (const CourseCase& course : cases)
        {
            const CourseWalk walk = WalkCourse(course, kind, fps, clock);
            std::string why;
            const bool ok = Expected(course, walk, why);
            table << "  " << course.name << ", " << walk.end.x << " " << walk.end.y << " " << walk.end.z << ", "
                  << walk.highestfeet << (ok ? "" : "  <- " + why) << "\n";
            EXPECT_TRUE(ok) << course.name << " on " << Name(kind) << " at " << RateName(fps) << ": " << why;
        }
        std::cout << table.str();
    }

    // A quad cut into quads no longer than cell on either side (as one
    // coarse mesh, each is two triangles).
    void AddCells(std::vector<CourseQuad>& quads, const CourseQuad& quad, float cell)
    {
        const int nu = std::max(1, static_cast<int>(std::ceil((quad[1] - quad[0]).Length() / cell - 1e-4f)));
        const int nv = std::max(1, static_cast<int>(std::ceil((quad[3] - quad[0]).Length() / cell - 1e-4f)));
        auto at = [&](int i, int j) {
            const float u = static_cast<float>(i) / static_cast<float>(nu);
            const float v = static_cast<float>(j) / static_cast<float>(nv);
            return (quad[0] * (1.0f - u) + quad[1] * u) * (1.0f - v) + (quad[3] * (1.0f - u) + quad[2] * u) * v;
        };
        for (int j = 0; j < nv; ++j)
            for (int i = 0; i < nu; ++i) quads.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
    }

    // A step rising from z = 1 across a floor 24 wide, its top at step, as
    // boxes and as quads facing out (floor, riser, top) cut into cells.
    void StepGround(CourseCase& c, float step, float cell)
    {
        c.boxes = {{Vec3(0, -0.5f, 4), Vec3(24, 1, 24)}, {Vec3(0, step / 2, 6.5f), Vec3(24, step, 11)}};
        const CourseQuad quads[] = {
            {Vec3(12, 0, -8), Vec3(-12, 0, -8), Vec3(-12, 0, 1), Vec3(12, 0, 1)},
            {Vec3(12, 0, 1), Vec3(-12, 0, 1), Vec3(-12, step, 1), Vec3(12, step, 1)},
            {Vec3(12, step, 1), Vec3(-12, step, 1), Vec3(-12, step, 12), Vec3(12, step, 12)}};
        for (const CourseQuad& quad : quads) AddCells(c.quads, quad, cell);
    }

    // Steps of 0.3 and 0.45 under a ceiling over the step (from the riser
    // on) that leaves 1.7 to 1.79 above the step's top: the character, 1.8
    // tall, cannot stand on the step and stays on the floor, met head-on
    // and at 45 degrees (sliding along the riser).
    std::vector<CourseCase> CeilingCases(bool full)
    {
        std::vector<CourseCase> cases;
        for (float step : {0.3f, 0.45f})
            for (float room : {1.7f, 1.75f, 1.78f, 1.79f})
                for (float heading : {0.0f, 45.0f})
                {
                    if (!full && !(room == 1.78f || (room == 1.75f && step == 0.3f && heading == 0.0f))) continue;
                    CourseCase c;
                    c.name = "step " + Number(step) + " under a ceiling leaving " + Number(room) + " at " +
                             Number(heading) + " degrees";
                    StepGround(c, step, 1e6f);
                    const float ceiling = step + room;
                    c.boxes.push_back({Vec3(0, ceiling + 0.25f, 6.5f), Vec3(24, 0.5f, 11)});
                    // The ceiling's underside as a quad facing down.
                    c.quads.push_back({Vec3(-12, ceiling, 1), Vec3(12, ceiling, 1), Vec3(12, ceiling, 12),
                                       Vec3(-12, ceiling, 12)});
                    c.start = heading == 0.0f ? Vec3(0, 0, -1) : Vec3(-4, 0, -1);
                    c.heading = heading;
                    c.outcome = Testing::Outcome::Floor;
                    c.top = step;
                    cases.push_back(c);
                }
        return cases;
    }

    class CharacterCeilingTest : public FramedSimulationTest,
                                 public ::testing::WithParamInterface<std::tuple<GroundKind, int>>
    {
    };

    TEST_P(CharacterCeilingTest, AStepWithoutRoomAboveItLeavesTheCharacterOnTheFloor)
    {
        const GroundKind kind = std::get<0>(GetParam());
        WalkCases(CeilingCases(Full()), kind, std::get<1>(GetParam()), Clock(), Name(kind));
    }

    INSTANTIATE_TEST_SUITE_P(Grounds, CharacterCeilingTest,
                             ::testing::Combine(::testing::Values(GroundKind::CoarseMesh, GroundKind::FineMesh,
                                                                  GroundKind::Primitive, GroundKind::Brush),
                                                ::testing::ValuesIn(Rates)),
                             [](const ::testing::TestParamInfo<std::tuple<GroundKind, int>>& info) {
                                 return KindName(std::get<0>(info.param)) + "_" + RateName(std::get<1>(info.param));
                             });

    // Steps of 0.5 (the step height: climbed) and 0.52 (over it and its
    // hundredth: refused) met head-on and at 45 to 70 degrees from straight
    // on from starts a little apart, on one mesh whose floor, riser and top
    // are cut into cells of 0.1 to 0.5. (Sliding along such a riser, the
    // side of the cylinder met the riser's top edge edge-on, which was read
    // as the top: the character stood a hundredth up and then climbed a
    // step of 0.52.)
    class CharacterStepLimitTest : public FramedSimulationTest, public ::testing::WithParamInterface<int>
    {
    };

    TEST_P(CharacterStepLimitTest, OnSmallTrianglesTheStepHeightIsTheLimit)
    {
        const int fps = GetParam();
        // The suite walks those that climbed 0.52 before.
        struct Way
        {
            float cell, heading;
            int offset;
        };
        std::vector<Way> ways = {{0.26f, 70, 0}, {0.26f, 70, 2}, {0.2f, 50, 2}, {0.13f, 45, 0}, {0.13f, 60, 3},
                                 {0.25f, 0, 0}};
        if (Full())
        {
            ways.clear();
            for (float cell : {0.5f, 0.3f, 0.26f, 0.25f, 0.2f, 0.13f, 0.1f})
                for (float heading : {0.0f, 30.0f, 45.0f, 50.0f, 55.0f, 60.0f, 65.0f, 70.0f})
                    for (int offset = 0; offset < (heading == 0.0f ? 1 : 4); ++offset)
                        ways.push_back({cell, heading, offset});
        }
        std::vector<CourseCase> cases;
        for (const Way& way : ways)
            for (float step : {0.5f, 0.52f})
            {
                CourseCase c;
                c.name = "step " + Number(step) + " at " + Number(way.heading) + " degrees, cells of " +
                         Number(way.cell) + ", start " + std::to_string(way.offset);
                StepGround(c, step, way.cell);
                const float offset = static_cast<float>(way.offset);
                c.start = way.heading == 0.0f ? Vec3(0, 0, -1) : Vec3(-6 + 0.037f * offset, 0, -0.7f - 0.0123f * offset);
                c.heading = way.heading;
                c.seconds = way.heading >= 60.0f ? 4.0f : 3.0f;
                c.outcome = step < 0.505f ? Testing::Outcome::Top : Testing::Outcome::Floor;
                c.top = step;
                cases.push_back(c);
            }
        WalkCases(cases, GroundKind::CoarseMesh, fps, Clock(), "mesh of small triangles");
    }

    INSTANTIATE_TEST_SUITE_P(Rates, CharacterStepLimitTest, ::testing::ValuesIn(Rates),
                             [](const ::testing::TestParamInfo<int>& info) { return RateName(info.param); });

    // Stairs of eight steps rising 0.4 with treads 0.6 deep and 10 to 4,000
    // wide (one quad a riser and a tread, or boxes), then a long top: the
    // character walks up them and stands still on them. Wherever it stands,
    // its feet are no lower than the tread under its middle.
    class CharacterLongTreadTest : public FramedSimulationTest,
                                   public ::testing::WithParamInterface<std::tuple<GroundKind, int>>
    {
    };

    TEST_P(CharacterLongTreadTest, FeetStandOnTheTreadNotInIt)
    {
        const GroundKind kind = std::get<0>(GetParam());
        const int fps = std::get<1>(GetParam());
        std::ostringstream table;
        table << std::fixed << std::setprecision(4) << Name(kind) << " at " << RateName(fps)
              << ": width, lowest feet above the tread under the middle (walking, standing), end x y z\n";
        for (float width : {10.0f, 100.0f, 1000.0f, 4000.0f})
        {
            // As boxes, each step from deep under the floor to the stairs'
            // end (a brush flatter than a millionth of its size cubed is
            // taken to have no volume).
            std::vector<CourseBox> boxes = {{Vec3(0, -2.5f, -4), Vec3(width, 5, 8)}};
            std::vector<CourseQuad> quads = {
                {Vec3(width / 2, 0, -8), Vec3(-width / 2, 0, -8), Vec3(-width / 2, 0, 0), Vec3(width / 2, 0, 0)}};
            const float rise = 0.4f, going = 0.6f;
            for (int k = 0; k < 8; ++k)
            {
                const float z = going * static_cast<float>(k), top = rise * static_cast<float>(k + 1);
                const float tread = k == 7 ? 12.0f - z : going;
                boxes.push_back({Vec3(0, (top - 5) / 2, (z + 12) / 2), Vec3(width, top + 5, 12 - z)});
                quads.push_back({Vec3(width / 2, top - rise, z), Vec3(-width / 2, top - rise, z),
                                 Vec3(-width / 2, top, z), Vec3(width / 2, top, z)});
                quads.push_back({Vec3(width / 2, top, z), Vec3(-width / 2, top, z), Vec3(-width / 2, top, z + tread),
                                 Vec3(width / 2, top, z + tread)});
            }
            NewWorld();
            BuildCourse(boxes, kind, nullptr, quads);
            const CourseGeometry geometry(boxes);
            Pivot* pivot = Pivot::Create();
            pivot->SetPosition(0.3f, 0, -1);
            pivot->SetMass(1);
            pivot->SetPhysicsMode(Entity::CharacterPhysics);
            CharacterController* controller = pivot->charactercontroller;
            float walking = 1e9f, standing = 1e9f;
            int elapsed = 0;
            // Up the stairs for 1.2 s (to about the fifth tread), then
            // still.
            for (int length : FrameLengths(fps, 2.5f))
            {
                const bool walk = elapsed < 1200;
                pivot->SetInput(0, walk ? 3.0f : 0.0f, 0, 0, false, 1.0f);
                elapsed += length;
                Clock() += length;
                Time::Update();
                world->Update();
                const Vec3 p = controller->matrix.GetTranslation();
                if (pivot->GetAirborne()) continue;
                const float above = p.y - geometry.Down(p.x, p.z, p.y + 0.5f);
                (walk ? walking : standing) = std::min(walk ? walking : standing, above);
            }
            const Vec3 end = controller->matrix.GetTranslation();
            const bool ok = walking > -0.005f && standing > -0.005f && end.z > 1.5f;
            table << "  " << width << ", " << walking << ", " << standing << ", " << end.x << " " << end.y << " "
                  << end.z << (ok ? "" : "  <- sunk or stopped") << "\n";
            EXPECT_TRUE(ok) << "treads " << width << " wide on " << Name(kind) << " at " << RateName(fps)
                            << ": feet down to " << walking << " walking, " << standing << " standing";
        }
        std::cout << table.str();
    }

    INSTANTIATE_TEST_SUITE_P(Grounds, CharacterLongTreadTest,
                             ::testing::Combine(::testing::Values(GroundKind::CoarseMesh, GroundKind::Primitive,
                                                                  GroundKind::Brush),
                                                ::testing::ValuesIn(Rates)),
                             [](const ::testing::TestParamInfo<std::tuple<GroundKind, int>>& info) {
                                 return KindName(std::get<0>(info.param)) + "_" + RateName(std::get<1>(info.param));
                             });
}
