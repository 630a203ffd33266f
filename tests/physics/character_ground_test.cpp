// Characters walking triangle meshes: a terrain model, a flat floor of two
// large triangles and a generated bumpy terrain of irregular triangles, out
// and back in many headings at 60 and at 20 frames a second. Their feet never
// pass below the surface under them (a ray down from above at their x and z)
// and never rise off the ground unless it lifts them; steps and ramps of
// triangles are climbed or not as on primitive shapes.

#include "physics/PhysicsTesting.h"
#include "physics/CharacterWalks.h"
#include "physics/TestModels.h"

#include "foundation/Time.h"
#include "foundation/math/Math.h"
#include "geometry/Model.h"
#include "geometry/Surface.h"
#include "physics/bullet/BulletCharacterController.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    constexpr float None = -std::numeric_limits<float>::infinity();

    // The heights of a set of triangles seen from above.
    class Heights : public TriangleGrid
    {
    public:
        Heights(const std::vector<float>& vertices, const std::vector<int>& indices)
            : TriangleGrid(vertices, indices, 64)
        {
        }

        // What a ray straight down from high above meets first at (x, z):
        // the highest triangle there, or None.
        float Under(float x, float z) const { return TriangleGrid::Under(x, z); }

        // The highest ground under a disc of the radius: what the feet of a
        // character standing there rest on. It lies at a corner inside the
        // disc or on the disc's rim.
        float Highest(float x, float z, float radius) const
        {
            float best = Under(x, z);
            for (int n = 0; n < 64; ++n)
            {
                const float angle = 6.2831853f * n / 64;
                best = std::max(best, Under(x + radius * std::cos(angle), z + radius * std::sin(angle)));
            }
            const float r2 = radius * radius;
            Near(x, z, radius, [&](size_t t) {
                for (int c = 0; c < 3; ++c)
                {
                    const float* a = Corner(t, c);
                    const float* b = Corner(t, (c + 1) % 3);
                    const float ax = a[0] - x, az = a[2] - z;
                    if (ax * ax + az * az <= r2) best = std::max(best, a[1]);
                    // Where the edge crosses the rim.
                    const float dx = b[0] - a[0], dz = b[2] - a[2];
                    const float qa = dx * dx + dz * dz, qb = 2 * (ax * dx + az * dz), qc = ax * ax + az * az - r2;
                    const float disc = qb * qb - 4 * qa * qc;
                    if (qa <= 0 || disc < 0) continue;
                    for (float sign : {-1.0f, 1.0f})
                    {
                        const float u = (-qb + sign * std::sqrt(disc)) / (2 * qa);
                        if (u >= 0 && u <= 1) best = std::max(best, a[1] + u * (b[1] - a[1]));
                    }
                }
                return true;
            });
            return best;
        }
    };

    // Triangles: three coordinates per vertex, three indices per triangle.
    struct Ground
    {
        std::vector<float> vertices;
        std::vector<int> indices;

        int Add(float x, float y, float z)
        {
            vertices.insert(vertices.end(), {x, y, z});
            return static_cast<int>(vertices.size() / 3) - 1;
        }
        // A quad of corners a, b, c, d in order round it, as two triangles.
        void Quad(int a, int b, int c, int d) { indices.insert(indices.end(), {a, b, c, a, c, d}); }
    };

    // A floor 40 x 40 at height 0 of two triangles whose shared edge runs
    // from corner (-20, -20) to corner (20, 20).
    Ground FlatFloor()
    {
        Ground ground;
        const int a = ground.Add(-20, 0, -20), b = ground.Add(20, 0, -20), c = ground.Add(20, 0, 20),
                  d = ground.Add(-20, 0, 20);
        ground.indices = {a, c, b, a, d, c};
        return ground;
    }

    // Hills 24 x 24 of jittered corners, each square cut along a diagonal
    // picked at random, with slopes from flat to about 70 degrees.
    Ground Bumpy(unsigned seed)
    {
        Numbers numbers(seed);
        const int cells = 24;
        const float start = -cells / 2.0f;
        Ground ground;
        for (int row = 0; row <= cells; ++row)
            for (int column = 0; column <= cells; ++column)
            {
                const bool edge = row == 0 || column == 0 || row == cells || column == cells;
                const float x = start + column + (edge ? 0.0f : numbers.Between(-0.35f, 0.35f));
                const float z = start + row + (edge ? 0.0f : numbers.Between(-0.35f, 0.35f));
                const float y = 1.2f * std::sin(0.9f * x + 0.3f) * std::cos(0.7f * z) +
                                0.5f * std::sin(2.1f * x + 1.3f * z) + numbers.Between(-0.15f, 0.15f) + 2.0f;
                ground.Add(x, y, z);
            }
        for (int row = 0; row < cells; ++row)
            for (int column = 0; column < cells; ++column)
            {
                const int a = row * (cells + 1) + column, b = a + 1, c = a + cells + 1, d = c + 1;
                if (numbers.Between(0, 1) < 0.5f)
                    ground.indices.insert(ground.indices.end(), {a, c, b, b, c, d});
                else
                    ground.indices.insert(ground.indices.end(), {a, c, d, a, d, b});
            }
        return ground;
    }

    // The inclination in degrees of each triangle.
    std::vector<float> Inclinations(const Ground& ground)
    {
        std::vector<float> result;
        for (size_t t = 0; t + 2 < ground.indices.size(); t += 3)
        {
            const float* a = &ground.vertices[3 * static_cast<size_t>(ground.indices[t])];
            const float* b = &ground.vertices[3 * static_cast<size_t>(ground.indices[t + 1])];
            const float* c = &ground.vertices[3 * static_cast<size_t>(ground.indices[t + 2])];
            const Vec3 n = Vec3(b[0] - a[0], b[1] - a[1], b[2] - a[2]).Cross(Vec3(c[0] - a[0], c[1] - a[1], c[2] - a[2]));
            if (n.Length() > 0) result.push_back(std::acos(std::fabs(n.y) / n.Length()) * 57.29578f);
        }
        return result;
    }

    // What a walk showed, up to the frame it left the ground's area.
    struct Walk
    {
        Vec3 end;
        // The least height of the feet over the ground under the centre.
        float lowest = std::numeric_limits<float>::max();
        int lowestframe = 0;
        // The greatest height of the feet over the highest ground under
        // the character, after a step that raised them.
        float rise = 0;
        int riseframe = 0;
        int airborneframes = 0;
        // The first frame with no ground under the centre (0: none).
        int leftframe = 0;
    };

    // Below the surface by more than one step of gravity, or off it
    // upwards by more than this, is a fault.
    constexpr float Sink = 0.01f;
    constexpr float Hop = 0.01f;
    // How far past its radius a character may find ground to step onto.
    constexpr float Reach = 0.02f;

    class CharacterGroundTest : public FramedSimulationTest
    {
    protected:
        // One static shape of a model whose surface holds the triangles.
        static Model* MeshOf(const Ground& ground) { return StaticMesh(ground.vertices, ground.indices); }

        // In a new world with the ground, a default character (mass 1) set
        // on the surface at (x, z) walks with SetInput(heading, speed),
        // turning round every 2.5 seconds, for 10 seconds of frames of the
        // rate. Each frame is shown to each, when given.
        Walk WalkOver(const Ground& ground, const Heights& heights, float x, float z, float heading, int fps,
                      const std::function<void(int, Entity*, const Vec3&)>& each = nullptr)
        {
            NewWorld();
            MeshOf(ground);
            Pivot* pivot = Walker(x, heights.Highest(x, z, 0.4f), z);
            const CharacterController* controller = pivot->charactercontroller;
            Walk walk;
            WalkOutAndBack(world, Clock(), pivot, heading, fps, 10, [&](int frame, int, int) {
                const Vec3 p = controller->matrix.GetTranslation();
                if (each) each(frame, pivot, p);
                const float under = heights.Under(p.x, p.z);
                if (under == None)
                {
                    if (!walk.leftframe) walk.leftframe = frame;
                }
                else if (!walk.leftframe)
                {
                    if (p.y - under < walk.lowest)
                    {
                        walk.lowest = p.y - under;
                        walk.lowestframe = frame;
                    }
                    // (The library has shapes touch a little before they
                    // meet: a step up may start that much early.)
                    const float highest = heights.Highest(p.x, p.z, 0.4f + Reach);
                    // (At 20 frames a second a frame has three steps: the
                    // last one raised the feet.)
                    if (p.y > controller->prevmatrix.t.y && p.y - highest > walk.rise)
                    {
                        walk.rise = p.y - highest;
                        walk.riseframe = frame;
                    }
                    // (The first frame places the character.)
                    if (frame > 1 && pivot->GetAirborne()) ++walk.airborneframes;
                }
            });
            walk.end = controller->matrix.GetTranslation();
            return walk;
        }

        // Walks in count headings from 0 at 60 and at 20 frames a second
        // and checks every walk; the table of walks goes to the output.
        std::vector<Walk> WalkAround(const char* what, const Ground& ground, float x, float z, int count)
        {
            const Heights heights(ground.vertices, ground.indices);
            std::vector<Walk> walks;
            std::ostringstream table;
            table << std::fixed << std::setprecision(3) << what
                  << ": heading, frames a second, end x y z, least height over the ground (frame), greatest rise off "
                     "it (frame), airborne frames, frame it left the ground's area\n";
            for (int fps : {60, 20})
                for (int n = 0; n < count; ++n)
                {
                    const float heading = 360.0f * n / count;
                    const Walk walk = WalkOver(ground, heights, x, z, heading, fps);
                    table << "  " << heading << ", " << fps << ", " << walk.end.x << " " << walk.end.y << " "
                          << walk.end.z << ", " << walk.lowest << " (" << walk.lowestframe << "), " << walk.rise
                          << " (" << walk.riseframe << "), " << walk.airborneframes << ", " << walk.leftframe << "\n";
                    const std::string which = std::string(what) + ", heading " + std::to_string(heading) + " at " +
                                              std::to_string(fps) + " frames a second";
                    EXPECT_GE(walk.lowest, -Sink) << which << " below the ground in frame " << walk.lowestframe;
                    EXPECT_LE(walk.rise, Hop) << which << " off the ground in frame " << walk.riseframe;
                    walks.push_back(walk);
                }
            std::cout << table.str();
            return walks;
        }
    };

    TEST_F(CharacterGroundTest, TerrainModelIsWalkedOnItsSurfaceInEveryHeading)
    {
        const TestModel terrain = LoadTestModel("HMP/terrain.hmp", 20, true);
        ASSERT_FALSE(terrain.Empty());
        const std::vector<Walk> walks =
            WalkAround("terrain.hmp", Ground{terrain.vertices, terrain.indices}, 0.37f, -0.21f, 8);
        // Most walks stay on the model all the way (some walk off its edge).
        int stayed = 0;
        for (const Walk& walk : walks) stayed += walk.leftframe == 0;
        EXPECT_GE(stayed, 12);
    }

    TEST_F(CharacterGroundTest, FlatFloorOfTwoTrianglesIsWalkedOverItsSeamWithoutLeavingIt)
    {
        for (const Walk& walk : WalkAround("two triangles", FlatFloor(), 0.37f, -0.21f, 16))
        {
            EXPECT_EQ(walk.airborneframes, 0);
            EXPECT_NEAR(walk.end.y, 0.0f, Sink);
        }
    }

    TEST_F(CharacterGroundTest, BumpyTerrainOfIrregularTrianglesIsWalkedOnItsSurface)
    {
        const Ground ground = Bumpy(7);
        // Slopes on both sides of the steepest walkable one (45.1 degrees).
        const std::vector<float> slopes = Inclinations(ground);
        const auto steep = std::count_if(slopes.begin(), slopes.end(), [](float s) { return s > 55.0f; });
        const auto gentle = std::count_if(slopes.begin(), slopes.end(), [](float s) { return s < 35.0f; });
        ASSERT_GT(steep, 40);
        ASSERT_GT(gentle, 200);
        WalkAround("bumpy terrain", ground, 0.37f, -0.21f, 8);
    }

    TEST_F(CharacterGroundTest, TheTerrainsFallAndTheSeamsHopAreGone)
    {
        // Heading 0 at 60 frames a second: by frame 306 the walk had gone
        // below the terrain and left it in the next frame.
        const TestModel terrain = LoadTestModel("HMP/terrain.hmp", 20, true);
        ASSERT_FALSE(terrain.Empty());
        const Ground model{terrain.vertices, terrain.indices};
        const Heights heights(model.vertices, model.indices);
        const Walk fall = WalkOver(model, heights, 0.37f, -0.21f, 0, 60, [&](int frame, Entity*, const Vec3& p) {
            if (frame != 306 && frame != 307) return;
            const float under = heights.Under(p.x, p.z);
            ASSERT_NE(under, None) << "frame " << frame;
            EXPECT_GE(p.y, under - Sink) << "frame " << frame;
        });
        EXPECT_EQ(fall.leftframe, 0);
        EXPECT_GE(fall.end.y, heights.Under(fall.end.x, fall.end.z) - Sink);
        // Heading 247.5 at 60 frames a second on the flat floor: it used to
        // leave the floor near the seam at about 10 units a second.
        const Ground floor = FlatFloor();
        const Heights flat(floor.vertices, floor.indices);
        float highest = 0;
        WalkOver(floor, flat, 0.37f, -0.21f, 247.5f, 60, [&](int frame, Entity* character, const Vec3& p) {
            highest = std::max(highest, p.y);
            if (frame > 1)
            {
                EXPECT_FALSE(character->GetAirborne()) << "frame " << frame;
            }
            if (frame >= 330 && frame <= 350)
            {
                EXPECT_LT(std::fabs(character->GetVelocity().y), 0.5f) << "frame " << frame;
            }
        });
        EXPECT_LT(highest, Hop);
    }

    TEST_F(CharacterGroundTest, MeshStepsAndRampsAreClimbedWithinTheStepHeightAndSlopeOnly)
    {
        // A floor at height 0 up to z = 1, then a step of the height or a
        // ramp of the inclination from z = 1 on, 4 wide; the character
        // walks up from z = -1 for 3 seconds.
        struct Case
        {
            const char* what;
            float step, degrees;
            bool climbed;
        };
        const Case cases[] = {{"step 0.3", 0.3f, 0, true},   {"step 0.6", 0.6f, 0, false},
                              {"ramp 30", 0, 30.0f, true},   {"ramp 40", 0, 40.0f, true},
                              {"ramp 50", 0, 50.0f, false},  {"ramp 70", 0, 70.0f, false}};
        for (const Case& c : cases)
        {
            Ground ground;
            const float rise = c.degrees > 0 ? 6.0f * std::tan(c.degrees / 57.29578f) : c.step;
            const float slope = c.degrees > 0 ? 6.0f : 0.0f;
            const int a = ground.Add(-2, 0, -4), b = ground.Add(2, 0, -4), e = ground.Add(2, 0, 1),
                      f = ground.Add(-2, 0, 1);
            ground.Quad(a, f, e, b);
            const int g = ground.Add(-2, c.degrees > 0 ? 0.0f : rise, 1), h = ground.Add(2, c.degrees > 0 ? 0.0f : rise, 1);
            const int i = ground.Add(2, rise, 1 + slope), j = ground.Add(-2, rise, 1 + slope);
            const int k = ground.Add(2, rise, 10), l = ground.Add(-2, rise, 10);
            if (c.degrees == 0) ground.Quad(f, g, h, e); // the riser
            ground.Quad(g, j, i, h);
            ground.Quad(j, l, k, i);
            NewWorld();
            MeshOf(ground);
            Pivot* pivot = Walker(0, 0, -1);
            const CharacterController* controller = pivot->charactercontroller;
            Frames(16, 180, [&](int) {
                pivot->SetInput(0, 3);
                return true;
            });
            const Vec3 end = controller->matrix.GetTranslation();
            if (c.climbed)
            {
                EXPECT_GT(end.z, 2.0f) << c.what;
                EXPECT_GT(end.y, std::min(rise, 1.0f) - 0.05f) << c.what;
            }
            else
            {
                // Held at the foot, its cylinder no further than a little
                // into the face.
                EXPECT_LT(end.z, 1.0f) << c.what;
                EXPECT_LT(end.y, 0.15f) << c.what;
            }
            if (c.degrees == 0) continue;
            // Set on the ramp halfway up without input, it slides down a
            // ramp too steep to stand on (never standing on it) and stands
            // on the others.
            pivot->Release();
            const float z = 1 + slope / 2, y = rise / 2;
            Pivot* placed = Walker(0, y + 0.4f * std::tan(c.degrees / 57.29578f) + 0.01f, z);
            int grounded = 0;
            Frames(16, 60, [&](int) {
                // Over the ramp only (it may reach the floor below).
                grounded += !placed->GetAirborne() && placed->charactercontroller->matrix.t.z > 1.5f;
                return true;
            });
            const Vec3 slid = placed->charactercontroller->matrix.GetTranslation();
            if (c.climbed)
            {
                EXPECT_GT(grounded, 50) << c.what;
                EXPECT_NEAR(slid.z, z, 0.1f) << c.what;
            }
            else
            {
                EXPECT_EQ(grounded, 0) << c.what;
                EXPECT_LT(slid.y, y - 0.5f) << c.what;
                EXPECT_LT(slid.z, z - 0.2f) << c.what;
            }
        }
    }
}
