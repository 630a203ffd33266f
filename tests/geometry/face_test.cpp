/*
 * Checks a hull face through its own methods and the surface built from it: plane and winding,
 * world-aligned texture mapping, lightmap coordinates, reference counts, copying and range errors.
 * The fixture gives each test a fresh hull on a headless driver, and its helpers add vertices and
 * faces to that hull. A test sets up the indices and mapping first, then calls BuildSurface,
 * because per-vertex data lives on the surface and can't be read before it exists. The tests on
 * winding and shared surfaces build a separate box hull, which they release themselves.
 */
#include "GeometryTesting.h"

#include "foundation/RuntimeError.h"
#include "geometry/ConvexHull.h"
#include "geometry/Face.h"
#include "geometry/Surface.h"
#include "graphics/Material.h"
#include "graphics/Texture.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "graphics/headless/HeadlessTexture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    using StubTexture = HeadlessTexture;

    // Runs f and hands back the message of a RuntimeError, or empty text when f returns normally.
    // Other exception types pass through, so they fail the test instead of being compared as a
    // message.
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

    // googletest makes a new fixture object for each test, so hull vertex numbers start again at
    // 0. The tests depend on that when they name vertices by literal index.
    class FaceTest : public ::testing::Test
    {
    protected:
        HeadlessGraphicsDriver* driver = nullptr;
        ConvexHull* hull = nullptr;

        void SetUp() override
        {
            driver = new HeadlessGraphicsDriver;
            hull = ConvexHull::Create();
            hull->driver = driver;
        }

        void TearDown() override
        {
            // The hull keeps a raw pointer to the driver, so it is released while the driver still
            // exists.
            if (hull) hull->Release();
            delete driver;
        }

        // A triangle face at p whose plane normal is the unit normal n.
        Face* Triangle(const Vec3& p, const Vec3& n)
        {
            // The helper axis must not be parallel to n, or the cross product below would be zero
            // and have no direction to normalize. For n = (1, 0, 0), the 0.9 limit switches the
            // helper to the y axis.
            const Vec3 helper = std::fabs(n.x) < 0.9f ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
            // a and b are perpendicular unit vectors in the plane with a x b = n, so the corners
            // p, p + a, p + b wind around n. For n = (0, 1, 0), a is (0, 0, -1) and b is (-1, 0,
            // 0). Corner 0 is p itself, which is why callers read the result for p at vertex 0.
            const Vec3 a = n.Cross(helper).Normalize();
            const Vec3 b = n.Cross(a);
            Face* face = hull->AddFace();
            const Vec3 corners[3] = {p, p + a, p + b};
            for (const Vec3& c : corners) face->AddIndice(hull->AddVertex(c.x, c.y, c.z));
            face->UpdatePlane();
            return face;
        }

        // A unit square in the plane y = 0 facing up, on four new hull
        // vertices.
        Face* Square()
        {
            // Counting from the current size lets a test hold several squares: the first uses
            // vertices 0 to 3, a second one 4 to 7.
            const int base = hull->CountVertices();
            hull->AddVertex(0, 0, 0);
            hull->AddVertex(0, 0, 1);
            hull->AddVertex(1, 0, 1);
            hull->AddVertex(1, 0, 0);
            Face* face = hull->AddFace();
            for (int i = 0; i < 4; ++i) face->AddIndice(base + i);
            face->UpdatePlane();
            return face;
        }
    };
}

TEST_F(FaceTest, TextureCoordinatesFollowTheWorldMapping)
{
    struct Case
    {
        std::string name;
        Vec3 point, normal;
        Vec2 offset, scale, rotation;
        Vec2 expected;
    };
    // An upward face maps x to u and -z to v, so (2, 0, 3) gives (2, -3). Scale divides, so 2
    // gives (1, -1.5). An offset of 0.5 is taken from u and added to v, giving (1.5, -2.5). A turn
    // of 90 degrees takes (u, v) to (v, -u), giving (-3, -2). For the two side faces v is -y,
    // while u is x towards -z and z towards +x.
    const Case cases[] = {
        {"up", Vec3(2, 0, 3), Vec3(0, 1, 0), Vec2(0, 0), Vec2(1, 1), Vec2(0, 0), Vec2(2, -3)},
        {"up, scale 2", Vec3(2, 0, 3), Vec3(0, 1, 0), Vec2(0, 0), Vec2(2, 2), Vec2(0, 0), Vec2(1, -1.5f)},
        {"up, offset 0.5", Vec3(2, 0, 3), Vec3(0, 1, 0), Vec2(0.5f, 0.5f), Vec2(1, 1), Vec2(0, 0), Vec2(1.5f, -2.5f)},
        {"up, turned 90", Vec3(2, 0, 3), Vec3(0, 1, 0), Vec2(0, 0), Vec2(1, 1), Vec2(90, 90), Vec2(-3, -2)},
        {"towards -z", Vec3(2, 3, 0), Vec3(0, 0, -1), Vec2(0, 0), Vec2(1, 1), Vec2(0, 0), Vec2(2, -3)},
        {"towards +x", Vec3(0, 3, 2), Vec3(1, 0, 0), Vec2(0, 0), Vec2(1, 1), Vec2(0, 0), Vec2(2, -3)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Face* face = Triangle(c.point, c.normal);
        // The mapping settings go in before BuildSurface, which works out the texture coordinates
        // that are read back below.
        face->SetMappingOffset(c.offset.x, c.offset.y);
        face->SetMappingScale(c.scale.x, c.scale.y);
        face->SetMappingRotation(c.rotation.x, c.rotation.y);
        face->BuildSurface(Mat4());
        ExpectVec2(face->GetVertexTexCoords(0, 0), c.expected.x, c.expected.y);
    }

    // World-aligned: the same face made at the origin of a hull placed at
    // (2, 0, 3) maps the same, and moving the owner moves the mapping.
    Face* face = Triangle(Vec3(0, 0, 0), Vec3(0, 1, 0));
    Mat4 placed;
    placed.MakeTranslation(2, 0, 3);
    face->BuildSurface(placed);
    ExpectVec2(face->GetVertexTexCoords(0, 0), 2, -3);
    placed.MakeTranslation(0, 0, 0);
    // Refreshes the coordinates on the existing surface for the new placement, with no rebuild in
    // between.
    face->UpdateTexCoords(placed);
    ExpectVec2(face->GetVertexTexCoords(0, 0), 0, 0);
}

TEST_F(FaceTest, DominantAxisPicksTheMappingPlanes)
{
    struct Case
    {
        std::string name;
        Vec3 normal;
        Vec3 u, v;
    };
    // Using one value for both components makes the ties exact and keeps the normal at unit
    // length, since s * s + s * s is 1 up to rounding.
    const float s = 1.0f / std::sqrt(2.0f);
    // The component with the largest magnitude chooses the axis. Its sign flips u but leaves v
    // alone, as the +x and -x rows show. In a tie z wins over x and y, and y wins over x.
    const Case cases[] = {
        {"+x", Vec3(1, 0.5f, 0).Normalize(), Vec3(0, 0, 1), Vec3(0, -1, 0)},
        {"-x", Vec3(-1, 0.5f, 0).Normalize(), Vec3(0, 0, -1), Vec3(0, -1, 0)},
        {"+y", Vec3(0, 1, 0), Vec3(1, 0, 0), Vec3(0, 0, -1)},
        {"-y", Vec3(0, -1, 0), Vec3(-1, 0, 0), Vec3(0, 0, -1)},
        {"+z", Vec3(0, 0, 1), Vec3(-1, 0, 0), Vec3(0, -1, 0)},
        {"-z", Vec3(0, 0, -1), Vec3(1, 0, 0), Vec3(0, -1, 0)},
        {"x and y tie: y", Vec3(s, s, 0), Vec3(1, 0, 0), Vec3(0, 0, -1)},
        {"x and z tie: z", Vec3(s, 0, s), Vec3(-1, 0, 0), Vec3(0, -1, 0)},
        {"y and z tie: z", Vec3(0, s, s), Vec3(-1, 0, 0), Vec3(0, -1, 0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Face* face = Triangle(Vec3(0, 0, 0), c.normal);
        face->BuildSurface(Mat4());
        ExpectVec3(face->GetMappingPlane(0).GetNormal(), c.u.x, c.u.y, c.u.z);
        ExpectVec3(face->GetMappingPlane(1).GetNormal(), c.v.x, c.v.y, c.v.z);
        // Tangent and binormal are the mapping axes (hull space is world
        // space here).
        ExpectVec3(face->surface->GetVertexTangent(1), c.u.x, c.u.y, c.u.z);
        ExpectVec3(face->surface->GetVertexBinormal(2), c.v.x, c.v.y, c.v.z);
    }

    // The axis comes from the world normal: a +x face turned 90 degrees
    // about z faces up, and its tangent is the world u axis in hull space.
    Face* face = Triangle(Vec3(0, 0, 0), Vec3(1, 0, 0));
    Mat4 turned;
    turned.MakeRotationZ(90);
    face->BuildSurface(turned);
    // The mapping plane stays in world space, while the tangent is taken back through the hull's
    // rotation. Undoing 90 degrees about z carries (1, 0, 0) to (0, -1, 0).
    ExpectVec3(face->GetMappingPlane(0).GetNormal(), 1, 0, 0);
    ExpectVec3(face->surface->GetVertexTangent(0), 0, -1, 0);
}

TEST_F(FaceTest, BuildSurfaceMakesAFanWithThePlaneNormal)
{
    Face* face = Square();
    StubTexture* lightmap = new StubTexture;
    Material* material = new Material;
    face->SetLightmap(lightmap, 1);
    face->SetMaterial(material);
    // Deliberately two entries for four vertices: vertex 1 gets its own entry in coordinate set 1,
    // and vertex 2, past the end of the list, gets (0, 0).
    face->lightmapcoords = {Vec2(0.1f, 0.2f), Vec2(0.3f, 0.4f)};
    face->BuildSurface(Mat4());
    Surface* surface = face->surface;
    // The fatal assertions end the test here, before the loops below use a null surface or read
    // past its vertices.
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(surface->CountVertices(), 4);
    ASSERT_EQ(surface->CountTriangles(), 2);
    // The triangles share corner 0 and step along the rest, (0, i, i + 1), so four vertices give
    // two triangles.
    const int fan[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(surface->GetIndice(i), fan[i]);
    ExpectVec3(face->plane.GetNormal(), 0, 1, 0);
    for (int i = 0; i < 4; ++i)
    {
        ExpectVec3(surface->GetVertexPosition(i), hull->GetVertex(i).x, hull->GetVertex(i).y, hull->GetVertex(i).z);
        ExpectVec3(surface->GetVertexNormal(i), 0, 1, 0);
        EXPECT_EQ(surface->GetVertexColor(i).w, 1.0f);
    }
    ExpectVec2(surface->GetVertexTexCoords(1, 1), 0.3f, 0.4f);
    ExpectVec2(surface->GetVertexTexCoords(2, 1), 0, 0);
    EXPECT_EQ(surface->GetMaterial(), material);
    EXPECT_EQ(surface->lightmaps[1], lightmap);
    EXPECT_EQ(face->GetLightmap(1), lightmap);

    // Rebuilding refills the same surface.
    face->BuildSurface(Mat4());
    EXPECT_EQ(face->surface, surface);
    // Still four, not eight: a rebuild replaces the old vertices instead of appending to them.
    EXPECT_EQ(surface->CountVertices(), 4);

    // UpdatePlane rewrites the surface's normals.
    surface->SetVertexNormal(2, 1, 0, 0);
    face->UpdatePlane();
    ExpectVec3(surface->GetVertexNormal(2), 0, 1, 0);

    // Fewer than three vertices: no plane, no triangle, never reversed.
    Face* line = hull->AddFace();
    line->AddIndice(0);
    line->AddIndice(1);
    line->UpdatePlane();
    EXPECT_EQ(line->plane, Plane(0, 0, 0, 0));
    line->CheckWinding();
    EXPECT_EQ(line->GetIndice(0), 0);
    line->BuildSurface(Mat4());
    EXPECT_EQ(line->surface->CountVertices(), 2);
    EXPECT_EQ(line->surface->CountTriangles(), 0);

    // Drops only the references the test got from new. The face and its surfaces hold their own.
    lightmap->Release();
    material->Release();
}

TEST_F(FaceTest, ReverseTurnsIndicesMapPlaneAndLightmapCoordinates)
{
    Face* face = Square();
    face->lightmapcoords = {Vec2(0.1f, 0.1f), Vec2(0.2f, 0.2f), Vec2(0.3f, 0.3f), Vec2(0.4f, 0.4f)};
    face->Reverse();
    // GetLocalIndex goes from hull vertex to position in the face, GetIndice the other way. Both
    // must turn together, so hull vertex 0 now sits at position 3.
    EXPECT_EQ(face->GetLocalIndex(0), 3);
    EXPECT_EQ(face->GetLocalIndex(3), 0);
    EXPECT_EQ(face->GetIndice(0), 3);
    ExpectVec3(face->plane.GetNormal(), 0, -1, 0);
    // Recomputing the plane from the turned indices must agree with the plane that Reverse
    // flipped.
    face->UpdatePlane();
    ExpectVec3(face->plane.GetNormal(), 0, -1, 0);
    // Each hull vertex keeps its own lightmap coordinates.
    face->BuildSurface(Mat4());
    for (int h = 0; h < 4; ++h)
    {
        // Vertex h is now at position 3 - h, so the lookup must go through the map. Vertex 0 is
        // read at position 3 and still has 0.1.
        const int k = face->GetLocalIndex(h);
        ExpectVec2(face->GetVertexTexCoords(k, 1), 0.1f * (h + 1), 0.1f * (h + 1));
    }

    // A short list still pairs with the right vertices.
    Face* other = Square();
    other->lightmapcoords = {Vec2(0.5f, 0.5f), Vec2(0.6f, 0.6f)};
    other->Reverse();
    other->BuildSurface(Mat4());
    // This square uses hull vertices 4 to 7. After the turn, vertices 4 and 5 are at positions 3
    // and 2, so their two entries must move to the end of the list. Vertex 6, at position 1, had
    // no entry and reads (0, 0).
    ExpectVec2(other->GetVertexTexCoords(other->GetLocalIndex(4), 1), 0.5f, 0.5f);
    ExpectVec2(other->GetVertexTexCoords(other->GetLocalIndex(5), 1), 0.6f, 0.6f);
    ExpectVec2(other->GetVertexTexCoords(other->GetLocalIndex(6), 1), 0, 0);
}

TEST_F(FaceTest, CheckWindingReversesInwardFacesOnly)
{
    ConvexHull* box = ConvexHull::Box(2, 2, 2);
    // The bottom face is listed as (3, 2, 1, 0), which winds inwards: the
    // builder's CheckWindings turned it.
    Face* bottom = box->GetFace(0);
    EXPECT_EQ(bottom->GetIndice(0), 0);
    ExpectVec3(bottom->plane.GetNormal(), 0, -1, 0);
    // Turning it back and checking again restores it; an outward face is
    // left alone.
    bottom->Reverse();
    ExpectVec3(bottom->plane.GetNormal(), 0, 1, 0);
    bottom->CheckWinding();
    ExpectVec3(bottom->plane.GetNormal(), 0, -1, 0);
    Face* top = box->GetFace(1);
    // A copy by value, so that a change made by CheckWinding would show in the comparison.
    const std::vector<int> before = top->indices;
    top->CheckWinding();
    EXPECT_EQ(top->indices, before);
    box->Release();
}

TEST_F(FaceTest, PerVertexDataReachesEverySurfaceHoldingTheFace)
{
    ConvexHull* box = ConvexHull::Box(2, 2, 2);
    box->driver = driver;
    box->BuildSurfaces(Mat4());
    box->BuildMergedSurfaces();
    // The face's vertices now exist in three places: its own surface, solidsurface from
    // solidoffset on, and surfaces[mergedindex] from mergedoffset on. A setter on the face has to
    // write to all three, adding the local vertex number to each offset.
    Face* face = box->GetFace(3);
    face->SetVertexNormal(2, 0, 0, 1);
    face->SetVertexTexCoords(2, 7, 8, 0);
    face->SetVertexTexCoords(1, 5, 6, 1);
    ExpectVec3(face->surface->GetVertexNormal(2), 0, 0, 1);
    ExpectVec3(box->solidsurface->GetVertexNormal(face->solidoffset + 2), 0, 0, 1);
    Surface* merged = box->surfaces[face->mergedindex];
    ExpectVec3(merged->GetVertexNormal(face->mergedoffset + 2), 0, 0, 1);
    ExpectVec2(face->GetVertexTexCoords(2, 0), 7, 8);
    ExpectVec2(box->solidsurface->GetVertexTexCoords(face->solidoffset + 2, 0), 7, 8);
    ExpectVec2(merged->GetVertexTexCoords(face->mergedoffset + 1, 1), 5, 6);
    // Neighbouring vertices are untouched.
    ExpectVec3(box->solidsurface->GetVertexNormal(face->solidoffset + 3), 1, 0, 0);

    // Texture coordinates: the merged surface follows, the solid surface
    // keeps what it copied.
    Mat4 moved;
    moved.MakeTranslation(0, 0, 10);
    face->UpdateTexCoords(moved);
    // Vertex 0 is used because the setters above overwrote coordinates only on vertices 1 and 2.
    const Vec2 uv = face->GetVertexTexCoords(0, 0);
    ExpectVec2(merged->GetVertexTexCoords(face->mergedoffset, 0), uv.x, uv.y);
    // Comparing u is enough. This face points towards +x, where u follows world z, so the move by
    // 10 along z shifts it.
    EXPECT_NE(box->solidsurface->GetVertexTexCoords(face->solidoffset, 0).x, uv.x);
    box->Release();
}

TEST_F(FaceTest, SelectionMaterialAndCopy)
{
    Face* face = Square();
    face->SetSelected(true);
    face->SetSelected(true);
    // Selecting twice counts once, so the hull's counter follows changes of state and not calls.
    EXPECT_EQ(hull->selectedfaces, 1);
    face->SetSelected(false);
    EXPECT_EQ(hull->selectedfaces, 0);
    face->Hide();
    EXPECT_TRUE(face->GetHidden());
    face->Show();
    EXPECT_FALSE(face->GetHidden());

    Material* material = new Material;
    StubTexture* lightmap = new StubTexture;
    face->SetMaterial(material);
    face->SetMaterial(material);
    // One reference belongs to the test and one to the face. Setting the same material again must
    // not add another.
    EXPECT_EQ(material->GetRefCount(), 2);
    face->SetLightmap(lightmap, 0);
    face->SetSmoothingGroups(6);
    face->SetMappingScale(2, 3);
    face->SetSelected(true);
    face->lightmapcoords = {Vec2(1, 1)};
    face->BuildSurface(Mat4());
    // The face and its surface each hold a reference.
    const int references = material->GetRefCount();
    EXPECT_EQ(references, 3);

    // The copy stays in the same hull and takes over geometry, mapping and material, but starts
    // without lightmaps, lightmap coordinates or selection.
    Face* copy = face->Copy();
    EXPECT_EQ(copy->hull, hull);
    EXPECT_EQ(copy->indices, face->indices);
    EXPECT_EQ(copy->vertexmap, face->vertexmap);
    EXPECT_EQ(copy->plane, face->plane);
    EXPECT_EQ(copy->GetSmoothingGroups(), 6);
    ExpectVec2(copy->GetMappingScale(), 2, 3);
    EXPECT_EQ(copy->GetMaterial(), material);
    // The copied face and its own new surface each take a reference, so the count goes from 3 to
    // 5. Releasing the copy gives both back.
    EXPECT_EQ(material->GetRefCount(), references + 2);
    EXPECT_EQ(copy->GetLightmap(0), nullptr);
    EXPECT_TRUE(copy->lightmapcoords.empty());
    EXPECT_FALSE(copy->GetSelected());
    ASSERT_NE(copy->surface, nullptr);
    EXPECT_NE(copy->surface, face->surface);
    EXPECT_EQ(copy->surface->CountVertices(), 4);
    copy->Release();
    EXPECT_EQ(material->GetRefCount(), references);

    face->SetMaterial(nullptr);
    // Clearing the material reaches the built surface too, so both references go and only the
    // test's remains.
    EXPECT_EQ(material->GetRefCount(), 1);
    EXPECT_EQ(face->surface->GetMaterial(), nullptr);
    material->Release();
    lightmap->Release();
}

TEST_F(FaceTest, IndicesAndSlotsOutOfRangeAreErrors)
{
    Face* face = Square();
    EXPECT_EQ(ErrorOf([&] { face->AddIndice(4); }), "Error: Vertex index out of range.");
    EXPECT_EQ(ErrorOf([&] { face->AddIndice(-1); }), "Error: Vertex index out of range.");
    // The rejected calls must leave the face with its four indices.
    EXPECT_EQ(face->CountIndices(), 4);
    // Looking up a vertex the face doesn't use is an ordinary question, answered with -1 even when
    // the number is beyond the hull's vertices.
    EXPECT_EQ(face->GetLocalIndex(99), -1);
    EXPECT_EQ(ErrorOf([&] { face->GetIndice(4); }), "Error: Indice out of range.");
    EXPECT_EQ(ErrorOf([&] { face->SetLightmap(nullptr, 2); }), "Error: Lightmap index out of range.");
    EXPECT_EQ(ErrorOf([&] { face->GetLightmap(-1); }), "Error: Lightmap index out of range.");
    EXPECT_EQ(ErrorOf([&] { face->GetMappingPlane(2); }), "Error: Mapping plane index out of range.");
    // Per-vertex data needs the surface; mapping planes do not.
    EXPECT_EQ(ErrorOf([&] { face->SetVertexNormal(0, 0, 1, 0); }), "Error: Assert failed.");
    EXPECT_EQ(ErrorOf([&] { face->GetVertexTexCoords(0, 0); }), "Error: Assert failed.");
    // No surface has been built yet, but the call still sets the mapping planes. An upward face
    // gets the x axis for u.
    face->UpdateTexCoords(Mat4());
    EXPECT_EQ(face->GetMappingPlane(0), Plane(1, 0, 0, 0));
    // A vertex added later extends every face's map.
    const int added = hull->AddVertex(0, 1, 0);
    EXPECT_EQ(face->GetLocalIndex(added), -1);
    // The map has one entry per hull vertex, so the fifth vertex grows it to 5, with -1 for this
    // face.
    EXPECT_EQ(face->vertexmap.size(), 5u);
}
