#pragma once

#include "foundation/Object.h"
#include "foundation/math/Mat4.h"
#include "foundation/math/Plane.h"
#include "foundation/math/Vec2.h"
#include "foundation/math/Vec3.h"

#include <string>
#include <vector>

namespace Quorvane
{
    class ConvexHull;
    class Material;
    class Surface;
    class Texture;

    // One planar polygon of a convex hull: a ring of hull vertex indices in
    // winding order, its plane, material, world-aligned texture mapping,
    // smoothing groups, lightmaps with per-vertex lightmap coordinates,
    // hidden and selected flags, and a surface of its own holding the
    // polygon as a triangle fan around its first vertex.
    //
    // Faces are made and owned by their hull (ConvexHull::AddFace). A face
    // whose vertices run counter-clockwise seen from outside has an outward
    // plane normal.
    //
    // Texture coordinates come from world-space positions projected on two
    // mapping planes whose axes follow the dominant axis of the face's
    // world normal, so a brush moving through the world keeps its texture
    // fixed in the world once its coordinates are recomputed.
    //
    // Faces keep Object's class id and class name.
    class Face : public Object
    {
    public:
        Face();
        // Releases both lightmaps, the surface and the material.
        ~Face() noexcept(false) override;


        // Lightmap slot 0 or 1 (held by reference; other slots are an
        // error); the surface follows when it exists.
        virtual Texture* GetLightmap(int index);
        virtual void SetLightmap(Texture* texture, int index);
        // Per-vertex data at face-local vertex i. The setters write the face's
        // surface and, where the face has a place in them, the hull's solid
        // and merged surfaces; the getter reads the face's surface. All need
        // the surface (after BuildSurface) and assert it.
        virtual Vec2 GetVertexTexCoords(int i, int set = 0);
        virtual void SetVertexTexCoords(int i, float u, float v, int set = 0);
        // Adds or removes this face from the hull's count of selected faces.
        virtual void SetSelected(bool selected);
        virtual bool GetSelected();
        virtual bool GetHidden();
        // Hidden faces are left out of the hull's line, solid and merged
        // surfaces at their next build.
        virtual void Hide();
        virtual void Show();
        virtual void SetVertexNormal(int i, float x, float y, float z);
        // Faces smooth shared vertices only with faces sharing a bit.
        virtual void SetSmoothingGroups(int mask);
        virtual int GetSmoothingGroups();
        // A new face of the same hull with this one's polygon, plane, mapping,
        // smoothing groups, visibility, solid-surface offset, material and a
        // copy of the surface. Lightmaps, lightmap coordinates and the
        // selection are not copied; the copy belongs to no merged surface.
        virtual Face* Copy();
        // A different material discards the hull's merged surfaces.
        virtual void SetMaterial(Material* material);
        virtual Material* GetMaterial();
        // Reverses the face when a hull vertex off the face lies more than
        // 0.001 in front of the plane. The plane must be current.
        virtual void CheckWinding();
        // Recomputes the mapping planes from the world normal (matrix is the
        // owner's global matrix) and, when the face has a surface, writes
        // texture set 0, tangents and binormals of it and, when the face is
        // in one, of the hull's merged surface.
        virtual void UpdateTexCoords(const Mat4& matrix);
        // Reverses the winding: indices, lightmap coordinates, vertex map and
        // plane. The surface and the hull's edges are not rebuilt.
        virtual void Reverse();
        // Fills the face's surface (made through the hull's driver) with the
        // polygon, then maps its texture coordinates.
        virtual void BuildSurface(const Mat4& matrix);
        // Plane through the first three vertices; (0, 0, 0, 0) with fewer.
        // The surface's normals become the plane normal.
        virtual void UpdatePlane();
        // Position of the hull vertex on this face, -1 when not on it.
        virtual int GetLocalIndex(int hullindex);
        virtual int CountIndices();
        // Appends a hull vertex to the polygon; returns the new count. A
        // vertex the hull lacks is an error.
        virtual int AddIndice(int hullindex);
        virtual int GetIndice(int i);
        virtual void SetMappingOffset(float u, float v);
        virtual void SetMappingRotation(float u, float v);
        // Neither component may be 0.
        virtual void SetMappingScale(float u, float v);
        virtual Vec2 GetMappingOffset();
        virtual Vec2 GetMappingRotation();
        virtual Vec2 GetMappingScale();
        // Plane 0 is the u axis, 1 the v axis (other indices are an error);
        // the next UpdateTexCoords recomputes both.
        virtual void SetMappingPlane(const Plane& plane, int index);
        virtual Plane GetMappingPlane(int index);

        // The owning hull (not owned).
        ConvexHull* hull = nullptr;
        Plane plane;
        // Hull indices in winding order.
        std::vector<int> indices;
        // Lightmap coordinates of the vertices in the order of indices; may
        // be shorter or empty.
        std::vector<Vec2> lightmapcoords;
        // One vertex per index; null until BuildSurface.
        Surface* surface = nullptr;
        // Per hull vertex, its position in indices or -1.
        std::vector<int> vertexmap;
        Plane mappingplanes[2];
        Vec2 mappingoffset = Vec2(0.0f, 0.0f);
        Vec2 mappingscale = Vec2(1.0f, 1.0f);
        Vec2 mappingrotation = Vec2(0.0f, 0.0f);
        // The hull's merged surface holding this face and the face's first
        // vertex in it; -1 when none.
        int mergedindex = -1;
        int mergedoffset = -1;
        int smoothinggroups = 0;
        // First vertex of this face in the hull's solid surface, -1 when none.
        int solidoffset = -1;
        bool visible = true;
        // Counted reference.
        Material* material = nullptr;
        bool selected = false;
        // Counted references.
        Texture* lightmaps[2] = {nullptr, nullptr};

    private:
        Face(const Face&) = delete;
        Face& operator=(const Face&) = delete;
    };
}
