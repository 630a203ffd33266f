/*
 * Pins down the geometry of planes and axis-aligned boxes with small cases worked by hand. The
 * plane tests cover construction, segment crossings and the common point of three planes; the box
 * tests cover derived values, overlap, distance, plane sides, segments and the stream format. Most
 * queries run over local tables in which touching counts as a hit, so a change from <= to < shows
 * up as a failing row.
 */
#include "MathTesting.h"

#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "foundation/math/AABB.h"
#include "foundation/math/Plane.h"
#include "foundation/math/Triangle.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Quorvane;
using Quorvane::Testing::Near;

namespace
{
    ::testing::AssertionResult PlaneIs(const Plane& p, float x, float y, float z, float d)
    {
        // Compares the raw coefficients, so sign and scale matter: (0, 2, 0, -2) and (0, 1, 0, -1)
        // hold the same points but do not match here.
        if (std::fabs(p.x - x) < 1e-6f && std::fabs(p.y - y) < 1e-6f && std::fabs(p.z - z) < 1e-6f &&
            std::fabs(p.d - d) < 1e-6f)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << p.ToString();
    }
}

TEST(Planes, Construction)
{
    EXPECT_TRUE(PlaneIs(Plane(), 0, 0, 0, 0));
    // Built from a point and a normal, with d = -(normal . point) = -(2 * 1) = -2. The normal
    // keeps its length of 2.
    const Plane p(Vec3(0, 1, 0), Vec3(0, 2, 0));
    EXPECT_TRUE(PlaneIs(p, 0, 2, 0, -2));
    // The distance is n . p + d without dividing by the length of the normal: 2 * 3 - 2 = 4, twice
    // the geometric distance of 2.
    EXPECT_EQ(p.DistanceToPoint(Vec3(0, 3, 0)), 4.0f);
    EXPECT_EQ(p.DistanceToPoint(1, 3, 7), 4.0f);
    EXPECT_EQ(p.GetNormal(), Vec3(0, 2, 0));

    // Normalising keeps d: the plane moves from y = 1 to y = 2.
    Plane n = p;
    n.Normalize();
    EXPECT_TRUE(PlaneIs(n, 0, 1, 0, -2));
    EXPECT_EQ(n.DistanceToPoint(Vec3(0, 2, 0)), 0.0f);

    // Invert flips the sign of all four coefficients in place, which swaps front and back but
    // keeps the same points. Inverse returns the flipped plane and leaves p alone.
    Plane i = p;
    i.Invert();
    EXPECT_TRUE(PlaneIs(i, 0, -2, 0, 2));
    EXPECT_TRUE(PlaneIs(p.Inverse(), 0, -2, 0, 2));

    // From a triangle: normalised (v1 - v0) x (v2 - v0), through v1.
    const Plane t(Triangle(Vec3(0, 0, 5), Vec3(2, 0, 5), Vec3(0, 3, 5)));
    // (2, 0, 0) x (0, 3, 0) = (0, 0, 6), normalised to (0, 0, 1); v1 lies at z = 5, so d = -5.
    EXPECT_TRUE(PlaneIs(t, 0, 0, 1, -5));
    // The edges (-1, 1, 0) and (-1, 0, 1) give the cross product (1, 1, 1), so each component
    // becomes 1 / sqrt(3).
    const Plane u(Triangle(Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)));
    const float k = 1.0f / std::sqrt(3.0f);
    EXPECT_TRUE(PlaneIs(u, k, k, k, -k));

    // The text of a plane ends with a newline, unlike that of a box.
    EXPECT_EQ(Plane(1, 2, 3, 4).ToString(), "1.000000, 2.000000, 3.000000, 4.000000\n");
    EXPECT_EQ(Plane().GetClassName(), "Plane");
    EXPECT_EQ(Plane().GetClass(), 0);
}

TEST(Planes, SegmentCrossing)
{
    const Plane ground(0, 1, 0, 0);
    struct Case
    {
        Vec3 p0, p1;
        bool twosided;
        bool hit;
        Vec3 point;
    };
    // A one-sided test accepts a segment that runs from the front to the back, here downwards;
    // two-sided accepts both directions. The crossing must lie between the end points, both
    // included. In the last row y goes from 4 to -4, so the plane is met half way, at (2, 0, 4).
    // The row that stops short would need twice its own length to arrive.
    const Case cases[] = {
        {Vec3(0, 1, 0), Vec3(0, -1, 0), false, true, Vec3(0, 0, 0)},
        {Vec3(0, -1, 0), Vec3(0, 1, 0), false, false, Vec3()},
        {Vec3(0, -1, 0), Vec3(0, 1, 0), true, true, Vec3(0, 0, 0)},
        {Vec3(0, 1, 0), Vec3(5, 1, 0), true, false, Vec3()},    // parallel
        {Vec3(0, 1, 0), Vec3(0, 0.5f, 0), true, false, Vec3()}, // stops short
        {Vec3(2, 3, 0), Vec3(2, 0, 4), false, true, Vec3(2, 0, 4)}, // ends on the plane
        {Vec3(0, 0, 0), Vec3(0, -2, 0), false, true, Vec3(0, 0, 0)}, // starts on the plane
        {Vec3(1, 4, 0), Vec3(3, -4, 8), false, true, Vec3(2, 0, 4)},
    };
    for (const Case& c : cases)
    {
        // The value 99 is a marker: on a miss the output argument must come back untouched.
        Vec3 result(99, 99, 99);
        EXPECT_EQ(ground.IntersectsLine(c.p0, c.p1, result, c.twosided), c.hit) << c.p0.ToString() << " -> " << c.p1.ToString();
        EXPECT_TRUE(Near(result, c.hit ? c.point : Vec3(99, 99, 99), 1e-6f)) << c.p0.ToString();
    }
}

TEST(Planes, ThreePlanes)
{
    const Plane a(1, 0, 0, -1), b(0, 1, 0, -2), c(0, 0, 1, -3);
    EXPECT_TRUE(Near(a.IntersectsPlanes(b, c), Vec3(1, 2, 3), 1e-6f));
    // Oblique planes through a known point.
    const Vec3 p(-2, 5, 0.5f);
    // The planes are x + y = 3, y + z = 5.5 and x + z = -1.5, which meet at p alone.
    const Plane d(p, Vec3(1, 1, 0)), e(p, Vec3(0, 1, 1)), f(p, Vec3(1, 0, 1));
    EXPECT_TRUE(Near(d.IntersectsPlanes(e, f), p, 1e-5f));
    // Two of the three planes coincide, so there is no single common point. The result then has at
    // least one component that is not finite, which is what a caller has to test for.
    const Vec3 none = a.IntersectsPlanes(a, c);
    EXPECT_FALSE(std::isfinite(none.x) && std::isfinite(none.y) && std::isfinite(none.z));
}

TEST(Boxes, DerivedValues)
{
    const AABB box(Vec3(0, 0, 0), Vec3(2, 2, 2));
    EXPECT_EQ(box.center, Vec3(1, 1, 1));
    EXPECT_EQ(box.size, Vec3(2, 2, 2));
    // The radius is half the diagonal, that of the sphere through the corners.
    EXPECT_FLOAT_EQ(box.radius, std::sqrt(12.0f) / 2);

    // The six-number form takes two corners, (2, 0, 0) and (0, 1, 1), and sorts them per axis. The
    // two-vector form below stores its arguments as given, so crossed corners yield a negative
    // size.
    const AABB ordered(2, 0, 0, 0, 1, 1);
    EXPECT_EQ(ordered.min, Vec3(0, 0, 0));
    EXPECT_EQ(ordered.max, Vec3(2, 1, 1));
    const AABB crossed(Vec3(1, 1, 1), Vec3(0, 0, 0));
    EXPECT_EQ(crossed.min, Vec3(1, 1, 1));
    EXPECT_EQ(crossed.size, Vec3(-1, -1, -1));

    const AABB empty;
    EXPECT_EQ(empty.radius, 0.0f);
    EXPECT_EQ(empty.center, Vec3(0, 0, 0));
    EXPECT_EQ(empty.max, Vec3(0, 0, 0));

    AABB merged(Vec3(0, 0, 0), Vec3(1, 1, 1));
    // Merging takes the smaller minimum and the larger maximum per axis, then refreshes the
    // derived values: y now runs from 0 to 3, so its centre is 1.5.
    merged.Merge(AABB(Vec3(-1, 0.5f, 0.5f), Vec3(0.5f, 3, 0.5f)));
    EXPECT_EQ(merged.min, Vec3(-1, 0, 0));
    EXPECT_EQ(merged.max, Vec3(1, 3, 1));
    EXPECT_EQ(merged.center, Vec3(0, 1.5f, 0.5f));

    EXPECT_EQ(AABB().GetClassName(), "AABB");
    EXPECT_EQ(AABB().GetClass(), 0);
}

TEST(Boxes, EqualityNeedsAllSixBounds)
{
    const AABB a(Vec3(0, 0, 0), Vec3(1, 1, 1));
    EXPECT_TRUE(a == AABB(Vec3(0, 0, 0), Vec3(1, 1, 1)));
    // One matching bound is not enough.
    EXPECT_FALSE(a == AABB(Vec3(0, 5, 5), Vec3(5, 5, 5)));
    // Here a single bound, max.z, differs.
    EXPECT_FALSE(a == AABB(Vec3(0, 0, 0), Vec3(1, 1, 2)));
    EXPECT_TRUE(a != AABB(Vec3(0, 0, 0), Vec3(1, 1, 2)));
}

TEST(Boxes, PointsAndBoxes)
{
    const AABB box(Vec3(0, 0, 0), Vec3(2, 2, 2));
    struct PointCase
    {
        Vec3 p;
        float radius;
        bool inside;
        float distance;
    };
    // The radius is subtracted from the distance, which stops at 0. For (5, 6, 2) the gaps are 3
    // and 4, so the distance is 5, and a radius of 10 brings it to 0. For (5, 0, 0) with radius 1
    // it is 3 - 1 = 2.
    const PointCase points[] = {
        {Vec3(1, 1, 1), 0, true, 0},     {Vec3(2, 1, 1), 0, true, 0},   {Vec3(2.5f, 1, 1), 0, false, 0.5f},
        {Vec3(2.5f, 1, 1), 0.5f, true, 0}, {Vec3(5, 0, 0), 1, false, 2}, {Vec3(5, 6, 2), 0, false, 5},
        {Vec3(5, 6, 2), 10, true, 0},    {Vec3(-1, -1, -1), 0, false, std::sqrt(3.0f)}};
    for (const PointCase& c : points)
    {
        EXPECT_EQ(box.IntersectsPoint(c.p, c.radius), c.inside) << c.p.ToString();
        EXPECT_FLOAT_EQ(box.DistanceToPoint(c.p, c.radius), c.distance) << c.p.ToString();
    }

    struct BoxCase
    {
        AABB b;
        float margin;
        bool intersects, contains;
    };
    // The margin widens the overlap test but has no part in containment: a gap of 0.1 is bridged
    // by a margin of 0.2. A box contains itself, while a larger box around it intersects without
    // being contained. The last row overlaps in x and y but is apart in z.
    const BoxCase boxes[] = {
        {AABB(Vec3(2, 0, 0), Vec3(3, 2, 2)), 0, true, false},      // shares a face
        {AABB(Vec3(2.1f, 0, 0), Vec3(3, 2, 2)), 0, false, false},
        {AABB(Vec3(2.1f, 0, 0), Vec3(3, 2, 2)), 0.2f, true, false},
        {AABB(Vec3(0.5f, 0.5f, 0.5f), Vec3(1, 1, 1)), 0, true, true},
        {AABB(Vec3(0, 0, 0), Vec3(2, 2, 2)), 0, true, true},
        {AABB(Vec3(-1, -1, -1), Vec3(3, 3, 3)), 0, true, false},
        {AABB(Vec3(0, 0, -3), Vec3(1, 1, -0.5f)), 0, false, false},
    };
    for (const BoxCase& c : boxes)
    {
        EXPECT_EQ(box.IntersectsAABB(c.b, c.margin), c.intersects) << c.b.ToString();
        EXPECT_EQ(box.ContainsAABB(c.b), c.contains) << c.b.ToString();
    }
}

TEST(Boxes, PlaneSides)
{
    const AABB box(Vec3(0, 0, 0), Vec3(1, 1, 1));
    struct Case
    {
        Plane plane;
        int side;
    };
    // The result is 1 in front, -1 behind and 0 otherwise. Corners that lie on the plane do not
    // decide the side; the remaining ones do.
    const Case cases[] = {
        {Plane(0, 1, 0, 1), 1},        // wholly in front
        {Plane(0, 1, 0, -2), -1},      // wholly behind
        {Plane(0, 1, 0, -0.5f), 0},    // straddles
        {Plane(1, 1, 1, 0), 1},        // one corner on the plane, the rest in front
        {Plane(-1, -1, -1, 0), -1},    // one corner on the plane, the rest behind
        {Plane(0, 1, 0, 0), 1},        // a face on the plane, the rest in front
        {Plane(0, 0, 0, 0), 0},        // every corner on the plane
    };
    for (const Case& c : cases) EXPECT_EQ(box.IntersectsPlane(c.plane), c.side) << c.plane.ToString();
    // The box has no height, so its corners all lie on the plane and none is left to decide a
    // side.
    const AABB flat(Vec3(0, 0, 0), Vec3(1, 0, 1));
    EXPECT_EQ(flat.IntersectsPlane(Plane(0, 1, 0, 0)), 0);
}

TEST(Boxes, Segments)
{
    const AABB box(Vec3(0, 0, 0), Vec3(2, 2, 2));
    struct Case
    {
        Vec3 p0, p1;
        float radius;
        bool hit;
    };
    // The radius grows the box, bounds included: y = 3 is just reached by 2 + 1. The diagonals lie
    // on x + y = 3, which cuts the box, and x + y = 4.5, which misses the corner at (2, 2). The
    // segment beside a corner follows y = 2x + 3 and is already at y = 3 when x reaches 0,
    // although the ranges of the segment and the box touch on all axes.
    const Case cases[] = {
        {Vec3(-1, 1, 1), Vec3(3, 1, 1), 0, true},         // through
        {Vec3(1, 1, 1), Vec3(1.5f, 1, 1), 0, true},       // inside
        {Vec3(-3, 1, 1), Vec3(-1, 1, 1), 0, false},       // stops short of the box
        {Vec3(-1, 3, 1), Vec3(3, 3, 1), 0, false},        // passes above
        {Vec3(-1, 3, 1), Vec3(3, 3, 1), 1, true},         // within the grown box
        {Vec3(-1, 2, 1), Vec3(3, 2, 1), 0, true},         // along a face
        {Vec3(2, 2, -1), Vec3(2, 2, 3), 0, true},         // along an edge
        {Vec3(2, 2, 2), Vec3(2, 2, 2), 0, true},          // a point on a corner
        {Vec3(3, 3, 3), Vec3(3, 3, 3), 0, false},         // a point outside
        {Vec3(-1, 4, 1), Vec3(4, -1, 1), 0, true},        // diagonal through
        {Vec3(-1, 5.5f, 1), Vec3(5.5f, -1, 1), 0, false}, // diagonal past a corner
        {Vec3(3, 1, 1), Vec3(-1, 1, 1), 0, true},         // reversed
        {Vec3(-1, -1, 1), Vec3(1, 3, 1), 0, true},        // in through one face, out through another
        {Vec3(-2, -1, 1), Vec3(0, 3, 1), 0, false},       // passes beside a corner
        {Vec3(-4, -1, 1), Vec3(-2, 3, 1), 0, false},      // beside it
    };
    for (const Case& c : cases)
        EXPECT_EQ(box.IntersectsLine(c.p0, c.p1, c.radius), c.hit) << c.p0.ToString() << " -> " << c.p1.ToString();
}

TEST(Boxes, TextAndStream)
{
    AABB box(Vec3(0, 0, 0), Vec3(2, 1, 1));
    EXPECT_EQ(box.ToString(), "0.000000, 0.000000, 0.000000; 2.000000, 1.000000, 1.000000");
    EXPECT_EQ(box.Debug(), "{min=_{0,0,0},max=_{2,1,1},center=_{1,0.5,0.5},size=_{2,1,1},radius=1.22474}");

    BankStream* stream = BankStream::Create(Bank::Create(0), true);
    // Just min and max are stored, as six floats of four bytes, so the size is 24 and offset 12
    // holds max.x.
    box.Write(stream);
    EXPECT_EQ(stream->GetSize(), 24);
    stream->Seek(12);
    EXPECT_EQ(stream->ReadFloat(), 2.0f);
    // Writing and reading share one position, so the stream must be rewound before the box is read
    // back.
    stream->Seek(0);
    AABB back;
    back.Read(stream);
    EXPECT_TRUE(back == box);
    // Read derives the centre, size and radius.
    EXPECT_EQ(back.center, Vec3(1, 0.5f, 0.5f));
    EXPECT_EQ(back.radius, box.radius);
    stream->Release();
}
