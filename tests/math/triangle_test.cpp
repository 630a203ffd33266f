/*
 * Exercises Triangle: Update, vertex access, Split against a plane, and IntersectsLineRadius,
 * which moves a sphere, or a point at radius 0, along a segment. Update fills the plane and box
 * from the vertices, and the intersection tests need that plane, so it has to run first. Expected
 * crossing points for Split are worked out here by linear interpolation. Swept contacts are
 * checked against hand-computed heights, then against a separate distance function sampled along
 * random paths.
 */
#include "MathTesting.h"

#include "foundation/math/Math.h"
#include "foundation/math/Triangle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <sstream>
#include <string>

using namespace Quorvane;
using Quorvane::Testing::Near;

namespace
{
    const Plane Ground(0, 0, 1, 0); // z = 0, front is +z

    // Vertices above (1), on (0) or below (-1) the ground, at distinct
    // heights so that the crossing points differ.
    Triangle Signed(int s0, int s1, int s2)
    {
        // Heights are 1, 2 and 3 times the sign, so Signed(-1, -1, 1) is crossed at 1/4 of v0-v2
        // and 2/5 of v1-v2. Update is not called, so Split has to work from the vertices.
        return Triangle(Vec3(0, 0, 1.0f * s0), Vec3(4, 0, 2.0f * s1), Vec3(0, 4, 3.0f * s2));
    }

    Vec3 CrossingOf(const Triangle& t, int from, int to)
    {
        const Vec3& a = t.vertices[from];
        const Vec3& b = t.vertices[to];
        // From z = -1 to z = 3 the factor is -1 / -4 = 0.25. Both ends at the same height would
        // divide by zero and give no finite point.
        return a + (b - a) * (a.z / (a.z - b.z));
    }

    // "v0 v2 X" -> the three points.
    bool SameVertices(const Triangle& piece, const std::string& names, const std::map<std::string, Vec3>& points,
                      std::string& message)
    {
        std::istringstream in(names);
        for (int n = 0; n < 3; ++n)
        {
            // The nth name is compared with the nth vertex, so order counts. points.at throws for
            // a name the map lacks, so a list needs three known names.
            std::string name;
            in >> name;
            if (!Near(piece.vertices[n], points.at(name), 1e-5f))
            {
                message = "vertex " + std::to_string(n) + " is (" + piece.vertices[n].ToString() + "), expected " + name;
                return false;
            }
        }
        return true;
    }

    // Distance from p to the (filled) triangle.
    float DistanceToTriangle(const Triangle& t, const Vec3& p)
    {
        const Vec3 &a = t.vertices[0], &b = t.vertices[1], &c = t.vertices[2];
        // A triangle without area would make n zero; all inside tests would then pass with h = 0,
        // so the triangle must have a real normal.
        const Vec3 n = (b - a).Cross(c - a).Normalize();
        const float h = (p - a).Dot(n);
        // q is p projected onto the plane. If it lies on the inner side of all three edges the
        // distance is the height, otherwise the shortest distance to an edge.
        const Vec3 q = p - n * h;
        auto inside = [&](const Vec3& e0, const Vec3& e1) { return (e1 - e0).Cross(q - e0).Dot(n) >= 0; };
        if (inside(a, b) && inside(b, c) && inside(c, a)) return std::fabs(h);
        auto edge = [&](const Vec3& e0, const Vec3& e1) {
            const Vec3 e = e1 - e0;
            // Clamping keeps the nearest point on the edge; past an end, the distance is to the
            // vertex.
            const float s = Math::Clamp((p - e0).Dot(e) / e.Dot(e), 0, 1);
            return p.DistanceToPoint(e0 + e * s);
        };
        return std::min(edge(a, b), std::min(edge(b, c), edge(c, a)));
    }

    Triangle Unit()
    {
        // Faces +z, and is updated here so that the intersection tests have a plane to use.
        Triangle t(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0));
        t.Update();
        return t;
    }
}

TEST(Triangles, UpdateAndAccess)
{
    Triangle t(Vec3(0, 0, 2), Vec3(3, -1, 2), Vec3(1, 4, 2));
    // Not updated yet: zero plane, default box.
    EXPECT_EQ(t.plane, Plane(0, 0, 0, 0));
    EXPECT_EQ(t.box.radius, 0.0f);
    EXPECT_EQ(t.box.max, Vec3(0, 0, 0));
    // Correct even before Update, so it comes from the vertices and not from the zero plane: (3,
    // -1, 0) x (1, 4, 0) = (0, 0, 13), normalized.
    EXPECT_EQ(t.GetNormal(), Vec3(0, 0, 1));

    t.Update();
    EXPECT_EQ(t.plane, Plane(0, 0, 1, -2));
    EXPECT_EQ(t.box.min, Vec3(0, -1, 2));
    EXPECT_EQ(t.box.max, Vec3(3, 4, 2));
    EXPECT_EQ(t.box.center, Vec3(1.5f, 1.5f, 2));

    // Indices outside 0..2 fall back to vertex 0, whose x is 0.
    const std::pair<int, float> indices[] = {{0, 0}, {1, 3}, {2, 1}, {5, 0}, {-1, 0}};
    for (auto [index, x] : indices) EXPECT_EQ(t.GetVertex(index).x, x) << index;
    t.GetVertex(2) = Vec3(0, 0, 0);
    EXPECT_EQ(t.vertices[2], Vec3(0, 0, 0));

    Triangle copy = t;
    EXPECT_EQ(copy.plane, t.plane);
    EXPECT_TRUE(copy.box == t.box);
    EXPECT_EQ(copy.GetClassName(), "Object");
}

TEST(Triangles, SplitEverySignCombination)
{
    struct Row
    {
        int s0, s1, s2;
        // 2 and -2 mean the whole triangle is in front or behind, with no piece written. 1 and -1
        // mean three pieces, the sign naming the side that gets two. 0 means two pieces, cut
        // through a vertex on the plane.
        int result;
        // For 1 and -1 the pieces behind come first: signs -1,-1,1 put a and b behind and c in
        // front. For 0 the order follows the vertex index and not the side, so a is in front for
        // 1,-1,0 but behind for -1,1,0.
        const char* a;
        const char* b;
        const char* c;
    };
    // X and Y as "from>to" edges are listed after the pieces.
    struct Crossings
    {
        int xfrom, xto, yfrom, yto;
    };
    const std::pair<Row, Crossings> rows[] = {
        // Wholly on one side, touching, or in the plane.
        {{0, 0, 0, 2, "", "", ""}, {}},
        {{1, 1, 1, 2, "", "", ""}, {}},
        {{-1, -1, -1, -2, "", "", ""}, {}},
        {{0, 1, 1, 2, "", "", ""}, {}},
        {{1, 0, 1, 2, "", "", ""}, {}},
        {{1, 1, 0, 2, "", "", ""}, {}},
        {{0, -1, -1, -2, "", "", ""}, {}},
        {{-1, 0, -1, -2, "", "", ""}, {}},
        {{-1, -1, 0, -2, "", "", ""}, {}},
        {{0, 0, 1, 2, "", "", ""}, {}},
        {{0, 1, 0, 2, "", "", ""}, {}},
        {{1, 0, 0, 2, "", "", ""}, {}},
        {{0, 0, -1, -2, "", "", ""}, {}},
        {{0, -1, 0, -2, "", "", ""}, {}},
        {{-1, 0, 0, -2, "", "", ""}, {}},
        // No vertex on the plane.
        {{-1, -1, 1, -1, "v0 v1 X", "v1 X Y", "X v2 Y"}, {0, 2, 1, 2}},
        {{1, 1, -1, 1, "X v2 Y", "v0 v1 X", "v1 X Y"}, {0, 2, 1, 2}},
        {{-1, 1, -1, -1, "v0 v2 X", "v2 X Y", "X v1 Y"}, {0, 1, 2, 1}},
        {{1, -1, 1, 1, "Y v1 X", "v2 v0 Y", "v0 X Y"}, {0, 1, 2, 1}},
        {{1, -1, -1, -1, "X v2 Y", "v1 v2 Y", "v0 X Y"}, {0, 2, 0, 1}},
        {{-1, 1, 1, 1, "v0 X Y", "v1 v2 Y", "X v2 Y"}, {0, 2, 0, 1}},
        // One vertex on the plane, the others on either side.
        {{1, -1, 0, 0, "v0 v2 X", "v1 v2 X", ""}, {0, 1, 0, 0}},
        {{-1, 1, 0, 0, "v0 v2 X", "v1 v2 X", ""}, {0, 1, 0, 0}},
        {{1, 0, -1, 0, "v0 v1 X", "v2 v1 X", ""}, {0, 2, 0, 0}},
        {{-1, 0, 1, 0, "v0 v1 X", "v2 v1 X", ""}, {0, 2, 0, 0}},
        {{0, 1, -1, 0, "v1 v0 X", "v2 v0 X", ""}, {1, 2, 1, 2}},
        {{0, -1, 1, 0, "v1 v0 X", "v2 v0 X", ""}, {1, 2, 1, 2}},
    };
    // 3 x 3 x 3: below, on or above for each of three vertices.
    ASSERT_EQ(std::size(rows), 27u);

    // Outputs start with this value, so a piece that Split must leave alone can be recognized
    // afterwards.
    const Triangle sentinel(Vec3(9, 9, 9), Vec3(9, 9, 9), Vec3(9, 9, 9));
    for (const auto& [row, crossing] : rows)
    {
        const std::string label = std::to_string(row.s0) + "," + std::to_string(row.s1) + "," + std::to_string(row.s2);
        Triangle t = Signed(row.s0, row.s1, row.s2);
        Triangle a = sentinel, b = sentinel, c = sentinel;
        EXPECT_EQ(t.Split(Ground, a, b, c, 0.001f), row.result) << label;

        std::map<std::string, Vec3> points = {
            {"v0", t.vertices[0]}, {"v1", t.vertices[1]}, {"v2", t.vertices[2]}, {"S", Vec3(9, 9, 9)}};
        // Rows without pieces have no edge to interpolate. In the rows that give Y as 0 to 0, Y is
        // not finite, but no piece there names it.
        if (*row.a)
        {
            points["X"] = CrossingOf(t, crossing.xfrom, crossing.xto);
            points["Y"] = CrossingOf(t, crossing.yfrom, crossing.yto);
            EXPECT_NEAR(points["X"].z, 0.0f, 1e-6f);
        }
        const Triangle* pieces[3] = {&a, &b, &c};
        const char* names[3] = {row.a, row.b, row.c};
        for (int n = 0; n < 3; ++n)
        {
            std::string message;
            EXPECT_TRUE(SameVertices(*pieces[n], *names[n] ? names[n] : "S S S", points, message))
                << label << " piece " << "abc"[n] << ": " << message;
        }
    }
}

TEST(Triangles, SplitEpsilonAndAliasing)
{
    // 0.0005 is on the plane with epsilon 0.001; 0.001 counts by its sign.
    Triangle near(Vec3(0, 0, 0.0005f), Vec3(1, 0, -1), Vec3(0, 1, -1));
    Triangle a, b, c;
    EXPECT_EQ(near.Split(Ground, a, b, c, 0.001f), -2);
    Triangle edge(Vec3(0, 0, 0.001f), Vec3(1, 0, -1), Vec3(0, 1, -1));
    // The comparison with epsilon is strict, so exactly 0.001 is in front and v0 is cut off alone.
    EXPECT_EQ(edge.Split(Ground, a, b, c, 0.001f), -1);
    EXPECT_EQ(c.vertices[0], Vec3(0, 0, 0.001f)); // c = (v0, X, Y)
    EXPECT_NEAR(c.vertices[1].z, 0.0f, 1e-6f);

    // The triangle itself may receive a piece.
    Triangle t = Signed(-1, -1, 1);
    const Triangle original = t;
    // Output c is t itself and receives (X, v2, Y), so its vertex 1 ends up as the old v2. The
    // expected values have to come from the saved copy.
    EXPECT_EQ(t.Split(Ground, a, b, t, 0.001f), -1);
    EXPECT_TRUE(Near(t.vertices[1], original.vertices[2], 0));
    EXPECT_TRUE(Near(a.vertices[0], original.vertices[0], 0));

    // A nearly flat triangle cut with a tiny epsilon still gets its crossing.
    Triangle flat(Vec3(0, 0, -1e-6f), Vec3(1, 0, -1e-6f), Vec3(0, 1, 2e-6f));
    // v0 and v2 are only 3e-6 apart in height, yet X must lie a third of the way, near y = 0.333.
    // Treating so small a divisor as zero would lose it.
    EXPECT_EQ(flat.Split(Ground, a, b, c, 0.0f), -1);
    EXPECT_NEAR(c.vertices[0].z, 0.0f, 1e-6f);
    EXPECT_TRUE(std::isfinite(c.vertices[0].y));
}

TEST(Triangles, SegmentIntersection)
{
    const Triangle t = Unit();
    struct Case
    {
        Vec3 p0, p1;
        // Only a crossing from front to back hits. Ends and edges count: stopping at z = 0 is a
        // hit, and so is (0.5, 0.5), where u + v is exactly 1.
        bool hit;
        Vec3 point;
    };
    const Case cases[] = {
        {Vec3(0.2f, 0.2f, 1), Vec3(0.2f, 0.2f, -1), true, Vec3(0.2f, 0.2f, 0)},
        {Vec3(0.2f, 0.2f, -1), Vec3(0.2f, 0.2f, 1), false, Vec3()},  // from behind
        {Vec3(0.8f, 0.8f, 1), Vec3(0.8f, 0.8f, -1), false, Vec3()},  // u + v > 1
        {Vec3(-0.1f, 0.2f, 1), Vec3(-0.1f, 0.2f, -1), false, Vec3()},
        {Vec3(0.2f, 0.2f, 0), Vec3(0.6f, 0.2f, 0), false, Vec3()},   // in the plane
        {Vec3(0.2f, 0.2f, 1), Vec3(0.6f, 0.2f, 1), false, Vec3()},   // parallel
        {Vec3(0.2f, 0.2f, 1), Vec3(0.2f, 0.2f, 0.5f), false, Vec3()}, // stops short
        {Vec3(0.2f, 0.2f, 1), Vec3(0.2f, 0.2f, 0), true, Vec3(0.2f, 0.2f, 0)},
        {Vec3(0.5f, 0, 1), Vec3(0.5f, 0, -1), true, Vec3(0.5f, 0, 0)}, // on an edge
        {Vec3(0, 0, 1), Vec3(1, 1, -1), true, Vec3(0.5f, 0.5f, 0)},    // slanted, through the far edge
    };
    Triangle u = t;
    for (const Case& c : cases)
    {
        // A miss must leave the output untouched, so it starts at a point that no case produces.
        Vec3 result(7, 7, 7);
        EXPECT_EQ(u.IntersectsLineRadius(c.p0, c.p1, result, 0), c.hit) << c.p0.ToString() << " -> " << c.p1.ToString();
        EXPECT_TRUE(Near(result, c.hit ? c.point : Vec3(7, 7, 7), 1e-6f)) << c.p0.ToString();
    }
    // Without Update the plane is zero and nothing is hit.
    Triangle raw(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0));
    Vec3 result;
    EXPECT_FALSE(raw.IntersectsLineRadius(Vec3(0.2f, 0.2f, 1), Vec3(0.2f, 0.2f, -1), result, 0));
    EXPECT_FALSE(raw.IntersectsLineRadius(Vec3(0.2f, 0.2f, 1), Vec3(0.2f, 0.2f, -1), result, 0.5f));
}

TEST(Triangles, SweptSphereTouchesFaceEdgesAndVertices)
{
    Triangle t = Unit();
    const float r = 0.5f;
    struct Case
    {
        const char* what;
        float x, y;
        bool hit;
        // This is sqrt(r * r - d * d), with d the horizontal distance to the triangle. d = 0.3
        // gives 0.4. At (0.8, 0.8) d * d is 0.6 * 0.6 / 2 = 0.18, and 0.3 off a corner in both x
        // and y gives 0.18 too.
        float height; // of the centre at the first contact
    };
    const Case cases[] = {
        {"face", 0.2f, 0.2f, true, 0.5f},
        {"first edge only", 0.5f, -0.3f, true, 0.4f},
        {"second edge only", 0.8f, 0.8f, true, std::sqrt(0.25f - 0.18f)},
        {"third edge only", -0.3f, 0.5f, true, 0.4f},
        {"vertex v0 only", -0.3f, -0.3f, true, std::sqrt(0.25f - 0.18f)},
        {"vertex v1 only", 1.3f, -0.3f, true, std::sqrt(0.25f - 0.18f)},
        {"vertex v2 only", -0.3f, 1.3f, true, std::sqrt(0.25f - 0.18f)},
        {"beside the third edge", -0.6f, 0.5f, false, 0},
        {"beyond the second edge", 1.2f, 1.2f, false, 0},
    };
    for (const Case& c : cases)
    {
        Vec3 result(7, 7, 7);
        EXPECT_EQ(t.IntersectsLineRadius(Vec3(c.x, c.y, 2), Vec3(c.x, c.y, -2), result, r), c.hit) << c.what;
        if (c.hit)
            EXPECT_TRUE(Near(result, Vec3(c.x, c.y, c.height), 1e-5f)) << c.what;
        else
            EXPECT_EQ(result, Vec3(7, 7, 7)) << c.what;
    }

    Vec3 result;
    // From behind, and stopping before the contact.
    EXPECT_FALSE(t.IntersectsLineRadius(Vec3(0.2f, 0.2f, -2), Vec3(0.2f, 0.2f, 2), result, r));
    // Contact is at sqrt(0.07), about 0.265, so ending at 0.3 falls short and ending at 0.2 does
    // not.
    EXPECT_FALSE(t.IntersectsLineRadius(Vec3(0.8f, 0.8f, 2), Vec3(0.8f, 0.8f, 0.3f), result, r));
    EXPECT_TRUE(t.IntersectsLineRadius(Vec3(0.8f, 0.8f, 2), Vec3(0.8f, 0.8f, 0.2f), result, r));

    // A slanted approach to the hypotenuse: the contact is where the sphere
    // first comes within its radius, and no sooner.
    const Vec3 p0(2, 2, 1.5f), p1(0.5f, 0.5f, -0.5f);
    ASSERT_TRUE(t.IntersectsLineRadius(p0, p1, result, r));
    EXPECT_NEAR(DistanceToTriangle(t, result), r, 1e-4f);
    const Vec3 earlier = result + (p0 - p1).Normalize() * 0.01f;
    EXPECT_GT(DistanceToTriangle(t, earlier), r);
}

TEST(Triangles, SweptSphereAgreesWithSampling)
{
    // Random triangles and sweeps, checked against a fine walk along the path.
    std::mt19937 random(2024);
    // The seed is fixed, but C++ leaves the distribution's algorithm and the evaluation order of
    // constructor arguments open. Cases can differ between toolchains, so the totals at the end
    // need slack.
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    int hits = 0, misses = 0, rims = 0;
    for (int n = 0; n < 300; ++n)
    {
        Triangle t(Vec3(unit(random), unit(random), unit(random) * 0.3f), Vec3(unit(random), unit(random), unit(random) * 0.3f),
                   Vec3(unit(random), unit(random), unit(random) * 0.3f));
        t.Update();
        // unit gives -1..1, so r runs from 0.05 to 0.65.
        const float r = 0.05f + 0.3f * (unit(random) + 1.0f);
        const Vec3 normal = t.plane.GetNormal();
        if (normal.Length() < 0.5f) continue;
        // Start in front at least r away, end behind the moved plane.
        const Vec3 p0 = Vec3(unit(random), unit(random), unit(random)) * 1.5f + normal * (r + 0.5f + unit(random) * 0.4f);
        const Vec3 p1 = Vec3(unit(random), unit(random), unit(random)) * 1.5f - normal * (0.5f + unit(random) * 0.4f);
        // The random offsets can outweigh the shift along the normal, so the ends are checked
        // again: the path must really pass through the plane moved forward by r.
        if (t.plane.DistanceToPoint(p0) < r + 0.01f || t.plane.DistanceToPoint(p1) > r - 0.01f) continue;

        // Paths are shorter than 8 units, so a step is under 4e-4, well within the 2e-3 allowed
        // for the contact point.
        const int steps = 20000;
        int first = -1;
        float closest = 1e9f;
        for (int s = 0; s <= steps; ++s)
        {
            const float d = DistanceToTriangle(t, p0 + (p1 - p0) * (float(s) / steps));
            closest = std::min(closest, d);
            if (first < 0 && d <= r) first = s;
        }
        if (std::fabs(closest - r) < 2e-3f) continue; // a graze: too close to call
        Vec3 result(7, 7, 7);
        const bool hit = t.IntersectsLineRadius(p0, p1, result, r);
        ASSERT_EQ(hit, first >= 0) << "case " << n;
        if (hit)
        {
            ++hits;
            // Below the moved plane: the contact is with an edge or a vertex.
            if (t.plane.DistanceToPoint(result) < r - 1e-3f) ++rims;
            const Vec3 expected = p0 + (p1 - p0) * (float(first) / steps);
            EXPECT_LT(result.DistanceToPoint(expected), 2e-3f) << "case " << n;
        }
        else
        {
            ++misses;
        }
    }
    // Cases can be skipped above, so these totals prove that enough hits, edge or vertex contacts
    // and misses were compared.
    EXPECT_GT(hits, 50);
    EXPECT_GT(rims, 20);
    EXPECT_GT(misses, 20);
}
