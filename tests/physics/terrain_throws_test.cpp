// Props thrown onto real heightmap terrains with cliffs (the landscapes of
// Debian's scorched3d-data, read from their bitmaps) as the thrown-props
// table throws them: plates, boxes, cones and hulls whose points lie off
// their body's origin, at 10, 20 and 30 units a second, half of them
// grazing, beside a box floor under the same launches and plain Bullet (a
// world set up by hand without the engine's adjustment of contacts at the
// mesh's shared edges). No terrain loses more of a prop than the box
// floor.
//
// The suite throws a few of each onto two landscapes at 60 frames a second;
// QUORVANE_FULL_THROWS=1 throws 200 of each onto four at 20, 60 and 144.

#include "physics/Landscapes.h"
#include "physics/ThrownProps.h"

#include <cstdio>
#include <iostream>
#include <sstream>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // The throw raised to start as high above the highest ground within 1
    // of it (beside a cliff, a prop as high above the ground under its
    // centre would start inside the cliff).
    Throw Clear(const TriangleGrid& under, Throw t)
    {
        float highest = under.Under(t.x, t.z);
        for (float dx = -1; dx <= 1; dx += 0.25f)
            for (float dz = -1; dz <= 1; dz += 0.25f) highest = std::max(highest, under.Under(t.x + dx, t.z + dz));
        t.above += highest - under.Under(t.x, t.z);
        return t;
    }

    const float Speeds[] = {10, 20, 30};
    const Prop Kinds[] = {Prop::Plate, Prop::SmallPlate, Prop::Box, Prop::Cone, Prop::OffCentreHull};

    // The seeded launches of each prop at each speed, count of each, over
    // the middle of the terrain.
    std::vector<std::pair<Prop, Throw>> Launches(const TestModel& terrain, int count)
    {
        const TriangleGrid under(terrain.vertices, terrain.indices, 64);
        std::vector<std::pair<Prop, Throw>> launches;
        for (Prop prop : Kinds)
            for (float speed : Speeds)
                for (const Throw& t : Throws(speed, 11 + static_cast<std::uint32_t>(prop) * 3 + static_cast<std::uint32_t>(speed),
                                             count, 40))
                    launches.emplace_back(prop, Clear(under, t));
        return launches;
    }

    class TerrainThrowsTest : public ThrowingTest, public ::testing::WithParamInterface<std::tuple<const char*, int>>
    {
    protected:
        // Whether each launch ended under the terrain within its extent
        // less 1, in plain Bullet.
        static std::vector<bool> LostInBullet(const TestModel& terrain,
                                              const std::vector<std::pair<Prop, Throw>>& launches, int frame,
                                              int seconds)
        {
            const TriangleGrid under(terrain.vertices, terrain.indices, 64);
            RawBulletWorld raw(PlainBullet);
            raw.SetMesh(terrain);
            for (const auto& [prop, t] : launches)
                raw.Add(RawProp(prop), {btTransform(t.turn, btVector3(t.x, under.Under(t.x, t.z) + t.above, t.z)), t.velocity});
            for (int n = 0; n < seconds * 1000 / frame; ++n) raw.Frame(btScalar(frame) / 1000);
            std::vector<bool> lost;
            for (const btVector3& at : raw.Centres())
            {
                const bool over = at.x() > terrain.low[0] + 1 && at.x() < terrain.high[0] - 1 &&
                                  at.z() > terrain.low[2] + 1 && at.z() < terrain.high[2] - 1;
                lost.push_back(over && at.y() < under.Under(at.x(), at.z()));
            }
            return lost;
        }
    };

    TEST_P(TerrainThrowsTest, TerrainsLoseNoMoreThanABoxFloor)
    {
        const auto [name, frame] = GetParam();
        const bool full = FullRun();
        const TestModel terrain = Landscape(name);
        ASSERT_FALSE(terrain.Empty()) << name << " unreadable: is scorched3d-data installed?";
        const int count = full ? 200 : 6;
        const TestModel flat = Sheet(terrain.high[0] - terrain.low[0], 2, false);
        const std::vector<std::pair<Prop, Throw>> launches = Launches(terrain, count);
        const int seconds = 4;
        const std::vector<bool> onmesh = Lost(&terrain, terrain, launches, frame, seconds);
        const std::vector<bool> onbox = Lost(nullptr, flat, launches, frame, seconds);
        const std::vector<bool> inbullet = full ? LostInBullet(terrain, launches, frame, seconds) : std::vector<bool>();
        std::ostringstream table;
        size_t at = 0;
        for (Prop prop : Kinds)
            for (float speed : Speeds)
            {
                int mesh = 0, box = 0, raw = 0;
                for (int n = 0; n < count; ++n, ++at)
                {
                    mesh += onmesh[at] ? 1 : 0;
                    box += onbox[at] ? 1 : 0;
                    raw += !inbullet.empty() && inbullet[at] ? 1 : 0;
                }
                std::ostringstream what;
                what << Name(prop) << " at " << speed << " units/s onto " << name << ", " << frame << " ms frames";
                table << what.str() << ": " << mesh << " of " << count << " lost (box floor " << box;
                if (full) table << ", plain Bullet " << raw;
                table << ")\n";
                EXPECT_LE(mesh, box) << what.str();
            }
        std::cout << table.str();
    }

    std::vector<std::tuple<const char*, int>> Runs()
    {
        const char* all[] = {"apoc/data/landscapes/hexisle.bmp", "apoc/data/landscapes/pillars.bmp",
                             "apoc/data/landscapes/castle.bmp", "none/data/landscapes/canyon.bmp"};
        std::vector<std::tuple<const char*, int>> runs;
        if (!FullRun())
            return {{all[0], 16}, {all[1], 16}};
        for (const char* name : all)
            for (int frame : {50, 16, 7}) runs.emplace_back(name, frame);
        return runs;
    }

    INSTANTIATE_TEST_SUITE_P(Landscapes, TerrainThrowsTest, ::testing::ValuesIn(Runs()));

    // Plates 1 across thrown alone into narrow clefts of the canyon, at
    // each frame rate.
    class CleftTest : public ThrowingTest, public ::testing::WithParamInterface<int>
    {
    protected:
        // The launch of the full table (a plate) thrown alone stays on the
        // terrain.
        void ExpectHeld(size_t launch)
        {
            const TestModel terrain = Landscape("none/data/landscapes/canyon.bmp");
            ASSERT_FALSE(terrain.Empty()) << "canyon unreadable: is scorched3d-data installed?";
            const std::vector<std::pair<Prop, Throw>> launches = Launches(terrain, 200);
            ASSERT_EQ(launches[launch].first, Prop::Plate);
            const std::vector<bool> lost = Lost(&terrain, terrain, {launches[launch]}, GetParam(), 4);
            EXPECT_FALSE(lost[0]) << "launch " << launch << ", " << GetParam() << " ms frames";
        }
    };

    // Thrown at 20 units/s, it wedges between two walls that meet under it
    // and face each other, and stays on their side.
    TEST_P(CleftTest, APlateWedgedInACleftStaysOnItsWalls) { ExpectHeld(335); }

    // Thrown at 10 units/s, it slides into a narrow pit and wedges there,
    // pressed by three walls at once (a convex prism in place of each
    // triangle holds it there), and stays on their side.
    TEST_P(CleftTest, APlateWedgedInAPitOfThreeWallsStaysThere) { ExpectHeld(159); }

    INSTANTIATE_TEST_SUITE_P(Rates, CleftTest, ::testing::Values(50, 16, 7));
}
