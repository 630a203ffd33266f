// Characters walking real models of Debian's assimp-testmodels: the IFC
// house's ground floor and its upper floor (starting against the attic
// stair's rails), regr01.obj on its middle level and the rock, each lying on
// a floor, in headings out and back at 60 and 20 frames a second (four of
// them on the house's upper floor, eight elsewhere; QUORVANE_FULL_COURSE=1
// walks sixteen everywhere). A
// walk never takes the feet down through a surface, never holds the
// character in the air, never has it stand with nothing under its disc,
// never throws it, and never lifts it by more than a step at once.

#include "physics/PhysicsTesting.h"
#include "physics/CharacterWalks.h"
#include "physics/TestModels.h"

#include "foundation/Time.h"
#include "geometry/Model.h"
#include "geometry/Surface.h"
#include "physics/CharacterController.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    constexpr float None = -std::numeric_limits<float>::infinity();

    // The triangles of a model seen from above; the floor under the model
    // at 0.
    class Surfaces : public TriangleGrid
    {
    public:
        explicit Surfaces(const TestModel& model) : TriangleGrid(model.vertices, model.indices, 96) {}

        // The highest surface at (x, z) no higher than top.
        float Under(float x, float z, float top) const
        {
            return std::max(TriangleGrid::Under(x, z, top), top >= 0.0f ? 0.0f : None);
        }

        // Whether some surface between low and high reaches into the disc
        // of the radius at (x, z) (the floor at 0 always does).
        bool Supports(float x, float z, float radius, float low, float high) const
        {
            if (low <= 0.0f && high >= 0.0f) return true;
            bool found = false;
            Near(x, z, radius, [&](size_t t) {
                const float *a = Corner(t, 0), *b = Corner(t, 1), *c = Corner(t, 2);
                if (std::max({a[1], b[1], c[1]}) < low || std::min({a[1], b[1], c[1]}) > high) return true;
                found = Reaches(a, b, c, x, z, radius);
                return !found;
            });
            return found;
        }

    private:
        // Whether a triangle seen from above meets the disc.
        static bool Reaches(const float* a, const float* b, const float* c, float x, float z, float r)
        {
            const float* p[3] = {a, b, c};
            float sign = 0;
            bool inside = true;
            for (int k = 0; k < 3; ++k)
            {
                const float *s = p[k], *e = p[(k + 1) % 3];
                const float dx = e[0] - s[0], dz = e[2] - s[2];
                const float side = dx * (z - s[2]) - dz * (x - s[0]);
                if (side != 0)
                {
                    if (sign == 0) sign = side;
                    if ((side > 0) != (sign > 0)) inside = false;
                }
                // The edge's nearest point to the centre.
                const float length = dx * dx + dz * dz;
                float u = length > 0 ? ((x - s[0]) * dx + (z - s[2]) * dz) / length : 0;
                u = std::clamp(u, 0.0f, 1.0f);
                const float ex = s[0] + u * dx - x, ez = s[2] + u * dz - z;
                if (ex * ex + ez * ez <= r * r) return true;
            }
            return inside;
        }
    };

    struct Faults
    {
        int through = 0, held = 0, floating = 0, flung = 0, lifted = 0;
        int Count() const { return through + held + floating + flung + lifted; }
    };

    class CharacterModelTest : public FramedSimulationTest
    {
    protected:
        // Walks from (x, level, z) in the heading, turning round every 2.5 s,
        // for 6 s at the rate, on the model lying on a floor.
        Faults Walk(const TestModel& model, const Surfaces& surfaces, float x, float level, float z, float heading,
                    int fps, std::string& trace)
        {
            NewWorld();
            ShapedBox(0, -0.5f, 0, 60, 1, 60, 0);
            StaticMesh(model.vertices, model.indices);
            Pivot* pivot = Walker(x, surfaces.Under(x, z, level) + 0.02f, z);
            CharacterController* controller = pivot->charactercontroller;
            Faults faults;
            Vec3 last = controller->matrix.GetTranslation();
            int still = 0;
            WalkOutAndBack(world, Clock(), pivot, heading, fps, 6, [&](int frame, int elapsed, int length) {
                const Vec3 p = controller->matrix.GetTranslation();
                std::ostringstream at;
                at << " frame " << frame << " at " << p.x << " " << p.y << " " << p.z << ";";
                // Down through a surface it stood above at the last frame.
                const float was = surfaces.Under(p.x, p.z, last.y + 0.02f);
                if (was != None && last.y >= was - 0.01f && p.y < was - 0.02f && !faults.through++)
                    trace += " through" + at.str();
                const bool airborne = pivot->GetAirborne();
                still = airborne && std::fabs(p.y - last.y) < 1e-4f ? still + length : 0;
                if (still >= 100 && !faults.held++) trace += " held in the air" + at.str();
                if (!airborne && frame > 1 && !surfaces.Supports(p.x, p.z, 0.42f, p.y - 0.05f, p.y + 0.02f) &&
                    !faults.floating++)
                    trace += " standing over nothing" + at.str();
                const Vec3 v = pivot->GetVelocity();
                if (elapsed > 500 && (std::hypot(v.x, v.z) > 8.0f || v.y > 8.0f) && !faults.flung++)
                    trace += " thrown" + at.str();
                // (Three steps a frame at 20 frames a second.)
                if (p.y - last.y > (fps >= 60 ? 0.52f : 1.1f) && !faults.lifted++) trace += " lifted" + at.str();
                last = p;
            });
            return faults;
        }

        // Walks in the headings at 60 and 20 frames a second, or at the one
        // rate given and only in the headings of the part (every parts-th
        // from the part's number on).
        void WalkAround(const char* what, const TestModel& model, float x, float level, float z, int headings = 8,
                        int rate = 0, int part = 0, int parts = 1)
        {
            ASSERT_FALSE(model.Empty()) << what;
            const char* full = std::getenv("QUORVANE_FULL_COURSE");
            if (full && *full == '1') headings = 16;
            const Surfaces surfaces(model);
            for (int fps : {60, 20})
                for (int n = 0; n < headings; ++n)
                {
                    if ((rate != 0 && fps != rate) || n % parts != part) continue;
                    const float heading = 360.0f * static_cast<float>(n) / static_cast<float>(headings) + 11.25f;
                    std::string trace;
                    const Faults faults = Walk(model, surfaces, x, level, z, heading, fps, trace);
                    EXPECT_EQ(faults.Count(), 0)
                        << what << ", heading " << heading << " at " << fps << " frames a second:" << trace;
                }
        }
    };

    // The house at one frame rate and in half of the headings a test.
    class CharacterHouseTest : public CharacterModelTest, public ::testing::WithParamInterface<std::tuple<int, int>>
    {
    };

    // The ground floor at 1.1; the upper floor at 4.1, by the attic stair,
    // where the character starts with its body through a rail.
    TEST_P(CharacterHouseTest, TheGroundFloorIsWalkedOnItsSurface)
    {
        const auto [fps, part] = GetParam();
        WalkAround("house, ground floor", LoadTestModel("IFC/AC14-FZK-Haus.ifc", 20, false), -3.33f, 1.5f, -6.67f, 8,
                   fps, part, 2);
    }

    TEST_P(CharacterHouseTest, TheUpperFloorIsWalkedOnItsSurface)
    {
        const auto [fps, part] = GetParam();
        WalkAround("house, upper floor", LoadTestModel("IFC/AC14-FZK-Haus.ifc", 20, false), 1.6f, 4.2f, 2.47f, 4, fps,
                   part, 2);
    }

    INSTANTIATE_TEST_SUITE_P(Rates, CharacterHouseTest,
                             ::testing::Combine(::testing::Values(60, 20), ::testing::Values(0, 1)));

    TEST_F(CharacterModelTest, RegrAndTheRockAreWalkedOnTheirSurfaces)
    {
        WalkAround("regr01.obj", LoadTestModel("OBJ/regr01.obj", 20, false), 1.01f, 7.5f, -1.39f);
        WalkAround("the rock", LoadTestModel("3DS/fels.3ds", 20, false), 0.37f, 1e9f, -0.21f);
    }
}
