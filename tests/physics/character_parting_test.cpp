// How characters that overlap come apart, and where a placed character is
// put: 2 to 30 characters spawned on one spot (or within 0.1 of it) all part
// within 10 seconds at any frame rate, no faster than a walking pace; a
// walker that comes down beside another's head goes no faster than it
// walks; in a corridor too narrow for two, a walker does not push a
// standing character along; a character placed against a wall of one
// triangle mesh with a spike inside its cylinder never goes through the
// wall or the floor; one placed in a hole of a walkway narrower than itself
// falls through.
//
// Each row prints its figures. QUORVANE_FULL_CHARACTER_PARTING=1 runs every
// count, spread and frame rate.

#include "physics/CharacterCourse.h"
#include "physics/ClockedWorld.h"

#include "physics/CharacterController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    constexpr float Radius = 0.4f;
    // The pace an idle character is parted at (units a second) and the
    // rounding of a speed measured over a frame's steps.
    constexpr float IdlePace = 1.4f;
    constexpr float Rounding = 0.01f;
    constexpr float MostOverlap = 0.05f;

    bool Full()
    {
        const char* full = std::getenv("QUORVANE_FULL_CHARACTER_PARTING");
        return full && *full == '1';
    }

    float Level(const Vec3& a, const Vec3& b) { return std::hypot(a.x - b.x, a.z - b.z); }

    Vec3 At(Entity* e) { return e->charactercontroller->matrix.GetTranslation(); }

    class CharacterPartingTest : public ClockedWorldTest
    {
    protected:
        // Runs frames of the rate (irregular for 0) for the seconds; after
        // each, each(steps the frame took).
        template <class Each>
        void Run(int fps, float seconds, const Each& each, unsigned seed = 1)
        {
            int steps = simulation->stepcounter;
            for (int length : FrameLengths(fps, seconds, seed))
            {
                Frame(length);
                const int taken = simulation->stepcounter - steps;
                steps = simulation->stepcounter;
                each(taken);
            }
        }

        // The fastest level speed of each character over the frames, kept
        // up to date after each frame.
        struct Speeds
        {
            // Characters added since the last call have no speed yet.
            void Track(const std::vector<Pivot*>& characters, int taken)
            {
                fastest.resize(characters.size(), 0.0f);
                for (size_t n = 0; n < characters.size(); ++n)
                {
                    const Vec3 p = At(characters[n]);
                    if (n < last.size() && taken > 0)
                        fastest[n] = std::max(fastest[n], Level(p, last[n]) * 60.0f / static_cast<float>(taken));
                    if (n < last.size())
                        last[n] = p;
                    else
                        last.push_back(p);
                }
            }
            float Top() const { return fastest.empty() ? 0.0f : *std::max_element(fastest.begin(), fastest.end()); }
            std::vector<float> fastest;
            std::vector<Vec3> last;
        };
    };

    struct SpawnCase
    {
        int count;
        // All on one point (0), or scattered within this of it.
        float spread;
        int fps;
        // Milliseconds from one spawn to the next (all at once for 0).
        int every;
    };

    class CharacterSpawnTest : public CharacterPartingTest, public ::testing::WithParamInterface<SpawnCase>
    {
    };

    // Spawned one every half second or all in the first frame (on a floor
    // of primitives): 10 seconds after the last spawn no two overlap by more
    // than 0.05, and none went faster than a walking pace.
    TEST_P(CharacterSpawnTest, SpawnedOnOneSpotTheyAllPart)
    {
        const SpawnCase c = GetParam();
        ReplaceWorld();
        BuildCourse({{Vec3(0, -0.5f, 0), Vec3(60, 1, 60)}}, GroundKind::Primitive);
        Numbers numbers(static_cast<unsigned>(c.count * 7 + c.fps));
        std::vector<Pivot*> characters;
        const int interval = c.every;
        int elapsed = 0;
        Speeds speeds;
        const auto spawn = [&] {
            while (static_cast<int>(characters.size()) < c.count &&
                   elapsed >= interval * static_cast<int>(characters.size()))
            {
                const float dx = c.spread * (static_cast<float>(numbers.Next() % 2001) / 1000.0f - 1.0f);
                const float dz = c.spread * (static_cast<float>(numbers.Next() % 2001) / 1000.0f - 1.0f);
                characters.push_back(Walker(3.0f + dx, 0.0f, 2.0f + dz));
            }
        };
        spawn();
        // 10 seconds from the last spawn.
        const std::vector<int> lengths =
            FrameLengths(c.fps, 10.0f + static_cast<float>(interval * (c.count - 1)) / 1000.0f);
        int steps = simulation->stepcounter;
        for (int length : lengths)
        {
            Frame(length);
            elapsed += length;
            const int taken = simulation->stepcounter - steps;
            steps = simulation->stepcounter;
            speeds.Track(characters, taken);
            spawn();
        }
        float closest = 1e9f;
        int overlapping = 0;
        for (size_t n = 0; n < characters.size(); ++n)
            for (size_t m = 0; m < n; ++m)
            {
                const float d = Level(At(characters[n]), At(characters[m]));
                closest = std::min(closest, d);
                if (d < 2.0f * Radius - MostOverlap) ++overlapping;
            }
        std::printf("%2d spawned %-10s within %.1f at %-9s: closest pair %.3f, %d pairs overlapping, "
                    "top speed %.2f\n",
                    c.count, c.every > 0 ? "one by one" : "at once", c.spread, RateName(c.fps).c_str(), closest,
                    overlapping, speeds.Top());
        EXPECT_EQ(overlapping, 0);
        EXPECT_LE(speeds.Top(), IdlePace + Rounding);
        for (Pivot* p : characters)
        {
            EXPECT_NEAR(At(p).y, 0.0f, 0.02f);
            p->Release();
        }
    }

    std::vector<SpawnCase> SpawnCases()
    {
        std::vector<SpawnCase> cases;
        if (Full())
        {
            for (int count : {2, 3, 6, 10, 30})
                for (float spread : {0.0f, 0.1f})
                    for (int every : {0, 500})
                        for (int fps : CourseRates) cases.push_back({count, spread, fps, every});
            return cases;
        }
        for (int fps : CourseRates) cases.push_back({6, 0.0f, fps, 500});
        cases.push_back({2, 0.0f, 60, 0});
        cases.push_back({3, 0.0f, 144, 0});
        cases.push_back({10, 0.1f, 20, 0});
        cases.push_back({30, 0.0f, 60, 0});
        cases.push_back({30, 0.1f, 0, 0});
        return cases;
    }

    std::string SpawnName(const ::testing::TestParamInfo<SpawnCase>& info)
    {
        const SpawnCase& c = info.param;
        return std::to_string(c.count) + (c.spread > 0.0f ? "_scattered_" : "_one_spot_") +
               (c.every > 0 ? "one_by_one_" : "") + RateName(c.fps);
    }

    INSTANTIATE_TEST_SUITE_P(Spawns, CharacterSpawnTest, ::testing::ValuesIn(SpawnCases()), SpawnName);

    // A character walking at 3 set down over an idle one's head, its axis
    // 0.1 to 0.6 off the other's: it comes down beside it and parts from it,
    // no faster along the ground than it walks.
    TEST_F(CharacterPartingTest, ComingDownBesideAHeadItGoesNoFasterThanItWalks)
    {
        constexpr float Speed = 3.0f;
        BuildCourse({{Vec3(0, -0.5f, 0), Vec3(40, 1, 40)}}, GroundKind::Primitive);
        for (float off : {0.1f, 0.3f, 0.6f})
            for (float heading : {0.0f, 90.0f, 180.0f})
            {
                Pivot* idle = Walker(0.0f, 0.0f, 0.0f);
                Pivot* walker = Walker(off, 1.9f, 0.0f);
                Speeds speeds;
                std::vector<Pivot*> both = {walker, idle};
                speeds.Track(both, 0);
                Run(60, 2.0f, [&](int taken) {
                    walker->SetInput(heading, Speed, 0, 0, false, 1);
                    speeds.Track(both, taken);
                });
                std::printf("off %.1f heading %.0f: fastest %.2f %.2f\n", off, heading, speeds.fastest[0],
                            speeds.fastest[1]);
                EXPECT_LE(speeds.fastest[0], Speed + Rounding) << off << " " << heading;
                EXPECT_LE(speeds.fastest[1], IdlePace + Rounding) << off << " " << heading;
                walker->Release();
                idle->Release();
            }
    }

    // A corridor along z, its inner walls so far apart that the axes of two
    // characters each against one wall are 0.72 or 0.76 apart: one walks
    // along one wall past one standing at the other. The one standing is
    // not pushed along, and the two overlap by less than a hundredth unless
    // the walker was stopped short of it.
    TEST_F(CharacterPartingTest, InANarrowCorridorAWalkerPushesNoOneAlong)
    {
        for (GroundKind kind : {GroundKind::Primitive, GroundKind::CoarseMesh})
            for (float apart : {0.72f, 0.76f})
                for (int fps : {20, 60, 144})
                {
                    ReplaceWorld();
                    const float inner = apart + 2.0f * Radius;
                    std::vector<CourseBox> boxes = {{Vec3(0, -0.5f, 0), Vec3(20, 1, 30)}};
                    for (float side : {-1.0f, 1.0f})
                        boxes.push_back({Vec3(side * (inner * 0.5f + 0.25f), 1.0f, 0), Vec3(0.5f, 2, 30)});
                    BuildCourse(boxes, kind);
                    const float wall = inner * 0.5f - Radius - 0.005f;
                    Pivot* standing = Walker(wall, 0.0f, 0.0f);
                    Pivot* walker = Walker(-wall, 0.0f, -3.0f);
                    for (int n = 0; n < 10; ++n) Frame(16);
                    const Vec3 start = At(standing);
                    float closest = 1e9f, furthest = -1e9f;
                    Run(fps, 5.0f, [&](int) {
                        walker->SetInput(0.0f, 3.0f, 0, 0, false, 1);
                        closest = std::min(closest, Level(At(walker), At(standing)));
                        furthest = std::max(furthest, At(walker).z);
                    });
                    const float pushed = std::fabs(At(standing).z - start.z);
                    const bool passed = furthest > start.z;
                    std::printf("%s gap %.2f at %d: standing moved %.3f along, closest %.3f, walker got to %.2f\n",
                                Name(kind), apart, fps, pushed, closest, furthest);
                    const std::string what = std::string(Name(kind)) + " " + std::to_string(apart) + " " +
                                             std::to_string(fps);
                    EXPECT_LT(pushed, 0.01f) << what;
                    if (passed)
                    {
                        EXPECT_GE(closest, 2.0f * Radius - 0.01f) << what;
                    }
                    standing->Release();
                    walker->Release();
                }
    }

    // One triangle mesh of a floor, a wall 0.05 or 0.2 thick along z (its
    // front face at x 0) and a spike: a cone of eight triangles somewhere
    // inside the character's cylinder, standing on the floor, sticking out
    // of the wall or hanging. The character is put with its axis 0.3 or
    // 0.38 in front of the wall: its axis never reaches the wall, nor its
    // feet the floor's underside.
    TEST_F(CharacterPartingTest, PlacedOverASpikeByAWallItStaysInFront)
    {
        struct Spike
        {
            // The middle of the spike's foot from the character's feet, the
            // way it points, its length and the radius of its foot.
            Vec3 foot, way;
            float length, width;
        };
        std::vector<Spike> spikes;
        // Standing on the floor between the axis and the wall, round the
        // axis, and at the far side of the rim (which the wall and the
        // spike together pushed it through the wall from).
        for (float dx : {-0.5f, -0.45f, -0.3f, -0.1f, 0.1f, 0.3f})
            for (float dz : {0.0f, 0.25f})
                spikes.push_back(
                    {Vec3(dx, 0.0f, dz), Vec3(0, 1, 0), dz > 0.0f ? 0.6f : 0.2f, dx < -0.4f ? 0.15f : 0.05f});
        // Sticking out of the wall, and hanging.
        spikes.push_back({Vec3(0.38f, 0.9f, 0.0f), Vec3(-1, 0, 0), 0.4f, 0.1f});
        spikes.push_back({Vec3(-0.2f, 2.0f, 0.0f), Vec3(0, -1, 0), 0.5f, 0.1f});
        for (float thick : {0.05f, 0.2f})
            for (float front : {0.3f, 0.38f})
                for (const Spike& s : spikes)
                    for (int fps : {20, 144})
                    {
                        ReplaceWorld();
                        const Vec3 axis(-front, 0.0f, 0.0f);
                        std::vector<float> v = {-10, 0, -10, 10, 0, -10, 10, 0, 10, -10, 0, 10};
                        std::vector<int> t = {0, 2, 1, 0, 3, 2};
                        // The wall: a box from x 0 to its thickness, z -5 to 5, 3 high.
                        const float x0 = 0.0f, x1 = thick, z0 = -5.0f, z1 = 5.0f, top = 3.0f;
                        const int w = static_cast<int>(v.size() / 3);
                        const float corners[8][3] = {{x0, 0, z0}, {x1, 0, z0}, {x1, 0, z1}, {x0, 0, z1},
                                                     {x0, top, z0}, {x1, top, z0}, {x1, top, z1}, {x0, top, z1}};
                        for (const auto& c : corners) v.insert(v.end(), {c[0], c[1], c[2]});
                        const int faces[6][4] = {{0, 3, 7, 4}, {1, 5, 6, 2}, {0, 4, 5, 1},
                                                 {3, 2, 6, 7}, {4, 7, 6, 5}, {0, 1, 2, 3}};
                        for (const auto& f : faces)
                            t.insert(t.end(), {w + f[0], w + f[1], w + f[2], w + f[0], w + f[2], w + f[3]});
                        // The spike: eight triangles round its tip.
                        const Vec3 foot = axis + s.foot;
                        const Vec3 tipat = foot + s.way * s.length;
                        const Vec3 u = std::fabs(s.way.y) > 0.5f ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
                        const Vec3 e = s.way.Cross(u);
                        const int tip = static_cast<int>(v.size() / 3);
                        v.insert(v.end(), {tipat.x, tipat.y, tipat.z});
                        for (int k = 0; k < 8; ++k)
                        {
                            const float a = static_cast<float>(k) * 0.7853982f;
                            const Vec3 r = foot + (u * std::cos(a) + e * std::sin(a)) * s.width;
                            v.insert(v.end(), {r.x, r.y, r.z});
                        }
                        for (int k = 0; k < 8; ++k) t.insert(t.end(), {tip, tip + 1 + (k + 1) % 8, tip + 1 + k});
                        StaticMesh(v, t);
                        Pivot* character = Walker(-3.0f, 0.0f, 0.0f);
                        for (int n = 0; n < 10; ++n) Frame(16);
                        character->SetPosition(axis.x, 0.0f, axis.z);
                        float right = -1e9f, low = 1e9f;
                        Run(fps, 2.0f, [&](int) {
                            right = std::max(right, At(character).x);
                            low = std::min(low, At(character).y);
                        });
                        std::printf("wall %.2f thick, axis %.2f before it, spike at %.1f %.1f %.1f way %.0f %.0f "
                                    "%.0f (%.1f long), %d fps: furthest x %.3f, lowest %.3f\n",
                                    thick, front, s.foot.x, s.foot.y, s.foot.z, s.way.x, s.way.y, s.way.z, s.length,
                                    fps, right, low);
                        const std::string what = std::to_string(thick) + " " + std::to_string(front) + " spike " +
                                                 std::to_string(s.foot.x) + " " + std::to_string(s.foot.y) + " " +
                                                 std::to_string(s.foot.z);
                        EXPECT_LT(right, x0) << what;
                        EXPECT_GE(low, -0.02f) << what;
                        character->Release();
                    }
    }

    // A walkway 0.5 thick (its top at 3) over a floor, with a hole 1.0 long
    // and 0.5 to 0.79 wide, of primitive boxes or of one triangle mesh (in
    // the full run of brushes and a fine mesh too). A character falling is
    // put with its feet 1.0 under the walkway's top (in the full run 0.6 to
    // 1.6), its axis on the hole's middle: it falls through onto the floor.
    // (With its middle over the walkway's top it may instead be put on the
    // top, the side its middle is on.) It never hangs in the hole.
    TEST_F(CharacterPartingTest, PlacedInAHoleNarrowerThanItselfItFallsThrough)
    {
        std::vector<GroundKind> kinds = {GroundKind::Primitive, GroundKind::CoarseMesh};
        std::vector<float> unders = {1.0f};
        if (Full())
        {
            kinds.insert(kinds.end(), {GroundKind::FineMesh, GroundKind::Brush});
            unders = {0.6f, 1.0f, 1.6f};
        }
        for (GroundKind kind : kinds)
            for (float under : unders)
                for (float wide : {0.5f, 0.7f, 0.75f, 0.79f})
                {
                    ReplaceWorld();
                    const float half = wide * 0.5f;
                    std::vector<CourseBox> boxes = {{Vec3(0, -0.5f, 0), Vec3(20, 1, 20)}};
                    // Round the hole (x within half, z within 0.5): two boxes
                    // beside it and two before and after it.
                    boxes.push_back({Vec3(-(half + 2.0f), 2.75f, 0), Vec3(4, 0.5f, 6)});
                    boxes.push_back({Vec3(half + 2.0f, 2.75f, 0), Vec3(4, 0.5f, 6)});
                    boxes.push_back({Vec3(0, 2.75f, -1.75f), Vec3(wide, 0.5f, 2.5f)});
                    boxes.push_back({Vec3(0, 2.75f, 1.75f), Vec3(wide, 0.5f, 2.5f)});
                    BuildCourse(boxes, kind);
                    Pivot* character = Walker(5.0f, 6.0f, 0.0f);
                    Run(60, 0.5f, [](int) {});
                    EXPECT_TRUE(character->GetAirborne());
                    character->SetPosition(0.0f, 3.0f - under, 0.0f);
                    Run(60, 3.0f, [](int) {});
                    std::printf("%s hole %.2f wide, feet %.1f under: feet at %.3f\n", Name(kind), wide, under,
                                At(character).y);
                    const std::string what = std::string(Name(kind)) + " " + std::to_string(wide) + " " +
                                             std::to_string(under);
                    const float feet = At(character).y;
                    const bool over = 3.0f - under + 0.9f > 3.0f;
                    if (!over || std::fabs(feet - 3.0f) > 0.02f)
                    {
                        EXPECT_NEAR(feet, 0.0f, 0.02f) << what;
                    }
                    EXPECT_FALSE(character->GetAirborne()) << what;
                    character->Release();
                }
    }
}
