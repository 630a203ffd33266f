/*
 * Keeps one polygon of a convex hull: an ordered list of hull vertex indices, the plane through
 * them, and a render surface with projected texture coordinates. The list and vertexmap mirror
 * each other, one going from local position to hull vertex and the other back, with -1 for hull
 * vertices outside the face. AddIndice fills both, UpdatePlane derives the plane, CheckWinding
 * turns the face outward if needed, and BuildSurface then creates the vertices and has
 * UpdateTexCoords map them. The hull may hold further copies of these vertices in its solid
 * surface and in a merged surface, so the vertex setters write there as well, at stored offsets.
 */
#include "geometry/Face.h"

#include "foundation/Debug.h"
#include "foundation/math/Math.h"
#include "foundation/math/Triangle.h"
#include "geometry/ConvexHull.h"
#include "geometry/Surface.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Material.h"
#include "graphics/Texture.h"

#include <algorithm>

namespace Quorvane
{
    namespace
    {
        // Lightmaps and mapping planes come in pairs, so callers test the index here before they
        // touch the array.
        void CheckSlot(int index, const char* message)
        {
            if (index != 0 && index != 1) Debug::Error(message);
        }

        // A direction carried by the rotation and scale rows of a matrix.
        Vec3 RotateVector(const Mat4& m, const Vec3& v)
        {
            return Vec3(m.i.x * v.x + m.j.x * v.y + m.k.x * v.z, m.i.y * v.x + m.j.y * v.y + m.k.y * v.z,
                        m.i.z * v.x + m.j.z * v.y + m.k.z * v.z);
        }

        // The new reference is taken before the old one is given up; otherwise setting the same
        // texture again could destroy it when this slot holds the last reference. The slot already
        // has its new value when Release runs.
        void Assign(Texture*& slot, Texture* texture)
        {
            if (texture) texture->AddRef();
            Texture* old = slot;
            slot = texture;
            if (old) old->Release();
        }
    }

    Face::Face() = default;

    // Gives back the references the face holds on lightmaps, surface and material, clearing each
    // pointer before its Release so that nothing run from there finds a stale one. The hull is a
    // plain back pointer and is not released.
    Face::~Face() noexcept(false)
    {
        for (Texture*& lightmap : lightmaps)
        {
            Texture* old = lightmap;
            lightmap = nullptr;
            if (old) old->Release();
        }
        Surface* oldsurface = surface;
        surface = nullptr;
        if (oldsurface) oldsurface->Release();
        Material* oldmaterial = material;
        material = nullptr;
        if (oldmaterial) oldmaterial->Release();
    }

    Texture* Face::GetLightmap(int index)
    {
        CheckSlot(index, "Lightmap index out of range.");
        return lightmaps[index];
    }

    void Face::SetLightmap(Texture* texture, int index)
    {
        CheckSlot(index, "Lightmap index out of range.");
        Assign(lightmaps[index], texture);
        // Without a surface the texture waits in its slot until BuildSurface passes it on.
        if (surface) surface->SetLightmap(texture, index);
    }

    Vec2 Face::GetVertexTexCoords(int i, int set)
    {
        Debug::Assert(surface != nullptr, "Assert failed.");
        return surface->GetVertexTexCoords(i, set);
    }

    void Face::SetVertexTexCoords(int i, float u, float v, int set)
    {
        Debug::Assert(surface != nullptr, "Assert failed.");
        surface->SetVertexTexCoords(i, u, v, set);
        // Index i is local to the face; the offset turns it into the index inside the shared
        // surface. With mergedoffset 8, vertex 2 of the face is vertex 10 of the merged surface.
        // An offset or index of -1 means the face has no copy there, and any other value requires
        // a hull.
        if (solidoffset >= 0 && hull->solidsurface) hull->solidsurface->SetVertexTexCoords(i + solidoffset, u, v, set);
        if (mergedindex >= 0) hull->surfaces[mergedindex]->SetVertexTexCoords(i + mergedoffset, u, v, set);
    }

    void Face::SetSelected(bool value)
    {
        // Setting the same state twice must not count twice, or the hull's selectedfaces would
        // drift from the real number.
        if (value == selected) return;
        selected = value;
        if (hull) hull->selectedfaces += value ? 1 : -1;
    }

    bool Face::GetSelected() { return selected; }

    bool Face::GetHidden() { return !visible; }

    void Face::Hide() { visible = false; }

    void Face::Show() { visible = true; }

    // Writes the same places as SetVertexTexCoords. The value in the face's own surface lasts
    // until UpdatePlane or BuildSurface puts the plane's normal back.
    void Face::SetVertexNormal(int i, float x, float y, float z)
    {
        Debug::Assert(surface != nullptr, "Assert failed.");
        surface->SetVertexNormal(i, x, y, z);
        if (solidoffset >= 0 && hull->solidsurface) hull->solidsurface->SetVertexNormal(i + solidoffset, x, y, z);
        if (mergedindex >= 0) hull->surfaces[mergedindex]->SetVertexNormal(i + mergedoffset, x, y, z);
    }

    void Face::SetSmoothingGroups(int mask) { smoothinggroups = mask; }

    int Face::GetSmoothingGroups() { return smoothinggroups; }

    // The copy still points to the source's hull and keeps solidoffset, so until its hull is
    // changed, vertex writes through it also reach that hull's solid surface.
    Face* Face::Copy()
    {
        Face* face = new Face;
        face->hull = hull;
        face->plane = plane;
        face->vertexmap = vertexmap;
        face->indices = indices;
        face->mappingplanes[0] = mappingplanes[0];
        face->mappingplanes[1] = mappingplanes[1];
        face->mappingoffset = mappingoffset;
        face->mappingscale = mappingscale;
        face->mappingrotation = mappingrotation;
        face->solidoffset = solidoffset;
        face->smoothinggroups = smoothinggroups;
        face->visible = visible;
        // The copy belongs to no merged surface: a copied hull starts without
        // any, and the source hull keeps its own (the material is taken
        // directly rather than through SetMaterial, which would discard them).
        face->mergedindex = -1;
        face->mergedoffset = -1;
        // Both faces release the material when destroyed, so the copy needs a reference of its
        // own.
        if (material) material->AddRef();
        face->material = material;
        if (surface) face->surface = surface->Copy();
        return face;
    }

    void Face::SetMaterial(Material* value)
    {
        // Returning early matters beyond speed: going on would make the hull discard its merged
        // surfaces for no change.
        if (value == material) return;
        if (value) value->AddRef();
        Material* old = material;
        material = value;
        if (old) old->Release();
        if (surface) surface->SetMaterial(value);
        if (hull) hull->ClearSurfaces();
    }

    Material* Face::GetMaterial() { return material; }

    // Needs a current plane. All other vertices of a convex hull lie behind a face that points
    // outward, so a single one in front shows that the winding is the wrong way round. The
    // tolerance of 0.001 lets vertices nearly in the plane pass despite rounding.
    void Face::CheckWinding()
    {
        const int count = static_cast<int>(vertexmap.size());
        for (int v = 0; v < count; ++v)
        {
            if (vertexmap[v] != -1) continue;
            if (plane.DistanceToPoint(hull->vertices[v]) > 0.001f)
            {
                Reverse();
                return;
            }
        }
    }

    // Projects the texture along the world axis closest to the face normal. Positions are taken
    // through the matrix first, so the texture is fixed to the world and the result goes stale
    // when the matrix or a mapping setting changes.
    void Face::UpdateTexCoords(const Mat4& matrix)
    {
        // The world normal picks the projection axes. Ties go to y over x
        // and to z over both; a zero component counts as negative.
        const Vec3 n = RotateVector(matrix, plane.GetNormal()).Normalize();
        const float ax = Math::Abs(n.x), ay = Math::Abs(n.y), az = Math::Abs(n.z);
        Vec3 u0, v0;
        if (ax > ay && ax > az)
        {
            // In all three cases u0 changes sign with the normal, so that u0 cross v0 points to
            // the face's own side. Without this the image would appear mirrored on one of two
            // opposite sides.
            u0 = n.x > 0.0f ? Vec3(0.0f, 0.0f, -1.0f) : Vec3(0.0f, 0.0f, 1.0f);
            v0 = Vec3(0.0f, 1.0f, 0.0f);
        }
        else if (ay >= ax && ay > az)
        {
            u0 = n.y > 0.0f ? Vec3(-1.0f, 0.0f, 0.0f) : Vec3(1.0f, 0.0f, 0.0f);
            v0 = Vec3(0.0f, 0.0f, 1.0f);
        }
        else
        {
            u0 = n.z > 0.0f ? Vec3(1.0f, 0.0f, 0.0f) : Vec3(-1.0f, 0.0f, 0.0f);
            v0 = Vec3(0.0f, 1.0f, 0.0f);
        }

        const float ru = mappingrotation.x, rv = mappingrotation.y;
        // Each axis has its own angle. Equal angles turn the texture as a whole, different ones
        // skew it.
        const Vec3 uaxis = u0 * Math::Cos(ru) + v0 * Math::Sin(ru);
        const Vec3 vaxis = u0 * -Math::Sin(rv) + v0 * Math::Cos(rv);
        // Dividing by the scale makes a larger value stretch the texture: at 2, the coordinate
        // changes by 1 over 2 units. Neither scale may be 0.
        const Vec3 normal0 = -uaxis / mappingscale.x;
        const Vec3 normal1 = -vaxis / mappingscale.y;
        mappingplanes[0] = Plane(normal0.x, normal0.y, normal0.z, mappingoffset.x);
        mappingplanes[1] = Plane(normal1.x, normal1.y, normal1.z, mappingoffset.y);

        // The mapping axes in hull space, for tangents and binormals.
        const Mat4 inverse = matrix.Inverse();
        const bool identity = matrix == Mat4();
        const Vec3 tangent = identity ? normal0 : RotateVector(inverse, normal0);
        const Vec3 binormal = identity ? normal1 : RotateVector(inverse, normal1);

        // A face made since the hull's last BuildSurfaces has only its
        // mapping planes until it gets a surface.
        if (!surface) return;
        Surface* merged = mergedindex >= 0 ? hull->surfaces[mergedindex] : nullptr;
        const int count = surface->CountVertices();
        for (int i = 0; i < count; ++i)
        {
            const Vec3 p = matrix * surface->GetVertexPosition(i);
            // The offset is subtracted in u but added in v. For a face towards +z with no
            // rotation, scale (2, 2) and offset (0.25, 0.5), the point (4, 2, 0) gets u = -2 -
            // 0.25 = -2.25 and v = -1 + 0.5 = -0.5.
            const float u = p.Dot(normal0) - mappingoffset.x;
            const float v = p.Dot(normal1) + mappingoffset.y;
            surface->SetVertexTexCoords(i, u, v, 0);
            surface->SetVertexBinormal(i, binormal.x, binormal.y, binormal.z);
            surface->SetVertexTangent(i, tangent.x, tangent.y, tangent.z);
            if (merged)
            {
                // The merged surface receives the mapping axes as they are in world space, while
                // the face's own surface has them in hull space.
                merged->SetVertexTexCoords(i + mergedoffset, u, v, 0);
                merged->SetVertexBinormal(i + mergedoffset, normal1.x, normal1.y, normal1.z);
                merged->SetVertexTangent(i + mergedoffset, normal0.x, normal0.y, normal0.z);
            }
        }
    }

    // Turns the face to the other side. Local positions are mirrored, with n = 4 from 0 to 3 and
    // from 1 to 2, so vertexmap still matches the reversed list. This relies on each hull vertex
    // being listed once, since a repeated one would be mirrored twice. An existing surface keeps
    // its former order until BuildSurface.
    void Face::Reverse()
    {
        const int n = CountIndices();
        for (int i = 0; i < n; ++i) vertexmap[indices[i]] = n - vertexmap[indices[i]] - 1;
        plane.Invert();
        std::reverse(indices.begin(), indices.end());
        // Lightmap coordinates pair with indices by position, so they turn
        // with them. A short list is padded first: the vertices without
        // coordinates move to its front.
        if (!lightmapcoords.empty())
        {
            // With n = 4, the list a, b becomes a, b, 0, 0 and then 0, 0, b, a. Entries beyond n
            // are dropped before the turn.
            lightmapcoords.resize(n, Vec2(0.0f, 0.0f));
            std::reverse(lightmapcoords.begin(), lightmapcoords.end());
        }
    }

    // Rebuilds the surface from the index list and reuses the object if there is one. Vertices go
    // in by list order, which makes a surface vertex number the same as the local index in
    // vertexmap.
    void Face::BuildSurface(const Mat4& matrix)
    {
        Debug::Assert(hull && hull->driver, "Assert failed.");
        if (!surface) surface = hull->driver->CreateSurface();
        Debug::Assert(surface != nullptr, "Assert failed.");
        surface->Clear();
        surface->SetLightmap(lightmaps[0], 0);
        surface->SetLightmap(lightmaps[1], 1);
        const Vec3 normal = plane.GetNormal();
        const int n = CountIndices();
        for (int i = 0; i < n; ++i)
        {
            surface->AddVertex(hull->vertices[indices[i]], normal, Vec2(0.0f), Vec2(0.0f), Vec4(1.0f));
            if (i < static_cast<int>(lightmapcoords.size()))
                surface->SetVertexTexCoords(i, lightmapcoords[i].x, lightmapcoords[i].y, 1);
            // A fan around vertex 0, which covers the polygon because it is convex. Five vertices
            // give 0 1 2, 0 2 3 and 0 3 4.
            if (i > 1) surface->AddTriangle(0, i - 1, i);
        }
        surface->SetMaterial(material);
        UpdateTexCoords(matrix);
    }

    // The first three indices define the plane, so their order decides which way it faces. Fewer
    // than three give a zero plane. Vertex normals already in the surface are all reset to the
    // plane's.
    void Face::UpdatePlane()
    {
        if (CountIndices() < 3)
            plane = Plane(0.0f, 0.0f, 0.0f, 0.0f);
        else
            plane = Plane(Triangle(hull->vertices[indices[0]], hull->vertices[indices[1]], hull->vertices[indices[2]]));
        if (!surface) return;
        const int count = surface->CountVertices();
        for (int i = 0; i < count; ++i) surface->SetVertexNormal(i, plane.x, plane.y, plane.z);
    }

    // For a face listing 5, 2, 7 in a hull of eight vertices, 2 gives 1 and 3 gives -1. An index
    // outside the map also gives -1 rather than an error.
    int Face::GetLocalIndex(int hullindex)
    {
        if (hullindex < 0 || hullindex >= static_cast<int>(vertexmap.size())) return -1;
        return vertexmap[hullindex];
    }

    int Face::CountIndices() { return static_cast<int>(indices.size()); }

    // The vertexmap must have been sized to the hull's vertices beforehand. Returns the new number
    // of indices, not the position of the added one, which is one less.
    int Face::AddIndice(int hullindex)
    {
        if (hullindex < 0 || hullindex >= static_cast<int>(vertexmap.size())) Debug::Error("Vertex index out of range.");
        indices.push_back(hullindex);
        vertexmap[hullindex] = CountIndices() - 1;
        return CountIndices();
    }

    int Face::GetIndice(int i)
    {
        if (i < 0 || i >= CountIndices()) Debug::Error("Indice out of range.");
        return indices[i];
    }

    // The offset, rotation and scale setters just store their values; texture coordinates follow
    // at the next UpdateTexCoords.
    void Face::SetMappingOffset(float u, float v) { mappingoffset = Vec2(u, v); }

    void Face::SetMappingRotation(float u, float v) { mappingrotation = Vec2(u, v); }

    void Face::SetMappingScale(float u, float v) { mappingscale = Vec2(u, v); }

    Vec2 Face::GetMappingOffset() { return mappingoffset; }

    Vec2 Face::GetMappingRotation() { return mappingrotation; }

    Vec2 Face::GetMappingScale() { return mappingscale; }

    // A plane set here lasts until the next UpdateTexCoords, which derives both planes anew from
    // offset, rotation and scale without reading the old ones.
    void Face::SetMappingPlane(const Plane& value, int index)
    {
        CheckSlot(index, "Mapping plane index out of range.");
        mappingplanes[index] = value;
    }

    Plane Face::GetMappingPlane(int index)
    {
        CheckSlot(index, "Mapping plane index out of range.");
        return mappingplanes[index];
    }
}
