// Thin plates on meshes of long triangles: plates thrown as the
// thrown-props table throws them onto floors of two triangles, and plates
// sliding down a 30-degree ramp onto a floor that is a mesh of its own; beside
// the same floors as one mesh and as primitive boxes. No mesh loses more
// than the boxes in its place.
//
// The suite throws a few of each; QUORVANE_FULL_THROWS=1 throws 200 of each
// at 20, 60 and 144 frames a second.

#include "physics/ThrownProps.h"

#include <algorithm>
#include <iostream>
#include <sstream>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // A floor w across x and d across z at y 0 in cells of about the size,
    // two triangles a cell.
    TestModel Rectangle(float w, float d, float cell)
    {
        TestModel floor;
        const int across = std::max(1, static_cast<int>(std::lround(w / cell)));
        const int deep = std::max(1, static_cast<int>(std::lround(d / cell)));
        for (int row = 0; row <= deep; ++row)
            for (int column = 0; column <= across; ++column)
                floor.vertices.insert(floor.vertices.end(), {-w / 2 + column * w / across, 0, -d / 2 + row * d / deep});
        for (int row = 0; row < deep; ++row)
            for (int column = 0; column < across; ++column)
            {
                const int a = row * (across + 1) + column, b = a + 1, c = a + across + 1, e = c + 1;
                floor.indices.insert(floor.indices.end(), {a, c, b, b, c, e});
            }
        floor.low[0] = -w / 2;
        floor.high[0] = w / 2;
        floor.low[2] = -d / 2;
        floor.high[2] = d / 2;
        return floor;
    }

    // A grid over x from to to and z across, in cells of about the size,
    // its height at x given by rise.
    TestModel Slope(float from, float to, float across, float cell, float rise)
    {
        TestModel grid;
        const int along = std::max(1, static_cast<int>(std::lround((to - from) / cell)));
        const int deep = std::max(1, static_cast<int>(std::lround(across / cell)));
        for (int row = 0; row <= deep; ++row)
            for (int column = 0; column <= along; ++column)
            {
                const float x = from + column * (to - from) / along;
                grid.vertices.insert(grid.vertices.end(), {x, rise * x, -across / 2 + row * across / deep});
            }
        for (int row = 0; row < deep; ++row)
            for (int column = 0; column < along; ++column)
            {
                const int a = row * (along + 1) + column, b = a + 1, c = a + along + 1, e = c + 1;
                grid.indices.insert(grid.indices.end(), {a, c, b, b, c, e});
            }
        grid.low[0] = from;
        grid.high[0] = to;
        grid.low[2] = -across / 2;
        grid.high[2] = across / 2;
        return grid;
    }

    TestModel Joined(const TestModel& a, const TestModel& b)
    {
        TestModel both = a;
        const int base = static_cast<int>(a.vertices.size() / 3);
        both.vertices.insert(both.vertices.end(), b.vertices.begin(), b.vertices.end());
        for (int index : b.indices) both.indices.push_back(index + base);
        for (int axis = 0; axis < 3; ++axis)
        {
            both.low[axis] = std::min(a.low[axis], b.low[axis]);
            both.high[axis] = std::max(a.high[axis], b.high[axis]);
        }
        return both;
    }

    using LongTrianglesTest = ThrowingTest;

    // The ramp table, one cell size a test.
    class RampTest : public LongTrianglesTest, public ::testing::WithParamInterface<float>
    {
    };

    // Plates 0.5 x 0.05 x 0.5 laid on a 30-degree ramp 12 long whose foot is
    // at x 0, turned at random and tilted up to 9 degrees, sliding down it
    // at 1 to 8 units a second.
    std::vector<std::pair<Prop, Throw>> RampLaunches(int count)
    {
        const btQuaternion tilt(btVector3(0, 0, 1), -30 * SIMD_RADS_PER_DEG);
        const btVector3 down(std::cos(30 * SIMD_RADS_PER_DEG), -std::sin(30 * SIMD_RADS_PER_DEG), 0);
        SeededNumbers numbers(7);
        std::vector<std::pair<Prop, Throw>> launches;
        for (int n = 0; n < count; ++n)
        {
            Throw t;
            t.x = numbers.Between(-10, -2);
            t.z = numbers.Between(-7, 7);
            t.above = 0.1f;
            t.turn = tilt * btQuaternion(btVector3(0, 1, 0), numbers.Between(0, 6.28f)) *
                     btQuaternion(btVector3(1, 0, 0), numbers.Between(-0.15f, 0.15f));
            t.velocity = down * numbers.Between(1, 8);
            launches.emplace_back(Prop::SmallPlate, t);
        }
        return launches;
    }

    std::vector<int> FrameLengths() { return FullRun() ? std::vector<int>{50, 16, 7} : std::vector<int>{16}; }

    // Plates 0.5 x 0.05 x 0.5 thrown at 10, 20 and 30 units a second onto
    // floors of two triangles 80 x 80 and 21 x 80 and onto a box floor in
    // their place. Bullet meets a triangle alone: a plate sliding on it far
    // from every edge, its centre come close to the face, is pushed out
    // along its own face normal, down through the triangle.
    TEST_F(LongTrianglesTest, PlatesThrownOntoFloorsOfTwoTrianglesStayOnThem)
    {
        const int count = FullRun() ? 200 : 60;
        std::ostringstream table;
        for (const float width : {80.0f, 21.0f})
            for (int frame : FrameLengths())
                for (float speed : {10.0f, 20.0f, 30.0f})
                {
                    const TestModel mesh = Rectangle(width, 80, 1000);
                    std::vector<std::pair<Prop, Throw>> launches;
                    for (Throw t : Throws(speed, 14 + static_cast<std::uint32_t>(speed), count, 20))
                    {
                        t.x *= (width - 4) / 40;
                        launches.emplace_back(Prop::SmallPlate, t);
                    }
                    const std::vector<bool> onmesh = Lost(&mesh, mesh, launches, frame, 4);
                    const std::vector<bool> onbox = Lost(nullptr, mesh, launches, frame, 4);
                    const auto lost = std::count(onmesh.begin(), onmesh.end(), true);
                    const auto box = std::count(onbox.begin(), onbox.end(), true);
                    std::ostringstream what;
                    what << "plates at " << speed << " units/s onto two triangles " << width << " x 80, " << frame
                         << " ms frames";
                    table << what.str() << ": " << lost << " of " << count << " lost (box floor " << box << ")\n";
                    EXPECT_LE(lost, box) << what.str();
                }
        std::cout << table.str();
    }

    // Plates 0.5 x 0.05 x 0.5 laid on a 30-degree ramp 12 long, turned at
    // random and tilted up to 9 degrees, sliding down it at 1 to 8 units a
    // second onto a floor: ramp and floor as two meshes, as one mesh and as
    // two primitive boxes, in cells of 20 (two triangles each), 2 and 0.5.
    // At the foot a plate reaches over the open edge of each mesh, and
    // Bullet pushes it out of the floor's triangle along its own face
    // normal, through the ramp.
    TEST_P(RampTest, PlatesSlidingOffARampOntoAnotherMeshStayOnTheFloor)
    {
        const float cell = GetParam();
        const int count = FullRun() ? 200 : 40;
        const float slope = std::tan(30 * SIMD_RADS_PER_DEG);
        const btQuaternion tilt(btVector3(0, 0, 1), -30 * SIMD_RADS_PER_DEG);
        const std::vector<std::pair<Prop, Throw>> launches = RampLaunches(count);
        enum Kind { TwoMeshes, OneMesh, Boxes };
        std::ostringstream table;
        for (int frame : FrameLengths())
        {
            const TestModel ramp = Slope(-12, 0, 20, cell, -slope), floor = Slope(0, 24, 20, cell, 0);
            const TestModel both = Joined(ramp, floor);
            long lost[3] = {0, 0, 0};
            for (Kind kind : {TwoMeshes, OneMesh, Boxes})
            {
                NewWorld();
                if (kind == TwoMeshes)
                {
                    StaticMesh(ramp.vertices, ramp.indices);
                    StaticMesh(floor.vertices, floor.indices);
                }
                else if (kind == OneMesh)
                    StaticMesh(both.vertices, both.indices);
                else
                {
                    const btVector3 normal(std::sin(30 * SIMD_RADS_PER_DEG), std::cos(30 * SIMD_RADS_PER_DEG), 0);
                    Pivot* box = ShapedBox(0, 0, 0, 12 / std::cos(30 * SIMD_RADS_PER_DEG), 1, 20, 0);
                    box->SetMatrix(FromBullet(btTransform(tilt, btVector3(-6, 6 * slope, 0) - normal * 0.5f)), true);
                    ShapedBox(11, -0.5f, 0, 26, 1, 20, 0);
                }
                const std::vector<bool> ends = Thrown(both, launches, frame, 4);
                lost[kind] = std::count(ends.begin(), ends.end(), true);
            }
            std::ostringstream what;
            what << "cells of " << cell << ", " << frame << " ms frames";
            table << what.str() << ": two meshes " << lost[TwoMeshes] << ", one mesh " << lost[OneMesh]
                  << ", boxes " << lost[Boxes] << " of " << count << " lost\n";
            EXPECT_LE(lost[TwoMeshes], lost[Boxes]) << what.str();
            EXPECT_LE(lost[OneMesh], lost[Boxes]) << what.str();
        }
        std::cout << table.str();
    }

    INSTANTIATE_TEST_SUITE_P(Cells, RampTest, ::testing::Values(20.0f, 2.0f, 0.5f));

    // One plate of the table above (the 81st) bounces on the ramp, lands
    // again near its foot at 11 units a second into its face, and is pushed
    // in so far that its centre ends 0.002 behind the ramp's plane. It then
    // reaches over the ramp's open edge, where its side is read again in
    // each step: read from behind the plane, it was held behind the ramp,
    // pushed down by it, and then read behind the floor too. Ramp and floor
    // two meshes of two triangles each, at 20, 60 and 144 frames a second.
    TEST_F(LongTrianglesTest, APlatePushedIntoARampNearItsFootKeepsItsSide)
    {
        const TestModel ramp = Slope(-12, 0, 20, 20, -std::tan(30 * SIMD_RADS_PER_DEG)), floor = Slope(0, 24, 20, 20, 0);
        const TestModel both = Joined(ramp, floor);
        const std::vector<std::pair<Prop, Throw>> launches = {RampLaunches(81).back()};
        for (int frame : {50, 16, 7})
        {
            NewWorld();
            StaticMesh(ramp.vertices, ramp.indices);
            StaticMesh(floor.vertices, floor.indices);
            const std::vector<bool> ends = Thrown(both, launches, frame, 4);
            EXPECT_FALSE(ends[0]) << frame << " ms frames";
        }
    }

    // Three plates of the table above whose ramp and floor are one mesh, in
    // cells of 2 and 0.5. At the fold a plate meets the floor with its
    // leading corner already under it; ramp and floor share one manifold,
    // the ramp's points stay in it, and the plate turns about that one
    // corner as it comes flat, until it lies wholly under the floor's plane.
    // Bullet then passes over the floor's triangles (the plate is clear of
    // them), and the plate falls. At 20, 60 and 144 frames a second.
    TEST_F(LongTrianglesTest, PlatesComingOffARampOntoAFloorOfTheSameMeshStayOnIt)
    {
        const float slope = std::tan(30 * SIMD_RADS_PER_DEG);
        for (const auto& [cell, plate] : {std::pair{2.0f, 151}, std::pair{2.0f, 72}, std::pair{0.5f, 114}})
        {
            const TestModel both = Joined(Slope(-12, 0, 20, cell, -slope), Slope(0, 24, 20, cell, 0));
            const std::vector<std::pair<Prop, Throw>> launches = {RampLaunches(plate).back()};
            for (int frame : {50, 16, 7})
            {
                NewWorld();
                StaticMesh(both.vertices, both.indices);
                const std::vector<bool> ends = Thrown(both, launches, frame, 4);
                EXPECT_FALSE(ends[0]) << "plate " << plate << ", cells of " << cell << ", " << frame << " ms frames";
            }
        }
    }
}
