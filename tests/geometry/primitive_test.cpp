// Surfaces of the box, cone, sphere and cylinder, on the headless graphics
// driver.

#include "GeometryTesting.h"

#include "geometry/Primitive.h"
#include "geometry/Surface.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Creates boxes, cones, cylinders and spheres and compares their counts, positions, normals,
    // winding, mapping and bounds with values worked out from the shape. Create functions hand
    // back a new surface or null, while Build functions fill a surface the caller already has and
    // report success. Creation needs a graphics driver, so one is made before each test and
    // deleted after it; Held gives up its surface at the end of the test body, before the driver
    // goes.
    class PrimitiveTest : public ::testing::Test
    {
    protected:
        HeadlessGraphicsDriver* driver = nullptr;

        void SetUp() override { driver = new HeadlessGraphicsDriver; }
        void TearDown() override { delete driver; }
    };

    // Holds a created surface for the length of a test.
    struct Held
    {
        Surface* surface;
        // Takes over the caller's reference and accepts null, since the result of a Create call is
        // stored first and asserted afterwards.
        explicit Held(Surface* s) : surface(s) {}
        // Runs as well when a failed ASSERT leaves the test early, so the surface does not outlive
        // the driver.
        ~Held()
        {
            if (surface) surface->Release();
        }
        // Hands out the pointer unchecked; use it only after the surface has been asserted to be
        // non-null.
        Surface* operator->() const { return surface; }
    };
}

TEST_F(PrimitiveTest, VertexAndTriangleCounts)
{
    struct Case
    {
        const char* name;
        std::function<Surface*()> create;
        int vertices;
        int triangles;
    };
    // The box has 6 faces of 4 vertices. A cone of n sides has 3(n + 1) vertices and 2n triangles,
    // a cylinder 4n and 4n - 2: for 16 sides 51 and 32, then 64 and 62. A sphere has 4n(n - 1)
    // triangles, and 8n² - 4n vertices for 3 and 16 segments; with two segments it has 16.
    const Case cases[] = {
        {"box", [] { return Primitive::CreateBox(); }, 24, 12},
        {"cone 3", [] { return Primitive::CreateCone(3); }, 12, 6},
        {"cone 16", [] { return Primitive::CreateCone(); }, 51, 32},
        {"cylinder 3", [] { return Primitive::CreateCylinder(3); }, 12, 10},
        {"cylinder 16", [] { return Primitive::CreateCylinder(); }, 64, 62},
        {"sphere 2", [] { return Primitive::CreateSphere(2); }, 16, 8},
        {"sphere 3", [] { return Primitive::CreateSphere(3); }, 60, 24},
        {"sphere 16", [] { return Primitive::CreateSphere(); }, 1984, 960},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Held s(c.create());
        ASSERT_NE(s.surface, nullptr);
        EXPECT_EQ(s->CountVertices(), c.vertices);
        EXPECT_EQ(s->CountTriangles(), c.triangles);
        EXPECT_EQ(s->GetMaterial(), nullptr);
        // The second texture set and the colours are optional arrays, and a primitive leaves both
        // unallocated.
        EXPECT_EQ(s->texcoords[1], nullptr);
        EXPECT_EQ(s->colors, nullptr);
        for (int v = 0; v < s->CountVertices(); ++v)
        {
            const Vec3 p = s->GetVertexPosition(v);
            // The default shapes fit a cube of side 1 around the origin; the small slack allows
            // for rounding in the sines and cosines.
            EXPECT_LE(std::fabs(p.x), 0.5f + 1e-6f);
            EXPECT_LE(std::fabs(p.y), 0.5f + 1e-6f);
            EXPECT_LE(std::fabs(p.z), 0.5f + 1e-6f);
        }
    }
}

// The smallest accepted counts are 3 sides or 2 segments. Refusal must cost nothing: Create leaves
// no live surface behind, and Build leaves the surface it was given as it was.
TEST_F(PrimitiveTest, CountsOutsideTheRangeGiveNothing)
{
    const int before = Surface::CountLiveSurfaces();
    EXPECT_EQ(Primitive::CreateCone(2), nullptr);
    EXPECT_EQ(Primitive::CreateCylinder(2), nullptr);
    EXPECT_EQ(Primitive::CreateSphere(1), nullptr);
    EXPECT_EQ(Primitive::CreateSphere(-4), nullptr);
    EXPECT_EQ(Surface::CountLiveSurfaces(), before);
    // One empty surface serves all the refused builds, which is why the live count at the end is
    // one above the starting value.
    Held s(Surface::Create());
    EXPECT_FALSE(Primitive::BuildCone(s.surface, 2));
    EXPECT_FALSE(Primitive::BuildCylinder(s.surface, 0));
    EXPECT_FALSE(Primitive::BuildSphere(s.surface, 1));
    EXPECT_FALSE(Primitive::BuildBox(nullptr, 1, 1, 1));

    // Above the largest counts the surface would pass MaxVertices (and soon
    // the int range): refused at once, like counts below the minimum.
    struct Case
    {
        const char* name;
        std::function<bool(int)> allows;
        std::function<Surface*(int)> create;
        std::function<bool(Surface*, int)> build;
        int largest;
        // Worked out in 64 bits, because the counts just past the limits and beyond should be
        // judged by their true size and not by a wrapped one.
        std::function<long long(long long)> vertices;
    };
    const Case cases[] = {
        {"cone", Primitive::AllowsCone, Primitive::CreateCone, Primitive::BuildCone, Primitive::MaxConeSides,
         [](long long n) { return 3 * (n + 1); }},
        {"cylinder", Primitive::AllowsCylinder, Primitive::CreateCylinder, Primitive::BuildCylinder,
         Primitive::MaxCylinderSides, [](long long n) { return 4 * n; }},
        {"sphere", Primitive::AllowsSphere, Primitive::CreateSphere, Primitive::BuildSphere,
         Primitive::MaxSphereSegments, [](long long n) { return 8 * n * n - 4 * n; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.allows(c.largest));
        EXPECT_LE(c.vertices(c.largest), Primitive::MaxVertices);
        // Together with the line before, this pins the limit from both sides: the largest count
        // fits and one more does not, so a limit set too low fails as well.
        EXPECT_GT(c.vertices(c.largest + 1LL), Primitive::MaxVertices);
        // INT_MAX would overflow an int as soon as it were multiplied by 4, and INT_MIN is
        // negative, so the count has to be judged before any size is computed from it.
        for (int count : {c.largest + 1, INT_MAX, INT_MIN})
        {
            SCOPED_TRACE(count);
            EXPECT_FALSE(c.allows(count));
            EXPECT_EQ(c.create(count), nullptr);
            EXPECT_FALSE(c.build(s.surface, count));
        }
    }
    // After all the refusals the shared surface has neither vertices nor an index array, so no
    // build began its work before checking.
    EXPECT_EQ(s->CountVertices(), 0);
    EXPECT_EQ(s->indices, nullptr);
    EXPECT_EQ(Surface::CountLiveSurfaces(), before + 1);
}

TEST_F(PrimitiveTest, WithoutADriverNothingIsMade)
{
    GraphicsDriver::Creator creator = GraphicsDriver::GetCreator();
    // The creator is cleared together with the current driver, so neither is there to serve the
    // calls below.
    GraphicsDriver::SetCreator(nullptr);
    GraphicsDriver::SetCurrent(nullptr);
    EXPECT_EQ(Primitive::CreateBox(), nullptr);
    EXPECT_EQ(Primitive::CreateSphere(), nullptr);
    // Both are put back, since they are shared by the whole program and the tests that follow
    // depend on them.
    GraphicsDriver::SetCurrent(driver);
    GraphicsDriver::SetCreator(creator);
}

TEST_F(PrimitiveTest, BoxFacesAreOutwardWithTheirNormalsAndMapping)
{
    Held s(Primitive::CreateBox(2, 4, 6));
    ASSERT_NE(s.surface, nullptr);
    // The sizes are full lengths, so 2, 4 and 6 give halves of 1, 2 and 3. The tolerance is zero
    // because halving these numbers is exact.
    ExpectVec3(s->GetAABB().min, -1, -2, -3, 0.0f);
    ExpectVec3(s->GetAABB().max, 1, 2, 3, 0.0f);
    // The mapping repeats with every four vertices. Vertex 5, for instance, is corner 5 % 4 = 1 of
    // its face and reads (0, 0).
    const float corners[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
    for (int v = 0; v < 24; ++v)
    {
        const Vec3 p = s->GetVertexPosition(v);
        EXPECT_EQ(std::fabs(p.x), 1.0f);
        EXPECT_EQ(std::fabs(p.y), 2.0f);
        EXPECT_EQ(std::fabs(p.z), 3.0f);
        EXPECT_EQ(s->GetVertexTexCoords(v).x, corners[v % 4][0]);
        EXPECT_EQ(s->GetVertexTexCoords(v).y, corners[v % 4][1]);
        // The vertex lies on the face its normal points out of.
        const Vec3 n = s->GetVertexNormal(v);
        EXPECT_FLOAT_EQ(n.Length(), 1.0f);
        // The box is centred on the origin, so a positive product means that the normal points
        // away from the middle.
        EXPECT_GT(p.Dot(n), 0.0f);
    }
    // Every triangle is wound so that its plane faces out along the normal
    // of its corners, and uses the four corners of one face.
    for (int t = 0; t < 12; ++t)
    {
        const Vec3 face = s->GetTriangleNormal(t);
        for (int k = 0; k < 3; ++k)
        {
            const int v = s->GetTriangleVertex(t, k);
            // Four vertices and two triangles belong to each face. Triangle 5 is on face 2 and may
            // use only vertices 8 to 11.
            EXPECT_EQ(v / 4, t / 2);
            ExpectVec3(s->GetVertexNormal(v), face.x, face.y, face.z);
        }
    }
    // Back face (0, 1, 2), (0, 2, 3); front face reversed.
    EXPECT_EQ(s->GetTriangleVertex(0, 0), 0);
    EXPECT_EQ(s->GetTriangleVertex(1, 2), 3);
    // Triangles 2 and 3 belong to the second face, vertices 4 to 7, and start from its high end,
    // which turns their winding round.
    EXPECT_EQ(s->GetTriangleVertex(2, 0), 6);
    EXPECT_EQ(s->GetTriangleVertex(3, 0), 7);
    // Tangents follow the texture mapping.
    ASSERT_NE(s->tangents, nullptr);
    // On this face u grows along +x. The second coordinate falls from 1 at vertex 0 to 0 at vertex
    // 1 while y rises, so the binormal points down.
    ExpectVec3(s->GetVertexTangent(0), 1, 0, 0);
    ExpectVec3(s->GetVertexBinormal(0), 0, -1, 0);

    Held unit(Primitive::CreateBox());
    ExpectVec3(unit->GetAABB().min, -0.5f, -0.5f, -0.5f, 0.0f);
    ExpectVec3(unit->GetAABB().max, 0.5f, 0.5f, 0.5f, 0.0f);
    ExpectVec3(unit->GetVertexPosition(5), -0.5f, 0.5f, 0.5f, 0.0f);
}

TEST_F(PrimitiveTest, ConeApexRimAndBaseFan)
{
    Held s(Primitive::CreateCone(4));
    ASSERT_NE(s.surface, nullptr);
    // Four sides take five steps. The last lies at 360 degrees and repeats the place of the first,
    // giving 3 * 5 = 15 vertices.
    for (int i = 0; i <= 4; ++i)
    {
        const float a = 90.0f * i * 3.14159265f / 180.0f;
        // The side normal leans up at 45 degrees, since radius and height work out to equal parts.
        // The apex is stored once per step because each copy needs the normal of its own
        // direction.
        const Vec3 m = Vec3(std::cos(a), 1, std::sin(a)).Normalize();
        ExpectVec3(s->GetVertexPosition(3 * i), 0, 0.5f, 0);
        ExpectVec3(s->GetVertexNormal(3 * i), m.x, m.y, m.z);
        ExpectVec3(s->GetVertexPosition(3 * i + 1), 0.5f * std::cos(a), -0.5f, 0.5f * std::sin(a));
        ExpectVec3(s->GetVertexNormal(3 * i + 1), m.x, m.y, m.z);
        // The base has its own copy of the rim point: the place is the same, but the normal is
        // straight down, so the edge stays sharp.
        ExpectVec3(s->GetVertexPosition(3 * i + 2), 0.5f * std::cos(a), -0.5f, 0.5f * std::sin(a));
        ExpectVec3(s->GetVertexNormal(3 * i + 2), 0, -1, 0, 0.0f);
    }
    // Side then base per step; the first base triangle repeats vertex 2.
    const int expected[4][3] = {{3, 4, 1}, {5, 2, 2}, {6, 7, 4}, {8, 2, 5}};
    // Side triangles join the apex and rim of the new step to the rim of the one before. Base
    // triangles fan out from vertex 2, so step one gives (5, 2, 2), which has no area, and step
    // two gives (8, 2, 5).
    for (int t = 0; t < 4; ++t)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(s->GetTriangleVertex(t, k), expected[t][k]);
    ExpectVec3(s->GetAABB().min, -0.5f, -0.5f, -0.5f);
    ExpectVec3(s->GetAABB().max, 0.5f, 0.5f, 0.5f);
    EXPECT_FALSE(s->aabbstale);
}

// The vertices lie in three blocks: the bottom ring from 0, the top ring from n, and from 2n on
// the side, as pairs of an upper and a lower point.
TEST_F(PrimitiveTest, CylinderCapsAndSideStrip)
{
    const int n = 16;
    Held s(Primitive::CreateCylinder(n));
    ASSERT_NE(s.surface, nullptr);
    for (int v = 0; v < n; ++v)
    {
        ExpectVec3(s->GetVertexNormal(v), 0, -1, 0, 0.0f);
        EXPECT_EQ(s->GetVertexPosition(v).y, -0.5f);
        ExpectVec3(s->GetVertexNormal(n + v), 0, 1, 0, 0.0f);
        EXPECT_EQ(s->GetVertexPosition(n + v).y, 0.5f);
    }
    for (int v = 2 * n; v < 4 * n; ++v)
    {
        const Vec3 p = s->GetVertexPosition(v);
        const Vec3 normal = s->GetVertexNormal(v);
        // A side normal is the vertex's own x and z with y at 0, so its length is the radius, 0.5,
        // and not 1.
        EXPECT_NEAR(normal.Length(), 0.5f, 1e-6f);
        ExpectVec3(normal, p.x, 0, p.z);
        EXPECT_EQ(p.y, (v % 2 == 0) ? 0.5f : -0.5f);
    }
    // The strip closes back onto its first pair.
    const int last = s->CountTriangles() - 1;
    // With 16 sides the last triangle is (32, 63, 62): the final pair joined to the first upper
    // point, with no repeated pair at the seam.
    EXPECT_EQ(s->GetTriangleVertex(last, 0), 2 * n);
    EXPECT_EQ(s->GetTriangleVertex(last, 1), 4 * n - 1);
    EXPECT_EQ(s->GetTriangleVertex(last, 2), 4 * n - 2);
    // Caps face out: the bottom's triangles down, the top's up (the first
    // triangle of each cap repeats its first vertex).
    ExpectVec3(s->GetTriangleNormal(0), 0, 0, 0);
    ExpectVec3(s->GetTriangleNormal(1), 0, -1, 0);
    // Each cap has n - 1 triangles, so the top starts at 15 with its empty one, and triangle 16 is
    // the first there with a direction.
    ExpectVec3(s->GetTriangleNormal(n), 0, 1, 0);
}

TEST_F(PrimitiveTest, SphereNormalsPointOutAndTheBoxIsTheUnitCube)
{
    // Two segments is the smallest count and has a layout of its own, 3 is the next one up, and 16
    // is the default.
    for (int n : {2, 3, 16})
    {
        SCOPED_TRACE(n);
        Held s(Primitive::CreateSphere(n));
        ASSERT_NE(s.surface, nullptr);
        for (int v = 0; v < s->CountVertices(); ++v)
        {
            const Vec3 p = s->GetVertexPosition(v);
            EXPECT_NEAR(p.Length(), 0.5f, 1e-5f);
            const Vec3 normal = s->GetVertexNormal(v);
            ExpectVec3(normal, p.x * 2, p.y * 2, p.z * 2);
            const Vec2 uv = s->GetVertexTexCoords(v);
            EXPECT_GE(uv.x, -1e-6f);
            EXPECT_LE(uv.x, 1.0f);
            // v is the polar angle from the top pole over 180 degrees.
            const float polar = std::acos(std::fmax(-1.0f, std::fmin(1.0f, 2.0f * p.y))) / 3.14159265f;
            // The clamp keeps rounding from pushing the cosine outside -1 to 1, where acos gives
            // no number. A point at y = 0 has an angle of 90 degrees and so a coordinate of 0.5.
            EXPECT_NEAR(uv.y, polar, 1e-4f);
        }
        // Triangles face outward.
        for (int t = 0; t < s->CountTriangles(); ++t)
        {
            const Vec3 centre = (s->GetVertexPosition(s->GetTriangleVertex(t, 0)) +
                                 s->GetVertexPosition(s->GetTriangleVertex(t, 1)) +
                                 s->GetVertexPosition(s->GetTriangleVertex(t, 2))) /
                                3.0f;
            // The sphere is centred on the origin, so the middle of a triangle also gives the
            // outward direction. A triangle without area has no such normal and would fail here
            // too.
            EXPECT_GT(s->GetTriangleNormal(t).Dot(centre), 0.0f) << t;
        }
        // No tolerance is allowed: the bounds must be exactly the unit cube for all three counts,
        // even though the vertices may be off by rounding.
        ExpectVec3(s->GetAABB().min, -0.5f, -0.5f, -0.5f, 0.0f);
        ExpectVec3(s->GetAABB().max, 0.5f, 0.5f, 0.5f, 0.0f);
        ExpectVec3(s->GetAABB().size, 1, 1, 1, 0.0f);
    }
    // The two-segment sphere: top pole, bottom pole, then equator points.
    Held two(Primitive::CreateSphere(2));
    ExpectVec3(two->GetVertexPosition(0), 0, 0.5f, 0, 0.0f);
    ExpectVec3(two->GetVertexPosition(1), 0, -0.5f, 0, 0.0f);
    EXPECT_NEAR(two->GetVertexPosition(2).y, 0.0f, 1e-6f);
    // The value 0.875 is halfway between 0.75 and 1, so this pole vertex takes the middle of a
    // quarter turn instead of one of its ends.
    EXPECT_FLOAT_EQ(two->GetVertexTexCoords(0).x, 0.875f);
}
