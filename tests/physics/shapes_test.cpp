// Collision shapes on Bullet: primitives and their placement, debug
// surfaces, bounds, hulls, triangle meshes, picks, sweeps, triangle queries
// and convex decomposition.

#include "foundation/math/Mat4.h"
#include "foundation/math/Math.h"
#include "geometry/Model.h"
#include "geometry/Surface.h"
#include "physics/PhysicsTesting.h"
#include "physics/SolidMeshes.h"
#include "physics/bullet/BulletMath.h"
#include "support/CaptureOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Common ground for the tests on single shapes: MakeSurface and AddBox turn point lists into
    // surfaces and closed boxes, and ExpectOutward checks the debug triangles a shape ends up
    // with. Shapes and surfaces come back with a reference that the test releases itself.
    class ShapeTest : public PhysicsTest
    {
    protected:
        // A triangle surface of the positions and corner triples given.
        Surface* MakeSurface(const std::vector<Vec3>& points, const std::vector<int>& triangles = {})
        {
            Surface* surface = Surface::Create();
            for (const Vec3& p : points) surface->AddVertex(p);
            // Comparing n + 2 with the size stops before an incomplete last triple and does
            // nothing for an empty list, where subtracting from the unsigned size would wrap.
            for (size_t n = 0; n + 2 < triangles.size(); n += 3)
                surface->AddTriangle(triangles[n], triangles[n + 1], triangles[n + 2]);
            return surface;
        }

        // A closed box mesh from lo to hi, wound outward.
        void AddBox(std::vector<Vec3>& points, std::vector<int>& triangles, Vec3 lo, Vec3 hi)
        {
            // Taken before the new corners go in, so a second box in the same lists refers to its
            // own eight points: its indices start at 8.
            int base = static_cast<int>(points.size());
            // The bits of c choose the side on x, y and z: c = 5, binary 101, gives (hi.x, lo.y,
            // hi.z). The face table below relies on this numbering.
            for (int c = 0; c < 8; ++c) points.emplace_back(c & 1 ? hi.x : lo.x, c & 2 ? hi.y : lo.y, c & 4 ? hi.z : lo.z);
            // Two triangles a side, in the order -z, +z, -y, +y, -x, +x. The first, 0 2 1, runs
            // along y and then x, and y cross x is -z, which points out of the box.
            const int faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                      {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
            for (const auto& f : faces)
                for (int c : f) triangles.push_back(base + c);
        }

        // Every debug triangle's stored normal agrees with its winding and
        // points away from the given centre.
        void ExpectOutward(Shape* shape, const Vec3& centre)
        {
            Surface* s = shape->GetSurface();
            ASSERT_NE(s, nullptr);
            for (int t = 0; t < s->CountTriangles(); ++t)
            {
                Vec3 a = s->GetVertexPosition(s->GetTriangleVertex(t, 0));
                Vec3 b = s->GetVertexPosition(s->GetTriangleVertex(t, 1));
                Vec3 c = s->GetVertexPosition(s->GetTriangleVertex(t, 2));
                Vec3 winding = (b - a).Cross(c - a).Normalize();
                // One corner's normal is compared with the flat normal of the triangle, so round
                // shapes pass only if their debug triangles are flat shaded too.
                Vec3 stored = s->GetVertexNormal(s->GetTriangleVertex(t, 0));
                EXPECT_TRUE(Near(winding, stored, 1e-4f)) << t;
                // Measures from the centre to the middle of the triangle. That tells outside from
                // inside for a convex shape with the centre inside it; a concave one could fail
                // with correct winding.
                EXPECT_GT(winding.Dot((a + b + c) / 3.0f - centre), 0.0f) << t;
            }
        }
    };

    // The engine keeps its axes in the rows i, j and k with the translation in t, while Bullet
    // multiplies a column vector by its basis. The test holds both to the same mapped points, then
    // checks the way back.
    TEST(BulletMath, EngineRowsAreBulletBasisColumns)
    {
        Mat4 m;
        m.SetRotation(30.0f, -45.0f, 60.0f);
        m.t = Vec4(1, -2, 3, 1);
        btTransform t = ToBullet(m);
        // The unit vectors test one row each, together with the translation; the last point mixes
        // all three, so a swapped or transposed axis shows up.
        const Vec3 points[] = {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1), Vec3(0.5f, -2, 7)};
        for (const Vec3& p : points)
        {
            Vec3 engine = Vec3(m.i.x, m.i.y, m.i.z) * p.x + Vec3(m.j.x, m.j.y, m.j.z) * p.y +
                          Vec3(m.k.x, m.k.y, m.k.z) * p.z + Vec3(m.t.x, m.t.y, m.t.z);
            EXPECT_TRUE(Near(FromBullet(t(ToBullet(p))), engine, 1e-5f));
        }
        Mat4 back = FromBullet(t);
        const Vec4* rows[4][2] = {{&m.i, &back.i}, {&m.j, &back.j}, {&m.k, &back.k}, {&m.t, &back.t}};
        for (const auto& row : rows)
            EXPECT_TRUE(Near(*row[0], *row[1], 1e-6f));
    }

    TEST_F(ShapeTest, PrimitiveBounds)
    {
        struct Row
        {
            const char* what;
            Shape* shape;
            Vec3 min, max;
        };
        // Several rows give sizes a primitive doesn't use: the sphere's 9 9 and the round shapes'
        // 7 leave the bounds alone, as the first size is the diameter. Position is the middle of
        // the shape, the cone's too: height 4 around y 1 gives -1 to 3. Turning the box 2 4 6 by
        // 90 about y swaps the half sizes 1 and 3.
        const Row rows[] = {
            {"default box", Shape::Box(), Vec3(-0.5f), Vec3(0.5f)},
            {"box 2 4 6", Shape::Box(0, 0, 0, 0, 0, 0, 2, 4, 6), Vec3(-1, -2, -3), Vec3(1, 2, 3)},
            {"sphere at 1 2 3", Shape::Sphere(1, 2, 3, 0, 0, 0, 2, 9, 9), Vec3(0, 1, 2), Vec3(2, 3, 4)},
            {"cylinder stands along y", Shape::Cylinder(0, 0, 0, 0, 0, 0, 1, 2, 7), Vec3(-0.5f, -1, -0.5f),
             Vec3(0.5f, 1, 0.5f)},
            {"cone stands along y", Shape::Cone(0, 1, 0, 0, 0, 0, 2, 4, 7), Vec3(-1, -1, -1), Vec3(1, 3, 1)},
            {"box turned 90 about y", Shape::Box(0, 0, 0, 0, 90, 0, 2, 4, 6), Vec3(-3, -2, -1), Vec3(3, 2, 1)},
            {"cylinder laid along z", Shape::Cylinder(0, 0, 0, 90, 0, 0, 1, 2, 1), Vec3(-0.5f, -0.5f, -1),
             Vec3(0.5f, 0.5f, 1)},
        };
        for (const Row& row : rows)
        {
            ASSERT_NE(row.shape, nullptr) << row.what;
            EXPECT_TRUE(Near(row.shape->aabb.min, row.min, 1e-4f)) << row.what;
            EXPECT_TRUE(Near(row.shape->aabb.max, row.max, 1e-4f)) << row.what;
            // Primitives leave the kind at 0, which is what later makes Sweep refuse them.
            EXPECT_EQ(row.shape->kind, 0) << row.what;
            EXPECT_EQ(row.shape->CountCollisions(), 1) << row.what;
            row.shape->Release();
        }
    }

    TEST_F(ShapeTest, PrimitivesKeepWhatTheyWereGiven)
    {
        Shape* sphere = Shape::Sphere(1, 2, 3, 10, 20, 30, 2, 9, 9);
        EXPECT_EQ(sphere->position, Vec3(1, 2, 3));
        EXPECT_EQ(sphere->rotation, Vec3(10, 20, 30));
        // The sizes are kept as passed, although a sphere takes its radius from the first alone:
        // the pick below meets its top at 2 + 1 = 3.
        EXPECT_EQ(sphere->size, Vec3(2, 9, 9));
        EXPECT_EQ(sphere->driver, physics);
        EXPECT_EQ(sphere->path, "");
        PickInfo pick;
        ASSERT_TRUE(sphere->Pick(Vec3(1, 10, 3), Vec3(1, -10, 3), pick, Vec3(0), true));
        EXPECT_TRUE(Near(pick.position, Vec3(1, 3, 3), 1e-3f));
        sphere->Release();
    }

    TEST_F(ShapeTest, BoxDebugSurfacesAreTwelveOutwardTrianglesAndSixClosedOutlines)
    {
        Shape* box = Shape::Box(1, 2, 3, 15, 30, 45, 2, 4, 6);
        Surface* triangles = box->GetSurface();
        ASSERT_NE(triangles, nullptr);
        EXPECT_EQ(triangles->CountTriangles(), 12);
        // Four corners for each of the six sides. Sharing the eight corners of the box would leave
        // no room for a flat normal on every side.
        EXPECT_EQ(triangles->CountVertices(), 24);
        ExpectOutward(box, Vec3(1, 2, 3));
        Surface* lines = box->linesurface;
        ASSERT_NE(lines, nullptr);
        EXPECT_EQ(lines->primitivetype, Surface::Lines);
        EXPECT_EQ(lines->CountIndices(), 48);
        // Each face's four corners form one closed loop: every corner
        // appears in exactly two of its four segments.
        for (int face = 0; face < 6; ++face)
        {
            // A multiset, so that a corner named twice counts twice. For face 1 the loop reads
            // indices 8 to 15 and expects corners 4 to 7, which also fixes how the sides are laid
            // out in the list.
            std::multiset<int> ends;
            for (int n = 0; n < 8; ++n) ends.insert(lines->GetIndice(face * 8 + n));
            for (int corner = 0; corner < 4; ++corner) EXPECT_EQ(ends.count(face * 4 + corner), 2u);
        }
        box->Release();
    }

    TEST_F(ShapeTest, RoundShapesHaveOutwardDebugSurfaces)
    {
        Shape* shapes[] = {Shape::Sphere(0, 0, 0, 0, 0, 0, 2), Shape::Cylinder(0, 0, 0, 0, 0, 0, 1, 2),
                           Shape::Cone(0, 0, 0, 0, 0, 0, 1, 2)};
        for (Shape* shape : shapes)
        {
            EXPECT_GT(shape->GetSurface()->CountTriangles(), 16);
            ExpectOutward(shape, Vec3(0));
            // Every debug vertex lies within the bounds.
            Surface* s = shape->GetSurface();
            for (int v = 0; v < s->CountVertices(); ++v)
                EXPECT_TRUE(shape->aabb.IntersectsPoint(s->GetVertexPosition(v), 1e-4f));
            shape->Release();
        }
    }

    TEST_F(ShapeTest, RayPickOntoAUnitBox)
    {
        Shape* box = Shape::Box();
        PickInfo pick;
        // Set to a wrong number first, so the 0 checked below must have been written by the pick.
        pick.triangle = 9;
        ASSERT_TRUE(box->Pick(Vec3(0, 5, 0), Vec3(0, -5, 0), pick, Vec3(0), true));
        EXPECT_TRUE(Near(pick.position, Vec3(0, 0.5f, 0), 1e-5f));
        EXPECT_TRUE(Near(pick.normal, Vec3(0, 1, 0), 1e-5f));
        // A convex collision is one piece: triangle 0.
        EXPECT_EQ(pick.triangle, 0);

        PickInfo untouched;
        untouched.position = Vec3(7, 7, 7);
        untouched.normal = Vec3(1, 0, 0);
        untouched.triangle = 9;
        // The first ray passes beside the box. The second points at it but ends at y 1, above the
        // top at 0.5, which shows that a pick covers the segment between its two ends and no more.
        const Vec3 misses[][2] = {{Vec3(2, 5, 0), Vec3(2, -5, 0)}, {Vec3(0, 5, 0), Vec3(0, 1, 0)}};
        for (const auto& ray : misses)
        {
            EXPECT_FALSE(box->Pick(ray[0], ray[1], untouched, Vec3(0), true));
            EXPECT_EQ(untouched.position, Vec3(7, 7, 7));
            EXPECT_EQ(untouched.normal, Vec3(1, 0, 0));
            EXPECT_EQ(untouched.triangle, 9);
        }
        box->Release();
    }

    TEST_F(ShapeTest, SpherePickAnswersWhereTheSphereTouchesTheSurfaceFacingTheCast)
    {
        Shape* box = Shape::Box(0, 0, 0, 0, 0, 0, 2, 2, 2);
        PickInfo pick;
        ASSERT_TRUE(box->Pick(Vec3(0.2f, 5, 0), Vec3(0.2f, -5, 0), pick, Vec3(0.5f), true));
        // The sphere's centre when it first touches the top face, as an
        // entity's pick sphere answers; the normal is the box's.
        EXPECT_TRUE(Near(pick.position, Vec3(0.2f, 1.5f, 0), 1e-3f));
        EXPECT_TRUE(Near(pick.normal, Vec3(0, 1, 0), 1e-3f));
        Shape* unit = Shape::Box();
        ASSERT_TRUE(unit->Pick(Vec3(0, 5, 0), Vec3(0, -5, 0), pick, Vec3(0.5f), true));
        EXPECT_TRUE(Near(pick.position, Vec3(0, 1, 0), 1e-3f));
        unit->Release();
        // A sphere that passes beside the box within its radius hits.
        EXPECT_TRUE(box->Pick(Vec3(1.4f, 5, 0), Vec3(1.4f, -5, 0), pick, Vec3(0.5f), true));
        // The box reaches x 1 and the sphere 0.5 further: 1.4 is inside the sum of 1.5, 1.6 is
        // not.
        EXPECT_FALSE(box->Pick(Vec3(1.6f, 5, 0), Vec3(1.6f, -5, 0), pick, Vec3(0.5f), true));
        // Radii per axis: wide in x, thin in z.
        EXPECT_TRUE(box->Pick(Vec3(2.5f, 5, 0), Vec3(2.5f, -5, 0), pick, Vec3(2, 0.5f, 0.1f), true));
        // On z the reach is 1 + 0.1 = 1.1, so 1.3 misses, although the x radius of 2 would have
        // covered it.
        EXPECT_FALSE(box->Pick(Vec3(0, 5, 1.3f), Vec3(0, -5, 1.3f), pick, Vec3(2, 0.5f, 0.1f), true));
        // Without closest the answer comes without writing the pick.
        PickInfo untouched;
        untouched.position = Vec3(7, 7, 7);
        EXPECT_TRUE(box->Pick(Vec3(0, 5, 0), Vec3(0, -5, 0), untouched, Vec3(0.5f), false));
        EXPECT_EQ(untouched.position, Vec3(7, 7, 7));
        box->Release();
    }

    TEST_F(ShapeTest, QueriesWithoutCollisionsOrDriverAnswerFalse)
    {
        Shape* empty = physics->CreateShape();
        Shape* box = Shape::Box();
        // A copy has neither driver nor collisions, so the pick and the sweep that use it must
        // manage without both.
        Shape* copy = box->Copy();
        PickInfo pick;
        pick.position = Vec3(7, 7, 7);
        EXPECT_FALSE(empty->Pick(Vec3(0, 5, 0), Vec3(0, -5, 0), pick, Vec3(0), true));
        EXPECT_FALSE(empty->Pick(Vec3(0, 5, 0), Vec3(0, -5, 0), pick, Vec3(1), true));
        EXPECT_EQ(copy->driver, nullptr);
        EXPECT_EQ(copy->CountCollisions(), 0);
        EXPECT_FALSE(copy->Pick(Vec3(0, 5, 0), Vec3(0, -5, 0), pick, Vec3(1), true));
        // The kinds are set by hand because Sweep refuses kind 0; with real kinds the missing
        // collisions are what has to stop it.
        empty->kind = Shape::ConvexHullShape;
        copy->kind = Shape::ConvexHullShape;
        EXPECT_FALSE(empty->Sweep(copy, Vec3(0, 5, 0), Vec3(0, -5, 0), pick, true));
        EXPECT_EQ(pick.position, Vec3(7, 7, 7));
        empty->Release();
        box->Release();
        copy->Release();
    }

    TEST_F(ShapeTest, NonFiniteNumbersMakeEmptyCollisionsAndMissingPicks)
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        for (float bad : {nan, inf, -inf})
        {
            // The bad number goes in at a different place in each: position, rotation, width and
            // height.
            Shape* shapes[] = {Shape::Box(bad), Shape::Sphere(0, 0, 0, bad), Shape::Cylinder(0, 0, 0, 0, 0, 0, bad),
                               Shape::Cone(0, 0, 0, 0, 0, 0, 1, bad)};
            for (Shape* shape : shapes)
            {
                ASSERT_EQ(shape->CountCollisions(), 1);
                EXPECT_EQ(AsBullet(shape)->collisions[0].type, BulletCollision::Empty);
                EXPECT_EQ(shape->GetSurface()->CountVertices(), 0);
                shape->Release();
            }
            Shape* box = Shape::Box();
            PickInfo pick;
            // The shape is sound here and the query isn't: start, end and radius are tried in
            // turn, and each must give a plain miss.
            EXPECT_FALSE(box->Pick(Vec3(0, bad, 0), Vec3(0, -5, 0), pick, Vec3(0), true));
            EXPECT_FALSE(box->Pick(Vec3(0, 5, 0), Vec3(0, -5, bad), pick, Vec3(0), true));
            EXPECT_FALSE(box->Pick(Vec3(0, 5, 0), Vec3(0, -5, 0), pick, Vec3(bad), true));
            box->Release();
        }
    }

    TEST_F(ShapeTest, CopyKeepsOnlyTheKind)
    {
        ShapeFileWriter file = ShapeFileWriter::Header().Int(1).Square(0, 1);
        Shape* mesh = physics->CreateShape();
        ASSERT_TRUE(file.ReadInto(mesh));
        Shape* copy = mesh->Copy();
        EXPECT_EQ(copy->kind, Shape::PolyMeshShape);
        EXPECT_EQ(copy->CountCollisions(), 0);
        EXPECT_EQ(copy->GetSurface(), nullptr);
        EXPECT_EQ(copy->path, "");
        mesh->Reset();
        EXPECT_EQ(mesh->kind, 0);
        EXPECT_EQ(mesh->CountCollisions(), 0);
        EXPECT_EQ(AsBullet(mesh)->trianglecount, 0);
        EXPECT_EQ(mesh->GetSurface(), nullptr);
        mesh->Release();
        copy->Release();
    }

    TEST_F(ShapeTest, ConvexHullsWeldAndRefuseFlatPoints)
    {
        // A cube's corners, each repeated with a jitter below the weld
        // distance, and its centre.
        std::vector<Vec3> points;
        for (int c = 0; c < 8; ++c)
        {
            Vec3 corner(c & 1 ? 1.0f : -1.0f, c & 2 ? 1.0f : -1.0f, c & 4 ? 1.0f : -1.0f);
            points.push_back(corner);
            // The shifted copy is about 0.0054 from its corner, and welding must make one of the
            // two: 17 points go in and 8 corners come out.
            points.push_back(corner + Vec3(0.004f, -0.003f, 0.002f));
        }
        points.emplace_back(0, 0, 0);
        Surface* cloud = MakeSurface(points);
        Shape* hull = Shape::ConvexHull(cloud);
        ASSERT_EQ(hull->CountCollisions(), 1);
        BulletCollision& collision = AsBullet(hull)->collisions[0];
        EXPECT_EQ(collision.type, BulletCollision::Hull);
        EXPECT_EQ(collision.points.size(), 8u * 3);
        EXPECT_EQ(hull->kind, 0);
        EXPECT_TRUE(Near(hull->aabb.min, Vec3(-1, -1, -1), 0.005f));
        // Either point of a welded pair may survive. The tolerance of 0.005 takes in both, since
        // the shifted corner is at 1.004 and the other at 1.
        EXPECT_TRUE(Near(hull->aabb.max, Vec3(1.004f, 1, 1.002f), 0.005f));
        ExpectOutward(hull, Vec3(0));
        PickInfo pick;
        ASSERT_TRUE(hull->Pick(Vec3(0, 0, 5), Vec3(0, 0, -5), pick, Vec3(0), true));
        EXPECT_NEAR(pick.position.z, 1.0f, 0.005f);
        EXPECT_TRUE(Near(pick.normal, Vec3(0, 0, 1), 1e-3f));

        // Coplanar points make an empty collision; into appends to a shape.
        Surface* flat = MakeSurface({Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 0, 1), Vec3(1, 0, 1), Vec3(0.5f, 0, 0.5f)});
        EXPECT_EQ(physics->CreateConvexHull(flat, hull), hull);
        ASSERT_EQ(hull->CountCollisions(), 2);
        EXPECT_EQ(AsBullet(hull)->collisions[1].type, BulletCollision::Empty);
        EXPECT_EQ(hull->GetSurface()->CountTriangles(), 12);
        hull->Release();
        cloud->Release();
        flat->Release();
    }

    TEST_F(ShapeTest, PolyMeshOfLinesIsOneEmptyMesh)
    {
        Surface* lines = MakeSurface({Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 0, 1)});
        lines->primitivetype = Surface::Lines;
        lines->AddIndice(0);
        lines->AddIndice(1);
        // Calls the driver directly. CreatePolyMesh takes a surface of lines and gives a mesh
        // without triangles, while Shape::PolyMesh, tested next, prints an error for such a
        // surface and returns null.
        Shape* mesh = physics->CreatePolyMesh(lines, nullptr);
        EXPECT_EQ(mesh->kind, Shape::PolyMeshShape);
        ASSERT_EQ(mesh->CountCollisions(), 1);
        EXPECT_EQ(AsBullet(mesh)->collisions[0].type, BulletCollision::Mesh);
        EXPECT_EQ(AsBullet(mesh)->trianglecount, 0);
        EXPECT_EQ(mesh->GetSurface()->CountTriangles(), 0);
        PickInfo pick;
        EXPECT_FALSE(mesh->Pick(Vec3(0.2f, 1, 0.2f), Vec3(0.2f, -1, 0.2f), pick, Vec3(0), true));
        EXPECT_EQ(mesh->GetTrianglesInAABB(AABB(Vec3(-9), Vec3(9))), nullptr);
        mesh->Release();
        lines->Release();
    }

    // A surface without a triangle that has area would make a mesh that
    // collides with nothing: the builder says so and makes none.
    TEST_F(ShapeTest, PolyMeshOfASurfaceWithoutTrianglesIsRefused)
    {
        struct Row
        {
            const char* what;
            std::vector<Vec3> points;
            std::vector<int> triangles;
            bool lines;
        };
        const std::vector<Vec3> corners = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 0, 1), Vec3(2, 0, 0)};
        // The last two rows do have triangles, but none with area: one repeats a corner in each
        // triple, the other joins the points at x 0, 1 and 2 on one line.
        const Row rows[] = {
            {"no vertices", {}, {}, false},
            {"vertices only", corners, {}, false},
            {"lines", corners, {0, 1, 1, 2}, true},
            {"repeated corners", corners, {0, 0, 1, 2, 2, 2}, false},
            {"corners on one line", corners, {0, 1, 3}, false},
        };
        for (const Row& row : rows)
        {
            // For the row of lines the list holds pairs and not triples: 0-1 and 1-2. They are
            // added as plain indices after the type has been changed.
            Surface* surface = MakeSurface(row.points, row.lines ? std::vector<int>() : row.triangles);
            if (row.lines)
            {
                surface->primitivetype = Surface::Lines;
                for (int index : row.triangles) surface->AddIndice(index);
            }
            CapturePrint print;
            EXPECT_EQ(Shape::PolyMesh(surface), nullptr) << row.what;
            EXPECT_EQ(print.Lines(),
                      std::vector<std::string>{"Error: Failed to build a triangle mesh: the surface has no triangles."})
                << row.what;
            surface->Release();
        }
        // One triangle with area among them is enough.
        Surface* one = MakeSurface(corners, {0, 0, 1, 0, 1, 2});
        CapturePrint print;
        Shape* mesh = Shape::PolyMesh(one);
        ASSERT_NE(mesh, nullptr);
        EXPECT_TRUE(print.Lines().empty());
        // The triple 0 0 1 is dropped and 0 1 2 stays, so the mesh has one triangle of the
        // surface's two.
        EXPECT_EQ(mesh->GetSurface()->CountTriangles(), 1);
        mesh->Release();
        one->Release();
    }

    // Triangle meshes are two-sided: a ray meets a triangle from either
    // side and the normal faces the side it came from.
    TEST_F(ShapeTest, TriangleMeshesAreTwoSided)
    {
        // One triangle facing up (counter-clockwise seen from above).
        Surface* surface = MakeSurface({Vec3(-1, 0, -1), Vec3(0, 0, 1), Vec3(1, 0, -1)}, {0, 1, 2});
        Shape* mesh = Shape::PolyMesh(surface);
        EXPECT_TRUE(Near(mesh->GetSurface()->GetVertexNormal(0), Vec3(0, 1, 0), 1e-5f));
        PickInfo pick;
        ASSERT_TRUE(mesh->Pick(Vec3(0, 3, 0), Vec3(0, -1, 0), pick, Vec3(0), true));
        EXPECT_TRUE(Near(pick.position, Vec3(0, 0, 0), 1e-5f));
        EXPECT_TRUE(Near(pick.normal, Vec3(0, 1, 0), 1e-5f));
        EXPECT_EQ(pick.triangle, 0);
        ASSERT_TRUE(mesh->Pick(Vec3(0, -3, 0), Vec3(0, 1, 0), pick, Vec3(0), true));
        EXPECT_TRUE(Near(pick.position, Vec3(0, 0, 0), 1e-5f));
        EXPECT_TRUE(Near(pick.normal, Vec3(0, -1, 0), 1e-5f));
        mesh->Release();
        surface->Release();
    }

    TEST_F(ShapeTest, RayPickOnAMeshFindsTheNearestTriangle)
    {
        std::vector<Vec3> points;
        std::vector<int> triangles;
        AddBox(points, triangles, Vec3(-1), Vec3(1));
        // The upper box goes in second, as triangles 12 to 23. The ray meets it first and then
        // also crosses the lower one, so a pick that stopped at the first hit in list order would
        // answer with y 1.
        AddBox(points, triangles, Vec3(-1, 3, -1), Vec3(1, 4, 1));
        Surface* surface = MakeSurface(points, triangles);
        Shape* mesh = Shape::PolyMesh(surface);
        EXPECT_EQ(AsBullet(mesh)->trianglecount, 24);
        PickInfo pick;
        ASSERT_TRUE(mesh->Pick(Vec3(0.3f, 10, 0.2f), Vec3(0.3f, -10, 0.2f), pick, Vec3(0), true));
        EXPECT_TRUE(Near(pick.position, Vec3(0.3f, 4, 0.2f), 1e-4f));
        EXPECT_TRUE(Near(pick.normal, Vec3(0, 1, 0), 1e-5f));
        ASSERT_GE(pick.triangle, 12);
        ASSERT_LT(pick.triangle, 24);
        // The number must be valid in the source surface: the three corners it names there all lie
        // on the top at y 4.
        for (int c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ(surface->GetVertexPosition(surface->GetTriangleVertex(pick.triangle, c)).y, 4.0f);
        mesh->Release();
        surface->Release();
    }

    TEST_F(ShapeTest, AModelsMeshShapeHoldsEverySurfaceInTheModelsSpace)
    {
        // Taken before the model exists and compared after its release, so any surface left behind
        // by the building shows up.
        const int surfaces = Surface::CountLiveSurfaces();
        // Two squares facing up: one at height 0 around the origin, one at
        // height 2 around x = 5. The model stands elsewhere, turned.
        Model* model = Model::Create();
        for (auto [height, centre] : {std::pair<float, float>{0.0f, 0.0f}, {2.0f, 5.0f}})
        {
            Surface* square = model->AddSurface();
            for (Vec3 corner : {Vec3(-1, 0, -1), Vec3(-1, 0, 1), Vec3(1, 0, 1), Vec3(1, 0, -1)})
                square->AddVertex(corner + Vec3(centre, height, 0));
            square->AddTriangle(0, 1, 2);
            square->AddTriangle(0, 2, 3);
        }
        // Placed and turned before the shape is built. The picks further down still use the
        // squares' own coordinates, so the model's placement must not get into the mesh.
        model->SetPosition(100, 0, 0);
        model->SetRotation(0, 90, 0);
        model->BuildPolyMeshShape();

        Shape* shape = model->GetShape();
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(shape->kind, Shape::PolyMeshShape);
        EXPECT_EQ(shape->GetRefCount(), 1) << "the model holds the only reference";
        EXPECT_EQ(AsBullet(shape)->trianglecount, 4);
        struct Case
        {
            float x;
            bool hit;
            float height;
        };
        // The squares cover x from -1 to 1 and from 4 to 6, which leaves 2.5 in the gap. At z 0.25
        // neither hit falls on the diagonal shared by two triangles.
        for (const Case& c : {Case{0.5f, true, 0.0f}, Case{5.5f, true, 2.0f}, Case{2.5f, false, 0.0f}})
        {
            PickInfo pick;
            EXPECT_EQ(shape->Pick(Vec3(c.x, 10, 0.25f), Vec3(c.x, -10, 0.25f), pick, Vec3(0), true), c.hit) << c.x;
            if (c.hit)
            {
                EXPECT_TRUE(Near(pick.position, Vec3(c.x, c.height, 0.25f), 1e-4f)) << c.x;
            }
        }
        model->Release();
        EXPECT_EQ(Surface::CountLiveSurfaces(), surfaces) << "the gathering surface is gone with the shape";
    }

    TEST_F(ShapeTest, TrianglesInABoxUseTheFirstMeshOfTheShape)
    {
        // A hull before the mesh: the query reads the mesh, not the hull.
        ShapeFileWriter file = ShapeFileWriter::Header().Int(2).Hull(5, 5, 5, 6, 6, 6);
        // A mesh part has type 6, the vertex count and the triangle count, then all vertices, then
        // three indices for each triangle.
        file.Int(6).Int(6).Int(2);
        file.Point(0, 0, 0).Point(1, 0, 0).Point(0, 0, 1).Point(10, 0, 10).Point(11, 0, 10).Point(10, 0, 11);
        file.Int(0).Int(2).Int(1).Int(3).Int(5).Int(4);
        Shape* shape = physics->CreateShape();
        ASSERT_TRUE(file.ReadInto(shape));
        EXPECT_EQ(shape->kind, Shape::PolyMeshShape);
        Surface* found = shape->GetTrianglesInAABB(AABB(Vec3(9, -1, 9), Vec3(12, 1, 12)));
        ASSERT_NE(found, nullptr);
        // All six vertices come along though one triangle was found, which keeps the original
        // numbers 3, 5 and 4 valid in the answer.
        EXPECT_EQ(found->CountVertices(), 6);
        ASSERT_EQ(found->CountTriangles(), 1);
        EXPECT_EQ(found->GetTriangleVertex(0, 0), 3);
        EXPECT_EQ(found->GetTriangleVertex(0, 1), 5);
        EXPECT_EQ(found->GetTriangleVertex(0, 2), 4);
        found->Release();
        // This box lies between the two triangles, which cover 0 to 1 and 10 to 11 on x and z.
        EXPECT_EQ(shape->GetTrianglesInAABB(AABB(Vec3(3, -1, 3), Vec3(4, 1, 4))), nullptr);
        Shape* box = Shape::Box();
        EXPECT_EQ(box->GetTrianglesInAABB(AABB(Vec3(-9), Vec3(9))), nullptr);
        box->Release();
        shape->Release();
    }

    TEST_F(ShapeTest, SweepsTakeOnlyShapesOfAKind)
    {
        Shape* floor = physics->CreateShape();
        ASSERT_TRUE(ShapeFileWriter::Header().Int(1).Square(0, 5).ReadInto(floor));
        Shape* crate = physics->CreateShape();
        // The crate's origin is in the middle of its bottom, so it touches the floor when the
        // origin is at y 0.
        ASSERT_TRUE(ShapeFileWriter::Header().Int(1).Hull(-0.5f, 0, -0.5f, 0.5f, 1, 0.5f).ReadInto(crate));
        EXPECT_EQ(crate->kind, Shape::ConvexHullShape);
        Shape* box = Shape::Box();

        PickInfo pick;
        ASSERT_TRUE(floor->Sweep(crate, Vec3(1, 5, 1), Vec3(1, -5, 1), pick, true));
        EXPECT_TRUE(Near(pick.position, Vec3(1, 0, 1), 1e-3f));
        EXPECT_TRUE(Near(pick.normal, Vec3(0, 1, 0), 1e-3f));
        EXPECT_FALSE(floor->Sweep(crate, Vec3(7, 5, 1), Vec3(7, -5, 1), pick, true));
        // A sweep answers where the moving shape is when it first touches:
        // a cube centred on its origin rests half its size above the floor.
        Shape* cube = physics->CreateShape();
        ASSERT_TRUE(ShapeFileWriter::Header().Int(1).Hull(-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f).ReadInto(cube));
        ASSERT_TRUE(floor->Sweep(cube, Vec3(0, 5, 0), Vec3(0, -5, 0), pick, true));
        EXPECT_TRUE(Near(pick.position, Vec3(0, 0.5f, 0), 1e-3f));
        EXPECT_TRUE(Near(pick.normal, Vec3(0, 1, 0), 1e-3f));
        cube->Release();

        // Kind 0 on either side, or a moving triangle mesh, takes no part.
        PickInfo untouched;
        untouched.position = Vec3(7, 7, 7);
        EXPECT_FALSE(floor->Sweep(box, Vec3(1, 5, 1), Vec3(1, -5, 1), untouched, true));
        EXPECT_FALSE(box->Sweep(crate, Vec3(0, 5, 0), Vec3(0, -5, 0), untouched, true));
        EXPECT_FALSE(crate->Sweep(floor, Vec3(0, 5, 0), Vec3(0, -5, 0), untouched, true));
        EXPECT_EQ(untouched.position, Vec3(7, 7, 7));
        floor->Release();
        crate->Release();
        box->Release();
    }

    // Whether a point lies in a hull collision (within a tolerance), from
    // its outward polygons. A polygon's normal is taken from all its
    // corners (Newell's sum): the first three of a face with many may lie
    // almost on one line.
    bool InsideHull(const BulletCollision& hull, const Vec3& point, float tolerance)
    {
        const std::vector<float>& p = hull.points;
        auto corner = [&p](int n) { return Vec3(p[3 * n], p[3 * n + 1], p[3 * n + 2]); };
        // The polygons lie one after another in a single list, each as a corner count followed by
        // that many corner numbers. A triangle is 3, a, b, c and takes four entries, so n moves on
        // by count + 1; a wrong step would read a corner number as a count. A hull without
        // polygons passes any point.
        for (size_t n = 0; n < hull.polygons.size();)
        {
            int count = hull.polygons[n];
            Vec3 a = corner(hull.polygons[n + 1]), normal(0.0f);
            for (int k = 0; k < count; ++k)
            {
                const Vec3 from = corner(hull.polygons[n + 1 + k]) - a;
                const Vec3 to = corner(hull.polygons[n + 1 + (k + 1) % count]) - a;
                // Sums the cross products of neighbouring corners, with % closing the loop. For a
                // unit square seen from its first corner the terms are 0, 1, 1 and 0: length 2,
                // twice the area. Corners almost on one line add little and so can't spoil the
                // direction.
                normal += from.Cross(to);
            }
            normal = normal.Normalize();
            // A point is inside when it lies behind every plane, so one plane it lies in front of
            // settles the matter. The normal has unit length, which makes the tolerance a
            // distance.
            if (normal.Dot(point - a) > tolerance) return false;
            n += static_cast<size_t>(count) + 1;
        }
        return true;
    }

    // An L of three unit cubes: two along x, one on top of the first.
    const std::vector<Vec3> LPoints = {Vec3(0, 0, 0), Vec3(2, 0, 0), Vec3(2, 1, 0), Vec3(1, 1, 0),
                                       Vec3(1, 2, 0), Vec3(0, 2, 0), Vec3(0, 0, 1), Vec3(2, 0, 1),
                                       Vec3(2, 1, 1), Vec3(1, 1, 1), Vec3(1, 2, 1), Vec3(0, 2, 1)};
    // Points 0 to 5 are the outline at z 0 and 6 to 11 the same outline at z 1, so corner n has
    // its partner at n + 6. The 20 triangles close the solid and are wound outward: 0 3 1 gives
    // (1, 1, 0) cross (2, 0, 0), which is (0, 0, -2).
    const std::vector<int> LTriangles = {
        // back (z 0) and front (z 1) as fans over the L outline
        0, 3, 1, 1, 3, 2, 0, 5, 3, 3, 5, 4, 6, 7, 9, 7, 8, 9, 6, 9, 11, 9, 10, 11,
        // the six sides
        0, 1, 7, 0, 7, 6, 1, 2, 8, 1, 8, 7, 2, 3, 9, 2, 9, 8, 3, 4, 10, 3, 10, 9, 4, 5, 11, 4, 11, 10,
        5, 0, 6, 5, 6, 11};

    TEST_F(ShapeTest, DecompositionSplitsAnLShapeAndKeepsAConvexSolidWhole)
    {
        const std::vector<Vec3>& points = LPoints;
        Surface* l = MakeSurface(LPoints, LTriangles);
        Shape* parts = Shape::ConvexDecomposition(l);
        auto* bullet = AsBullet(parts);
        // No single convex hull can follow an L, as it would fill the inner corner, so at least
        // two are needed. The upper limit is 32.
        EXPECT_GE(parts->CountCollisions(), 2);
        EXPECT_LE(parts->CountCollisions(), 32);
        EXPECT_EQ(parts->kind, 0);
        for (const BulletCollision& collision : bullet->collisions) EXPECT_EQ(collision.type, BulletCollision::Hull);
        for (const Vec3& p : points)
        {
            bool covered = false;
            for (const BulletCollision& collision : bullet->collisions) covered = covered || InsideHull(collision, p, 0.01f);
            EXPECT_TRUE(covered) << p.ToString();
        }
        EXPECT_TRUE(Near(parts->aabb.min, Vec3(0, 0, 0), 0.01f));
        EXPECT_TRUE(Near(parts->aabb.max, Vec3(2, 2, 1), 0.01f));
        parts->Release();
        l->Release();

        std::vector<Vec3> cube;
        std::vector<int> cubetriangles;
        AddBox(cube, cubetriangles, Vec3(-1), Vec3(1));
        Surface* convex = MakeSurface(cube, cubetriangles);
        Shape* whole = Shape::ConvexDecomposition(convex);
        EXPECT_EQ(whole->CountCollisions(), 1);
        EXPECT_TRUE(Near(whole->aabb.min, Vec3(-1), 0.01f));
        EXPECT_TRUE(Near(whole->aabb.max, Vec3(1), 0.01f));
        whole->Release();
        convex->Release();
    }

    // The hulls of a decomposition are one solid: picks reach every one,
    // whichever comes first.
    TEST_F(ShapeTest, PicksReachEveryHullOfADecomposition)
    {
        Surface* l = MakeSurface(LPoints, LTriangles);
        Shape* parts = Shape::ConvexDecomposition(l);
        ASSERT_GE(parts->CountCollisions(), 2);
        struct Row
        {
            const char* what;
            Vec3 from, to;
            float radius;
            Vec3 position, normal;
        };
        // The ray across runs at y 1.5, over the low arm with its top at 1, and meets the side of
        // the tall arm at x 1; one hull around the whole L would be hit earlier, at x 1.5 on its
        // slanted side. The sphere's centre stops its radius above the surface, 1 + 0.25 = 1.25.
        const Row rows[] = {
            {"ray down onto the low arm", Vec3(1.5f, 5, 0.5f), Vec3(1.5f, -5, 0.5f), 0, Vec3(1.5f, 1, 0.5f), Vec3(0, 1, 0)},
            {"ray down onto the tall arm", Vec3(0.5f, 5, 0.5f), Vec3(0.5f, -5, 0.5f), 0, Vec3(0.5f, 2, 0.5f), Vec3(0, 1, 0)},
            {"ray across into the inner corner", Vec3(5, 1.5f, 0.5f), Vec3(-5, 1.5f, 0.5f), 0, Vec3(1, 1.5f, 0.5f),
             Vec3(1, 0, 0)},
            {"sphere down onto the low arm", Vec3(1.5f, 5, 0.5f), Vec3(1.5f, -5, 0.5f), 0.25f, Vec3(1.5f, 1.25f, 0.5f),
             Vec3(0, 1, 0)},
        };
        for (const Row& row : rows)
        {
            PickInfo pick;
            ASSERT_TRUE(parts->Pick(row.from, row.to, pick, Vec3(row.radius), true)) << row.what;
            EXPECT_TRUE(Near(pick.position, row.position, 0.01f)) << row.what;
            EXPECT_TRUE(Near(pick.normal, row.normal, 0.01f)) << row.what;
        }
        PickInfo untouched;
        EXPECT_FALSE(parts->Pick(Vec3(1.5f, 5, 3), Vec3(1.5f, -5, 3), untouched, Vec3(0), true));
        parts->Release();
        l->Release();
    }
}

namespace
{
    // Builds decompositions of large meshes and tries them out with moving bodies. Decompose makes
    // the shape, and Drop places it in a new world with a box above it, so each result comes from
    // one shape and one box.
    class DecompositionTest : public SimulationTest
    {
    protected:
        Shape* Decompose(const SolidMesh& mesh)
        {
            Surface* surface = Surface::Create();
            for (const Vec3& p : mesh.points) surface->AddVertex(p);
            for (size_t n = 0; n + 2 < mesh.triangles.size(); n += 3)
                surface->AddTriangle(mesh.triangles[n], mesh.triangles[n + 1], mesh.triangles[n + 2]);
            Shape* shape = Shape::ConvexDecomposition(surface);
            surface->Release();
            return shape;
        }

        // Where a box of 0.4 dropped from (x, 3, z) onto the shape is two
        // seconds later.
        Vec3 Drop(Shape* shape, float x, float z)
        {
            // Drop is called several times in a test, and bodies of an earlier drop would get in
            // the way. Hence a new world each time.
            world->Release();
            world = World::Create();
            // The fixture's pointer still refers to the old world's simulation, so it has to be
            // set again before the stepping.
            simulation = static_cast<BulletSimulation*>(world->simulation);
            Pivot* solid = Pivot::Create();
            solid->SetShape(shape);
            Pivot* box = ShapedBox(x, 3, z, 0.4f, 0.4f, 0.4f, 1);
            Step(120, true);
            return box->GetPosition(true);
        }
    };

    // Surfaces of hundreds and thousands of triangles are split in a
    // moment into at most 32 hulls that hold every vertex of the surface
    // and keep its shape: bodies rest on it and fall past it, through a
    // hole too.
    TEST_F(DecompositionTest, LargeSurfacesAreCoveredByTheirHulls)
    {
        struct Row
        {
            const char* what;
            SolidMesh mesh;
            Vec3 rest;   // a box dropped over (x, z) rests there
            Vec3 beside; // one dropped over (x, z) falls past
        };
        // The y of rest is the height of the box's centre, 0.2 above its underside when it lies
        // level: 2.2 means lying at 2.0 on the cone, 0.9 at 0.7 on the ring. For beside only x and
        // z are used. On the ring that is the middle, where the box must drop through the hole.
        const Row rows[] = {
            {"cone of 255 sides", ConeMesh(255), Vec3(0.3f, 2.2f, 0.2f), Vec3(1.2f, 0, 0)},
            {"ring of 2,400 triangles", TorusMesh(60, 20), Vec3(2, 0.9f, 0), Vec3(0, 0, 0)},
        };
        for (const Row& row : rows)
        {
            Shape* shape = Decompose(row.mesh);
            auto* bullet = static_cast<BulletShape*>(shape);
            EXPECT_GE(shape->CountCollisions(), 1) << row.what;
            EXPECT_LE(shape->CountCollisions(), 32) << row.what;
            for (const Vec3& p : row.mesh.points)
            {
                bool covered = false;
                for (const BulletCollision& hull : bullet->collisions) covered = covered || InsideHull(hull, p, 1e-3f);
                EXPECT_TRUE(covered) << row.what << ": " << p.ToString();
            }
            const Vec3 rest = Drop(shape, row.rest.x, row.rest.z);
            EXPECT_NEAR(rest.y, row.rest.y, 0.1f) << row.what;
            // A hull that spanned the hole of the ring would catch the box and fail this line,
            // though it would still cover all the vertices.
            EXPECT_LT(Drop(shape, row.beside.x, row.beside.z).y, -2.0f) << row.what;
            shape->Release();
        }
    }
}
