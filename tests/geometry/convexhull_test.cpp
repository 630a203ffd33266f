/*
 * Checks convex hulls without a brush or a world around them: the builders, the point, box,
 * segment and hull tests, picking, and the surfaces made from the faces. Shape tests need nothing
 * but the hull, while surface tests start from a box whose driver was set before BuildSurfaces.
 * BuildMergedSurfaces comes after that as a separate step. A vertex then has several copies, in
 * the vertex list, the line surface, the solid surface, the face surfaces and the merged surfaces,
 * and the indices and offsets kept on the faces tie these together.
 */
#include "GeometryTesting.h"

#include "foundation/RuntimeError.h"
#include "foundation/math/AABB.h"
#include "geometry/ConvexHull.h"
#include "geometry/Edge.h"
#include "geometry/Face.h"
#include "geometry/Surface.h"
#include "graphics/Material.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "scene/PickInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <utility>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // The driver lives exactly as long as one test. Hulls keep a plain pointer to it, so a test
    // has to release them before TearDown deletes it.
    class ConvexHullTest : public ::testing::Test
    {
    protected:
        HeadlessGraphicsDriver* driver = nullptr;

        void SetUp() override { driver = new HeadlessGraphicsDriver; }
        void TearDown() override { delete driver; }

        // A 2x2x2 box with its surfaces built.
        ConvexHull* BuiltBox()
        {
            ConvexHull* hull = ConvexHull::Box(2, 2, 2);
            // The driver has to be set before BuildSurfaces, which raises an error without one.
            // The caller releases the returned hull.
            hull->driver = driver;
            hull->BuildSurfaces(Mat4());
            return hull;
        }
    };

    // Returns the message of the RuntimeError, or an empty string when nothing was thrown, so
    // comparing with an expected message also fails if the call succeeds. Other exception types
    // pass through.
    template <typename F> std::string ErrorOf(F&& f)
    {
        try
        {
            f();
        }
        catch (const RuntimeError& e)
        {
            return e.what();
        }
        return "";
    }

    // A closed convex hull: every edge joins two different faces, Euler's
    // formula holds, every face plane is a unit normal with every vertex
    // behind or on it, and each face's edges run in its winding.
    void ExpectClosedAndOutward(ConvexHull* hull)
    {
        const int v = hull->CountVertices();
        const int f = hull->CountFaces();
        const int e = static_cast<int>(hull->edges.size());
        // For a box this is 8 - 12 + 6 = 2. A missing or doubled edge breaks the sum even if each
        // single edge looks right.
        EXPECT_EQ(v - e + f, 2);
        for (Edge* edge : hull->edges)
        {
            ASSERT_NE(edge->face0, nullptr);
            ASSERT_NE(edge->face1, nullptr);
            EXPECT_NE(edge->face0, edge->face1);
            // GetLocalIndex is negative for a vertex the face does not use, so this checks that
            // the edge's ends really belong to the faces it names.
            EXPECT_GE(edge->face0->GetLocalIndex(edge->v0), 0);
            EXPECT_GE(edge->face1->GetLocalIndex(edge->v1), 0);
        }
        for (Face* face : hull->faces)
        {
            EXPECT_NEAR(face->plane.GetNormal().Length(), 1.0f, 1e-5f);
            // The small allowance absorbs rounding, since the face's own vertices rarely give a
            // distance of exactly zero.
            for (int i = 0; i < v; ++i) EXPECT_LE(face->plane.DistanceToPoint(hull->GetVertex(i)), 0.001f);
            // The edge that starts at each face vertex goes on to the next
            // one when the face made it.
            const int n = face->CountIndices();
            for (int j = 0; j < n; ++j)
            {
                // FindEdge ignores direction, so the edge is found from both of its faces. Its v0
                // need only match the winding of face0: in a closed hull the second face runs
                // along the same edge the other way.
                Edge* edge = hull->FindEdge(face->GetIndice(j), face->GetIndice((j + 1) % n));
                ASSERT_NE(edge, nullptr);
                if (edge->face0 == face)
                {
                    EXPECT_EQ(edge->v0, face->GetIndice(j));
                }
            }
        }
        EXPECT_TRUE(hull->ContainsPoint(hull->aabb.center));
    }
}

TEST_F(ConvexHullTest, BoxHasFixedNumberingAndOutwardPlanes)
{
    // Three different sizes make swapped axes show up, which a cube would hide.
    ConvexHull* hull = ConvexHull::Box(2, 4, 6);
    ASSERT_NE(hull, nullptr);
    EXPECT_EQ(hull->CountVertices(), 8);
    EXPECT_EQ(hull->CountFaces(), 6);
    EXPECT_EQ(hull->edges.size(), 12u);
    // The camera writes frustum corners by these numbers.
    const float corners[8][3] = {{-1, -2, -3}, {1, -2, -3}, {1, -2, 3}, {-1, -2, 3},
                                 {-1, 2, -3},  {1, 2, -3},  {1, 2, 3},  {-1, 2, 3}};
    for (int i = 0; i < 8; ++i) ExpectVec3(hull->GetVertex(i), corners[i][0], corners[i][1], corners[i][2]);
    // Bottom, top, -x, +x, -z, +z.
    const float normals[6][3] = {{0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 0, 1}};
    for (int i = 0; i < 6; ++i)
    {
        const Plane& plane = hull->GetFace(i)->plane;
        ExpectVec3(plane.GetNormal(), normals[i][0], normals[i][1], normals[i][2]);
    }
    ExpectVec3(hull->aabb.min, -1, -2, -3);
    ExpectVec3(hull->aabb.max, 1, 2, 3);
    ExpectClosedAndOutward(hull);
    hull->Release();
}

TEST_F(ConvexHullTest, IntersectsPointUsesThePlanesAndTheRadius)
{
    ConvexHull* hull = ConvexHull::Box(2, 2, 2);
    struct Case
    {
        Vec3 point;
        float radius;
        bool expected;
    };
    // The radius widens every plane. At y = 1.5 the point is 0.5 in front of the top, so radius
    // 0.5 just accepts it, while y = 1.6 is 0.6 away and fails. A point on the planes, such as the
    // corner (1, 1, 1), counts as inside even with radius 0.
    const Case cases[] = {
        {Vec3(0, 0, 0), 0.0f, true},   {Vec3(0, 2, 0), 0.0f, false},  {Vec3(0, 1.5f, 0), 0.5f, true},
        {Vec3(0, 1.6f, 0), 0.5f, false}, {Vec3(1, 1, 1), 0.0f, true}, {Vec3(-1.01f, 0, 0), 0.0f, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(hull->IntersectsPoint(c.point.x, c.point.y, c.point.z, c.radius), c.expected)
            << c.point.ToString() << " radius " << c.radius;
        EXPECT_EQ(hull->ContainsPoint(c.point, c.radius), c.expected);
    }
    // Left out, the radius acts as 0: the same point passed above with 0.5.
    EXPECT_FALSE(hull->ContainsPoint(Vec3(0, 1.5f, 0)));
    hull->Release();
}

TEST_F(ConvexHullTest, PrimitiveBuildersAreClosedConvexSolids)
{
    struct Case
    {
        std::string name;
        std::function<ConvexHull*()> make;
        int vertices;
        int faces;
    };
    // With n sides a cylinder has 2n vertices and n + 2 faces, and a cone n + 1 of both. A sphere
    // fits n / 2 bands, rounded down: 8 sides give 4 bands, so 3 rings of 8 plus 2 poles make 26
    // vertices, and 16 triangles plus 16 quads make 32 faces. With 5 sides there are 2 bands, one
    // ring of 5 and the poles, so 7 vertices and 10 triangles.
    const Case cases[] = {
        {"wedge", [] { return ConvexHull::Wedge(2, 2, 2); }, 6, 5},
        {"cylinder 3", [] { return ConvexHull::Cylinder(2, 2, 2, 3); }, 6, 5},
        {"cylinder 8", [] { return ConvexHull::Cylinder(2, 3, 4, 8); }, 16, 10},
        {"cone 3", [] { return ConvexHull::Cone(2, 2, 2, 3); }, 4, 4},
        {"cone 8", [] { return ConvexHull::Cone(2, 2, 2, 8); }, 9, 9},
        {"sphere 4", [] { return ConvexHull::Sphere(2, 2, 2, 4); }, 6, 8},
        {"sphere 5", [] { return ConvexHull::Sphere(2, 2, 2, 5); }, 7, 10},
        {"sphere 8", [] { return ConvexHull::Sphere(2, 4, 2, 8); }, 26, 32},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConvexHull* hull = c.make();
        ASSERT_NE(hull, nullptr);
        EXPECT_EQ(hull->CountVertices(), c.vertices);
        EXPECT_EQ(hull->CountFaces(), c.faces);
        ExpectClosedAndOutward(hull);
        hull->Release();
    }
}

TEST_F(ConvexHullTest, BuildersRefuseTooFewSidesAndSetSmoothingGroups)
{
    // Each count is one below the smallest that builds: three sides for a cylinder or cone, four
    // for a sphere. The refusal is a null result, not an error.
    EXPECT_EQ(ConvexHull::Cylinder(2, 2, 2, 2), nullptr);
    EXPECT_EQ(ConvexHull::Cone(2, 2, 2, 2), nullptr);
    EXPECT_EQ(ConvexHull::Sphere(2, 2, 2, 3), nullptr);

    ConvexHull* sphere = ConvexHull::Sphere(2, 2, 2, 4);
    // The vertices run from pole to pole: 0 is the top, 1 to 4 form the single ring and 5 is the
    // bottom.
    ExpectVec3(sphere->GetVertex(0), 0, 1, 0);
    ExpectVec3(sphere->GetVertex(5), 0, -1, 0);
    for (Face* face : sphere->faces)
    {
        EXPECT_EQ(face->CountIndices(), 3);
        EXPECT_EQ(face->GetSmoothingGroups(), 1);
    }
    sphere->Release();

    // Caps are flat, sides smooth.
    ConvexHull* cylinder = ConvexHull::Cylinder(2, 2, 2, 8);
    // The caps come first, as faces 0 and 1, so the sides start at face 2.
    EXPECT_EQ(cylinder->GetFace(0)->GetSmoothingGroups(), 0);
    EXPECT_EQ(cylinder->GetFace(1)->GetSmoothingGroups(), 0);
    for (int i = 2; i < cylinder->CountFaces(); ++i) EXPECT_EQ(cylinder->GetFace(i)->GetSmoothingGroups(), 1);
    cylinder->Release();
}

TEST_F(ConvexHullTest, EdgesAreFoundEitherWayRound)
{
    ConvexHull* hull = ConvexHull::Box(2, 2, 2);
    Edge* edge = hull->FindEdge(0, 1);
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(hull->FindEdge(1, 0), edge);
    // Vertices 0 and 6 are opposite corners of the box. Both exist, but no edge joins them, and
    // the answer is null rather than an error.
    EXPECT_EQ(hull->FindEdge(0, 6), nullptr);
    hull->Release();
}

TEST_F(ConvexHullTest, PickHitsTheNearFaceAndMissesFromInside)
{
    ConvexHull* hull = ConvexHull::Box(2, 2, 2);
    struct Case
    {
        Vec3 p0, p1;
        int face;
        Vec3 position;
    };
    // The face numbers follow the fixed order of the box: 1 is the top, 2 is -x, 4 is -z and 5 is
    // +z. The last segment ends inside the box and still counts, because it enters through -x at x
    // = -1.
    const Case hits[] = {
        {Vec3(0, 0, -5), Vec3(0, 0, 5), 4, Vec3(0, 0, -1)},
        {Vec3(0, 0, 5), Vec3(0, 0, -5), 5, Vec3(0, 0, 1)},
        {Vec3(0.5f, 5, 0.5f), Vec3(0.5f, -5, 0.5f), 1, Vec3(0.5f, 1, 0.5f)},
        {Vec3(-3, -0.25f, 0), Vec3(0, -0.25f, 0), 2, Vec3(-1, -0.25f, 0)},
    };
    for (const Case& c : hits)
    {
        PickInfo pick;
        ASSERT_TRUE(hull->Pick(c.p0, c.p1, pick, 0.0f, false, false)) << c.p0.ToString();
        EXPECT_EQ(pick.face, hull->GetFace(c.face));
        ExpectVec3(pick.position, c.position.x, c.position.y, c.position.z);
        ExpectVec3(pick.normal, pick.face->plane.x, pick.face->plane.y, pick.face->plane.z);
        // A bare hull knows of no entity and its faces are not picked by triangle, so these two
        // fields stay at their empty values.
        EXPECT_EQ(pick.entity, nullptr);
        EXPECT_EQ(pick.triangle, -1);
    }

    // From inside, beside the hull, and stopping short of it.
    const std::pair<Vec3, Vec3> misses[] = {
        {Vec3(0, 0, 0), Vec3(0, 0, 5)},
        {Vec3(2, 0, -5), Vec3(2, 0, 5)},
        {Vec3(0, 0, -5), Vec3(0, 0, -1.5f)},
    };
    for (const auto& m : misses)
    {
        PickInfo pick;
        EXPECT_FALSE(hull->Pick(m.first, m.second, pick, 0.0f, true, false));
        // A miss must not leave a face behind in the result, or a caller that looks at the face
        // alone would take it for a hit.
        EXPECT_EQ(pick.face, nullptr);
    }
    hull->Release();
}

TEST_F(ConvexHullTest, ShadowPicksSkipFacesWhoseMaterialCastsNone)
{
    ConvexHull* hull = ConvexHull::Box(2, 2, 2);
    Material* glass = Material::Create();
    glass->SetShadowMode(false);
    // Face 4 is the -z face, the one through which the ray below enters the box.
    hull->GetFace(4)->SetMaterial(glass);
    PickInfo pick;
    EXPECT_TRUE(hull->Pick(Vec3(0, 0, -5), Vec3(0, 0, 5), pick, 0.0f, false, false));
    EXPECT_FALSE(hull->Pick(Vec3(0, 0, -5), Vec3(0, 0, 5), pick, 0.0f, false, true))
        << "the near face casts no shadow and the far one faces away from the ray";
    // The material is asked during the pick, so the change takes effect at once, without
    // rebuilding the hull.
    glass->SetShadowMode(true);
    EXPECT_TRUE(hull->Pick(Vec3(0, 0, -5), Vec3(0, 0, 5), pick, 0.0f, false, true));
    hull->Release();
    glass->Release();
}

TEST_F(ConvexHullTest, SegmentTests)
{
    ConvexHull* hull = ConvexHull::Box(2, 2, 2);
    EXPECT_TRUE(hull->IntersectsSegment(Vec3(-5, 0, 0), Vec3(5, 0.5f, 0)));
    EXPECT_TRUE(hull->IntersectsSegment(Vec3(5, 0, 0), Vec3(-5, 0, 0)));
    // This segment crosses no face at all, and the next one crosses just one. Both have an end
    // inside, and that is enough.
    EXPECT_TRUE(hull->IntersectsSegment(Vec3(0, 0, 0), Vec3(0.5f, 0, 0)));
    EXPECT_TRUE(hull->IntersectsSegment(Vec3(5, 0, 0), Vec3(0.5f, 0, 0)));
    EXPECT_FALSE(hull->IntersectsSegment(Vec3(-5, 2, 0), Vec3(5, 2, 0)));
    // Inside the box but outside the slope of a wedge.
    ConvexHull* wedge = ConvexHull::Wedge(2, 2, 2);
    // The results fit a slope along x + y = 0: here 0.5 + 0.9 = 1.4 lies in front of it, although
    // the point is within the wedge's box. In the next case -0.5 + 0.2 = -0.3 lies behind it.
    EXPECT_FALSE(wedge->IntersectsSegment(Vec3(0.5f, 0.9f, -5), Vec3(0.5f, 0.9f, 5)));
    EXPECT_TRUE(wedge->IntersectsSegment(Vec3(-0.5f, 0.2f, -5), Vec3(-0.5f, 0.2f, 5)));
    wedge->Release();
    hull->Release();
}

TEST_F(ConvexHullTest, BoxTestsInTheirOrder)
{
    ConvexHull* wedge = ConvexHull::Wedge(2, 2, 2);
    struct Case
    {
        std::string name;
        AABB box;
        bool intersects;
        bool contains;
    };
    const Case cases[] = {
        // The boxes overlap, but the small box's bounding sphere lies wholly
        // in front of the slope.
        {"beyond the slope", AABB(0.7f, 0.7f, -0.1f, 0.9f, 0.9f, 0.1f), false, false},
        {"apart", AABB(3, 3, 3, 4, 4, 4), false, false},
        {"inside", AABB(-0.9f, -0.9f, -0.5f, -0.5f, -0.5f, 0.5f), true, true},
        {"around", AABB(-5, -5, -5, 5, 5, 5), true, false},
        {"corner inside", AABB(-1.5f, -1.5f, -1.5f, -0.5f, -0.5f, -0.5f), true, false},
        // Only box edges cross the wedge: centre, corners and wedge vertices
        // are all outside it.
        {"rod", AABB(-7, -0.5f, -0.1f, 3, -0.4f, 0.1f), true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The table is const and Update changes the box, so it works on a copy. It runs before the
        // hull sees the box, so that values derived from the corners are current.
        AABB box = c.box;
        box.Update();
        EXPECT_EQ(wedge->IntersectsAABB(box), c.intersects);
        // This asks whether the hull holds the box, not the reverse. That is why the box around
        // the whole wedge intersects but is not contained.
        EXPECT_EQ(wedge->ContainsAABB(box), c.contains);
    }
    wedge->Release();

    // A box that reaches a hull only across edges: a flat slab through the
    // middle of a thin tall bar, neither holding a vertex of the other.
    ConvexHull* bar = ConvexHull::Box(0.2f, 10, 0.2f);
    AABB slab(-5, -0.1f, -5, 5, 0.1f, 5);
    slab.Update();
    EXPECT_TRUE(bar->IntersectsAABB(slab));
    bar->Release();
}

TEST_F(ConvexHullTest, HullsIntersectByVerticesOrEdges)
{
    ConvexHull* a = ConvexHull::Box(2, 2, 2);
    ConvexHull* b = ConvexHull::Box(2, 2, 2);
    // Now b spans x from 0.5 to 2.5 and y from -0.5 to 1.5, so some of its corners lie inside a.
    b->Translate(1.5f, 0.5f, 0);
    EXPECT_TRUE(a->IntersectsHull(b));
    EXPECT_TRUE(b->IntersectsHull(a));
    // Moves add up: b is now 3.5 along x and starts at 2.5, clear of a's side at 1.
    b->Translate(2, 0, 0);
    EXPECT_FALSE(a->IntersectsHull(b));

    // A cross of two rods: no vertex of one is inside the other.
    ConvexHull* x = ConvexHull::Box(10, 0.2f, 0.2f);
    ConvexHull* z = ConvexHull::Box(0.2f, 0.2f, 10);
    EXPECT_TRUE(x->IntersectsHull(z));
    z->Translate(0, 1, 0);
    // The rods are 0.1 thick to either side of their axes. Raised by 1, the second one begins at y
    // = 0.9 and leaves a gap of 0.8.
    EXPECT_FALSE(x->IntersectsHull(z));
    for (ConvexHull* hull : {a, b, x, z}) hull->Release();
}

TEST_F(ConvexHullTest, TransformsMoveVerticesAndBox)
{
    ConvexHull* hull = ConvexHull::Box(2, 2, 2);
    hull->Translate(1, 2, 3);
    ExpectVec3(hull->GetVertex(0), 0, 1, 2);
    ExpectVec3(hull->aabb.min, 0, 1, 2);
    ExpectVec3(hull->aabb.center, 1, 2, 3);
    // Planes stay where they were until updated.
    EXPECT_TRUE(hull->ContainsPoint(Vec3(0, 0, 0)));
    // The moved box covers y from 1 to 3, so the origin is outside it, but the planes said
    // otherwise until this call. Point tests after a move are right only once Update has run.
    hull->Update();
    EXPECT_FALSE(hull->ContainsPoint(Vec3(0, 0, 0)));

    // Scale about the box centre, box updated.
    hull->Scale(2, 1, 0.5f);
    ExpectVec3(hull->aabb.min, -1, 1, 2.5f);
    ExpectVec3(hull->aabb.max, 3, 3, 3.5f);
    ExpectVec3(hull->GetVertex(6), 3, 3, 3.5f);
    hull->Release();

    // Rotate does nothing: vertices, planes and box stay as they were.
    ConvexHull* box = ConvexHull::Box(2, 2, 2);
    box->Translate(5, 0, 0);
    box->Update();
    const Vec3 corner = box->GetVertex(6);
    box->Rotate(0, 45, 0);
    ExpectVec3(box->GetVertex(6), corner.x, corner.y, corner.z);
    ExpectVec3(box->aabb.min, 4, -1, -1);
    ExpectVec3(box->aabb.max, 6, 1, 1);
    // These two points would change sides if the box had turned. A 45 degree turn would reach x =
    // 5 + 1.414 = 6.41 and take in 6.3, while (5.9, 0, 0.9) would fall outside, as 0.9 + 0.9 is
    // more than 1.414.
    EXPECT_FALSE(box->ContainsPoint(Vec3(6.3f, 0, 0)));
    EXPECT_TRUE(box->ContainsPoint(Vec3(5.9f, 0, 0.9f)));
    ExpectClosedAndOutward(box);
    box->Release();
}

TEST_F(ConvexHullTest, IndicesOutOfRangeAndMissingDriverAreErrors)
{
    ConvexHull* hull = ConvexHull::Box(2, 2, 2);
    EXPECT_EQ(ErrorOf([&] { hull->GetFace(6); }), "Error: Face index out of range.");
    EXPECT_EQ(ErrorOf([&] { hull->GetFace(-1); }), "Error: Face index out of range.");
    EXPECT_EQ(ErrorOf([&] { hull->GetVertex(8); }), "Error: Vertex index out of range.");
    EXPECT_EQ(ErrorOf([&] { hull->SetVertex(-1, 0, 0, 0); }), "Error: Vertex index out of range.");
    // The index is checked even though this hull has no surfaces that the move could reach.
    EXPECT_EQ(ErrorOf([&] { hull->SetVertexPosition(8, 0, 0, 0, true); }), "Error: Vertex index out of range.");
    hull->Release();

    // Surfaces need a graphics driver.
    ConvexHull* bare = ConvexHull::Box(1, 1, 1);
    EXPECT_EQ(ErrorOf([&] { bare->BuildSurfaces(Mat4()); }), "Error: Assert failed.");
    bare->Release();
}

TEST_F(ConvexHullTest, LineAndSolidSurfacesLeaveHiddenFacesOut)
{
    ConvexHull* hull = BuiltBox();
    ASSERT_NE(hull->wiresurface, nullptr);
    ASSERT_NE(hull->solidsurface, nullptr);
    EXPECT_EQ(hull->wiresurface->primitivetype, Surface::Lines);
    EXPECT_EQ(hull->wiresurface->CountVertices(), 8);
    // The lines share the 8 hull vertices, with two indices for each of the 12 edges. The solid
    // surface gives every face its own 4 corners, so 6 faces make 24 vertices and 12 triangles.
    EXPECT_EQ(hull->wiresurface->CountIndices(), 24);
    EXPECT_EQ(hull->solidsurface->CountVertices(), 24);
    EXPECT_EQ(hull->solidsurface->CountTriangles(), 12);
    for (int i = 0; i < 6; ++i)
    {
        Face* face = hull->GetFace(i);
        EXPECT_EQ(face->solidoffset, 4 * i);
        // Corner k of a face sits at solidoffset + k. Vertex moves rely on this rule to find the
        // right copy.
        ExpectVec3(hull->solidsurface->GetVertexPosition(face->solidoffset + 2),
                   hull->GetVertex(face->GetIndice(2)).x, hull->GetVertex(face->GetIndice(2)).y,
                   hull->GetVertex(face->GetIndice(2)).z);
    }

    // Bottom and -x share one edge: hiding both drops it from the lines.
    hull->GetFace(0)->Hide();
    hull->BuildSurfaces(Mat4());
    // Hiding one face drops no line, since each of its edges still borders a visible face. The
    // solid surface loses its 2 triangles, and the faces behind it move up: face 1 goes from
    // offset 4 to 0.
    EXPECT_EQ(hull->wiresurface->CountIndices(), 24);
    EXPECT_EQ(hull->solidsurface->CountTriangles(), 10);
    EXPECT_EQ(hull->GetFace(0)->solidoffset, -1);
    EXPECT_EQ(hull->GetFace(1)->solidoffset, 0);
    hull->GetFace(2)->Hide();
    hull->BuildSurfaces(Mat4());
    // Only the shared edge has two hidden faces, so 11 edges with 2 indices remain.
    EXPECT_EQ(hull->wiresurface->CountIndices(), 22);
    EXPECT_EQ(hull->solidsurface->CountTriangles(), 8);
    hull->Release();
}

TEST_F(ConvexHullTest, VertexMovesReachEverySurface)
{
    ConvexHull* hull = BuiltBox();
    Material* material = new Material;
    // One face with a material beside five without gives two merged surfaces, so the moved vertex
    // has to be found in both.
    hull->GetFace(1)->SetMaterial(material);
    hull->BuildMergedSurfaces();
    ASSERT_EQ(hull->surfaces.size(), 2u);

    // Vertex 6 lies on the top, +x and +z faces.
    hull->SetVertexPosition(6, 1.5f, 1.5f, 1.5f, true);
    ExpectVec3(hull->GetVertex(6), 1.5f, 1.5f, 1.5f);
    ExpectVec3(hull->wiresurface->GetVertexPosition(6), 1.5f, 1.5f, 1.5f);
    int moved = 0;
    for (Face* face : hull->faces)
    {
        // The position within the face serves three surfaces: k itself in the face's own, and k
        // plus the matching offset in the solid and the merged one.
        const int k = face->GetLocalIndex(6);
        if (k < 0) continue;
        ++moved;
        ExpectVec3(face->surface->GetVertexPosition(k), 1.5f, 1.5f, 1.5f);
        ExpectVec3(hull->solidsurface->GetVertexPosition(face->solidoffset + k), 1.5f, 1.5f, 1.5f);
        ExpectVec3(hull->surfaces[face->mergedindex]->GetVertexPosition(face->mergedoffset + k), 1.5f, 1.5f, 1.5f);
    }
    // Three faces meet at a corner of a box. The count guards against a loop that skipped them
    // all.
    EXPECT_EQ(moved, 3);
    // Only the vertex list and the line surface without surface updates.
    hull->SetVertexPosition(6, 2, 2, 2, false);
    ExpectVec3(hull->wiresurface->GetVertexPosition(6), 2, 2, 2);
    ExpectVec3(hull->GetFace(1)->surface->GetVertexPosition(hull->GetFace(1)->GetLocalIndex(6)), 1.5f, 1.5f, 1.5f);

    // A face added after the last build has no surface and no place in the
    // solid surface: moving its vertex touches neither.
    Face* late = hull->AddFace();
    late->AddIndice(6);
    hull->SetVertexPosition(6, 1, 1, 1, true);
    EXPECT_EQ(late->surface, nullptr);
    EXPECT_EQ(hull->solidsurface->CountVertices(), 24);
    hull->Release();
    material->Release();
}

TEST_F(ConvexHullTest, MergedSurfacesGroupVisibleFacesByMaterial)
{
    ConvexHull* hull = BuiltBox();
    Material* stone = new Material;
    Material* wood = new Material;
    hull->GetFace(0)->SetMaterial(stone);
    hull->GetFace(3)->SetMaterial(stone);
    hull->GetFace(4)->SetMaterial(wood);
    hull->GetFace(5)->Hide();
    hull->BuildMergedSurfaces();
    // Groups are numbered by the first visible face that uses them: face 0 opens stone, face 1 the
    // group without material, face 4 wood. Face 5 is hidden and adds to none, so the second group
    // has just faces 1 and 2, 8 vertices.
    ASSERT_EQ(hull->surfaces.size(), 3u);
    EXPECT_EQ(hull->FindSurface(stone), 0);
    EXPECT_EQ(hull->FindSurface(nullptr), 1);
    EXPECT_EQ(hull->FindSurface(wood), 2);
    EXPECT_EQ(hull->surfaces[0]->CountVertices(), 8);
    EXPECT_EQ(hull->surfaces[0]->CountTriangles(), 4);
    EXPECT_EQ(hull->surfaces[1]->CountVertices(), 8);
    EXPECT_EQ(hull->GetFace(3)->mergedindex, 0);
    // Face 3 is the second stone face and follows the 4 corners of face 0.
    EXPECT_EQ(hull->GetFace(3)->mergedoffset, 4);
    EXPECT_EQ(hull->GetFace(5)->mergedindex, -1);
    EXPECT_EQ(hull->surfaces[0]->GetMaterial(), stone);

    // The same material again keeps them; another one discards them all.
    hull->GetFace(0)->SetMaterial(stone);
    EXPECT_EQ(hull->surfaces.size(), 3u);
    hull->GetFace(0)->SetMaterial(wood);
    // Wood already had a surface, yet everything is dropped rather than patched. The faces'
    // indices go back to -1 with it, so that no later vertex move looks into the emptied list.
    EXPECT_TRUE(hull->surfaces.empty());
    for (Face* face : hull->faces)
    {
        EXPECT_EQ(face->mergedindex, -1);
        EXPECT_EQ(face->mergedoffset, -1);
    }
    hull->Release();
    stone->Release();
    wood->Release();
}

TEST_F(ConvexHullTest, CopyIsIndependentAndPointsAtItsOwnFaces)
{
    ConvexHull* hull = BuiltBox();
    Material* material = new Material;
    hull->GetFace(2)->SetMaterial(material);
    hull->GetFace(2)->SetSelected(true);
    hull->BuildMergedSurfaces();

    ConvexHull* copy = hull->Copy();
    // Copying leaves the source's merged surfaces alone.
    EXPECT_EQ(hull->surfaces.size(), 2u);
    // Face 1 opens the group without material as number 0 together with face 0, so the face with
    // the material falls into number 1.
    EXPECT_EQ(hull->GetFace(2)->mergedindex, 1);

    EXPECT_EQ(copy->driver, driver);
    EXPECT_EQ(copy->CountVertices(), 8);
    EXPECT_EQ(copy->CountFaces(), 6);
    EXPECT_TRUE(copy->surfaces.empty());
    EXPECT_EQ(copy->selectedfaces, 0);
    EXPECT_EQ(copy->aabb, hull->aabb);
    // The copied edges must name faces from this set. Pointers taken over from the source would
    // look right here but dangle as soon as the source is released.
    std::set<Face*> own(copy->faces.begin(), copy->faces.end());
    for (Face* face : copy->faces)
    {
        EXPECT_EQ(face->hull, copy);
        EXPECT_EQ(face->mergedindex, -1);
        EXPECT_EQ(face->mergedoffset, -1);
        EXPECT_FALSE(face->GetSelected());
    }
    EXPECT_EQ(copy->GetFace(2)->GetMaterial(), material);
    ASSERT_EQ(copy->edges.size(), 12u);
    for (size_t i = 0; i < copy->edges.size(); ++i)
    {
        EXPECT_EQ(own.count(copy->edges[i]->face0), 1u);
        EXPECT_EQ(own.count(copy->edges[i]->face1), 1u);
        EXPECT_EQ(copy->edges[i]->v0, hull->edges[i]->v0);
    }
    ASSERT_NE(copy->wiresurface, nullptr);
    EXPECT_NE(copy->wiresurface, hull->wiresurface);
    EXPECT_EQ(copy->solidsurface->CountVertices(), 24);

    // Moving a vertex of the copy leaves the source as it was, and the copy
    // outlives its source.
    copy->SetVertexPosition(0, -3, -3, -3, true);
    ExpectVec3(hull->GetVertex(0), -1, -1, -1);
    ExpectVec3(hull->GetFace(0)->surface->GetVertexPosition(hull->GetFace(0)->GetLocalIndex(0)), -1, -1, -1);
    // From here on, whatever the copy still borrowed from its source would be gone, so the
    // rebuilds below prove that it owns what it uses. BuildEdges has to replace the edges, not add
    // to them: 12, not 24.
    hull->Release();
    copy->BuildEdges();
    copy->Update();
    EXPECT_EQ(copy->edges.size(), 12u);
    copy->BuildMergedSurfaces();
    EXPECT_EQ(copy->surfaces.size(), 2u);
    copy->Release();
    material->Release();
}
