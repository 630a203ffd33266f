// Props thrown onto open mesh floors as a game throws them: plates (1 x 0.1
// x 1 and 0.5 x 0.05 x 0.5), boxes, cones, cylinders, spheres and hulls
// whose points lie off their body's origin, at 10, 20 and 30 units a
// second, half of them grazing the floor (10 to 20 degrees above it) and
// half steep (20 to 80), turned at random, at 20, 60 and 144 frames a
// second, onto a one-sided sheet, a sheet with a back face, a generated
// terrain with cliffs, and a primitive box floor in the same place: no mesh
// loses more bodies than the box floor. And cones and cylinders on a
// two-sided sheet of large cells, in 49 turns.
//
// The suite throws a few of each; QUORVANE_FULL_THROWS=1 throws 200 of each
// (some minutes).

#include "physics/ThrownProps.h"

#include "geometry/Model.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    enum class Ground { OneSided, TwoSided, Terrain };

    const char* Name(Ground ground)
    {
        switch (ground)
        {
        case Ground::OneSided: return "one-sided sheet of 2-unit cells";
        case Ground::TwoSided: return "two-sided sheet of 2-unit cells";
        case Ground::Terrain: return "terrain of 1.5-unit cells with cliffs";
        }
        return "";
    }

    class ThrownPropsTest : public ThrowingTest, public ::testing::WithParamInterface<std::tuple<Ground, int>>
    {
    };

    // Every prop at every speed onto the floor and onto the box floor in its
    // place (for the terrain, a flat box under the same launches, each as
    // high above it): the mesh loses no more of each.
    TEST_P(ThrownPropsTest, MeshFloorsLoseNoMoreThanABoxFloor)
    {
        const auto [ground, frame] = GetParam();
        const bool full = FullRun();
        const int count = full ? 200 : 8;
        const float speeds[] = {10, 20, 30};
        const TestModel mesh = ground == Ground::Terrain ? Terrain(90, 1.5f, 6) : Sheet(80, 2, ground == Ground::TwoSided);
        const TestModel top = ground == Ground::Terrain ? mesh : Sheet(80, 2, false);
        const TestModel flat = Sheet(mesh.high[0] - mesh.low[0], 2, false);
        std::vector<std::pair<Prop, Throw>> launches;
        for (Prop prop : Props)
            for (float speed : speeds)
                for (const Throw& t : Throws(speed, 11 + static_cast<std::uint32_t>(prop) * 3 + static_cast<std::uint32_t>(speed),
                                             count, ground == Ground::Terrain ? 30 : 20))
                    launches.emplace_back(prop, t);
        const int seconds = full ? 4 : 3;
        const std::vector<bool> onmesh = Lost(&mesh, top, launches, frame, seconds);
        const std::vector<bool> onbox = Lost(nullptr, flat, launches, frame, seconds);
        std::ostringstream table;
        size_t at = 0;
        for (Prop prop : Props)
            for (float speed : speeds)
            {
                int mesh = 0, box = 0;
                for (int n = 0; n < count; ++n, ++at)
                {
                    mesh += onmesh[at] ? 1 : 0;
                    box += onbox[at] ? 1 : 0;
                }
                std::ostringstream what;
                what << Name(prop) << " at " << speed << " units/s onto the " << Name(ground) << ", " << frame
                     << " ms frames";
                table << what.str() << ": " << mesh << " of " << count << " lost (box floor " << box << ")\n";
                EXPECT_LE(mesh, box) << what.str();
            }
        std::cout << table.str();
    }

    INSTANTIATE_TEST_SUITE_P(Floors, ThrownPropsTest,
                             ::testing::Combine(::testing::Values(Ground::OneSided, Ground::TwoSided, Ground::Terrain),
                                                ::testing::Values(50, 16, 7)));

    // Plates thrown onto a floor of boxes 2 across laid side by side, as
    // primitives and as brushes, that come down in a seam with their
    // centres behind the boxes' inner sides: Bullet sweeps them on and they
    // stay on the floor (left unswept, each dropped through the seam).
    // Bullet loses a few plates in such seams, one box floor none; these
    // it keeps.
    TEST_F(ThrowingTest, PlatesLandingInTheSeamsOfBoxesSideBySideStayOnTheFloor)
    {
        const struct
        {
            Prop prop;
            float speed;
            std::uint32_t seed;
            int number;
        } throws[] = {{Prop::Plate, 30, 1030, 97},       {Prop::SmallPlate, 30, 1033, 155},
                      {Prop::SmallPlate, 30, 2033, 109}, {Prop::SmallPlate, 30, 2033, 149},
                      {Prop::SmallPlate, 20, 3023, 27},  {Prop::SmallPlate, 30, 4033, 173}};
        std::vector<std::pair<Prop, Throw>> launches;
        for (const auto& t : throws)
            launches.emplace_back(t.prop, Throws(t.speed, t.seed, t.number + 1, 20)[static_cast<size_t>(t.number)]);
        const TestModel top = Sheet(80, 2, false);
        for (Tiling tiling : {Tiling::Primitives, Tiling::Brushes})
        {
            const std::vector<bool> lost = Lost(nullptr, top, launches, 16, 4, 0.6f, tiling);
            for (size_t n = 0; n < lost.size(); ++n)
                EXPECT_FALSE(lost[n]) << (tiling == Tiling::Primitives ? "primitives" : "brushes") << ", "
                                      << Name(launches[n].first) << ", seed " << throws[n].seed << ", throw "
                                      << throws[n].number;
        }
    }

    // Plates laid tilted 4 to 20 degrees across the diagonal seam of a
    // sheet's square, their low edge on the sheet, sliding down at 2 units a
    // second in 12 headings: Bullet meets each triangle alone, and the
    // shortest way out of one for a tilted plate near its edge is down
    // through it by less than the plate's thickness.
    TEST_F(ThrowingTest, PlatesLaidTiltedAcrossASeamStayOnTheSheet)
    {
        const TestModel sheet = Sheet(20, 2, false);
        std::vector<std::pair<Prop, Throw>> launches;
        for (int tilt = 4; tilt <= 20; tilt += 4)
            for (int heading = 0; heading < 180; heading += 15)
                for (float along = -0.4f; along <= 0.41f; along += 0.2f)
                {
                    Throw t;
                    t.turn.setEulerZYX(btScalar(tilt) * SIMD_RADS_PER_DEG, btScalar(heading) * SIMD_RADS_PER_DEG, 0);
                    t.x = 1 + along;
                    t.z = 1 - along;
                    t.above = 0.05f + 0.5f * std::sin(btScalar(tilt) * SIMD_RADS_PER_DEG);
                    const btScalar angle = btScalar(heading) * SIMD_RADS_PER_DEG;
                    t.velocity = btVector3(std::cos(angle), -1, std::sin(angle)) * 2;
                    launches.emplace_back(Prop::Plate, t);
                }
        int lost = 0;
        // Each heading's plates in a world of their own.
        for (size_t first = 0; first < launches.size(); first += 5)
        {
            const std::vector<std::pair<Prop, Throw>> five(launches.begin() + static_cast<std::ptrdiff_t>(first),
                                                           launches.begin() + static_cast<std::ptrdiff_t>(first + 5));
            for (bool under : Lost(&sheet, sheet, five, 16, 2)) lost += under ? 1 : 0;
        }
        EXPECT_EQ(lost, 0) << "of " << launches.size() << " plates";
    }

    class LargeCellsTest : public ThrowingTest, public ::testing::WithParamInterface<int>
    {
    };

    // Cones 0.6 wide and 0.8 high thrown straight down at 30 units a second
    // and cylinders of that size let fall from 4 above, each in 49 turns
    // (pitch and roll 0 to 180 in steps of 30) at seeded places, onto a
    // two-sided sheet of 5-unit cells and onto the box floor in its place.
    TEST_P(LargeCellsTest, ConesAndCylindersStayOnATwoSidedSheet)
    {
        const int frame = GetParam();
        const TestModel mesh = Sheet(80, 5, true);
        const TestModel top = Sheet(80, 5, false);
        for (Prop prop : {Prop::Cone, Prop::Cylinder})
            for (std::uint32_t seed : {1u, 2u, 3u})
            {
                SeededNumbers numbers(seed);
                std::vector<std::pair<Prop, Throw>> launches;
                for (int pitch = 0; pitch <= 180; pitch += 30)
                    for (int roll = 0; roll <= 180; roll += 30)
                    {
                        Throw t;
                        t.turn.setEulerZYX(btScalar(roll) * SIMD_RADS_PER_DEG, 0, btScalar(pitch) * SIMD_RADS_PER_DEG);
                        t.x = numbers.Between(-30, 30);
                        t.z = numbers.Between(-30, 30);
                        t.above = prop == Prop::Cone ? 2.0f : 4.0f;
                        t.velocity = prop == Prop::Cone ? btVector3(0, -30, 0) : btVector3(0, 0, 0);
                        launches.emplace_back(prop, t);
                    }
                const std::vector<bool> onmesh = Lost(&mesh, top, launches, frame, 2, 0.8f);
                const std::vector<bool> onbox = Lost(nullptr, top, launches, frame, 2, 0.8f);
                int mesh = 0, box = 0;
                for (size_t n = 0; n < onmesh.size(); ++n)
                {
                    mesh += onmesh[n] ? 1 : 0;
                    box += onbox[n] ? 1 : 0;
                }
                std::ostringstream what;
                what << (prop == Prop::Cone ? "cones" : "cylinders") << ", seed " << seed << ", " << frame
                     << " ms frames: " << mesh << " of 49 lost (box floor " << box << ")";
                std::cout << what.str() << "\n";
                EXPECT_LE(mesh, box) << what.str();
            }
    }

    INSTANTIATE_TEST_SUITE_P(Frames, LargeCellsTest, ::testing::Values(50, 16, 7));

    // Hulls and boxes dropped from 2 above the package's closed box of 12
    // triangles (3D/box.uc at 16.7 x 20 x 13.3), seeded and stepped as the
    // real models' drops, onto the mesh and onto a primitive box in its
    // place (the mesh first: the seed's 37th hull went through): none ends
    // inside the mesh box where none ends inside the primitive. A hull
    // resting on the top near a side, once its contacts with the top gave
    // way to one with the side's top edge, was taken to be inside the box,
    // its centre being behind the side's plane, and pushed down through
    // the top.
    TEST_F(ThrowingTest, SolidsDroppedOnAClosedBoxStayOutside)
    {
        const TestModel box = LoadTestModel("3D/box.uc", 20, false);
        ASSERT_FALSE(box.Empty()) << "3D/box.uc unreadable: is assimp-testmodels installed?";
        const float x = box.high[0], y = box.high[1], z = box.high[2];
        for (DropSolid solid : {DropSolid::Hull, DropSolid::Box})
            for (std::uint32_t seed : {73u, 2024u})
            {
                const std::vector<Drop> drops = SeededDrops(box, seed + static_cast<std::uint32_t>(solid), 100);
                int inside[2] = {0, 0};
                for (int mesh = 1; mesh >= 0; --mesh)
                {
                    NewWorld();
                    if (mesh)
                        EngineModel(box);
                    else
                        ShapedBox(0, y / 2, 0, 2 * x, y, 2 * z, 0);
                    std::vector<Entity*> bodies;
                    for (const Drop& drop : drops) bodies.push_back(EngineSolid(solid, drop));
                    Step(240);
                    for (Entity* body : bodies)
                    {
                        const Vec4& at = body->body->matrix.t;
                        if (std::fabs(at.x) < x && at.y > 0 && at.y < y && std::fabs(at.z) < z) ++inside[mesh];
                    }
                }
                EXPECT_LE(inside[1], inside[0]) << Name(solid) << ", seed " << seed << ": " << inside[1]
                                                << " of 100 inside the mesh box (primitive " << inside[0] << ")";
            }
    }
}
