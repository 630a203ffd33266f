#pragma once

#include "foundation/Object.h"
#include "foundation/math/AABB.h"
#include "foundation/math/Mat4.h"
#include "foundation/math/Vec3.h"

#include <string>
#include <vector>

namespace Quorvane
{
    class Edge;
    class Face;
    class GraphicsDriver;
    class Material;
    class PickInfo;
    class Surface;

    // A convex polyhedron as vertex positions, polygonal faces referring to
    // them by index and the edges between faces, in the hull's own space.
    // It is the geometry of brushes and the camera's view volume.
    //
    // A hull is built in stages: vertices and faces (AddVertex, AddFace,
    // Face::AddIndice), then Update (edges when none, planes, box), then
    // CheckWindings and BuildEdges when windings may have changed, then
    // BuildSurfaces (face surfaces, line and solid surfaces). Operations
    // that write surfaces need the last stage.
    //
    // For drawing the hull owns a line surface of the visible faces' edges
    // (its vertices are the hull vertices in order), a solid surface of all
    // visible faces and, on request, one merged surface per material.
    //
    // Hulls keep Object's class id and class name.
    class ConvexHull : public Object
    {
    public:
        // An empty hull.
        static ConvexHull* Create();
        // Centred boxes and wedges of the given full extents. The box's
        // vertex numbering is fixed: 0..3 the bottom (-y) corners (-x,-z),
        // (+x,-z), (+x,+z), (-x,+z), then 4..7 the same on top; the camera
        // writes its frustum corners by these numbers.
        static ConvexHull* Box(float width, float height, float depth);
        static ConvexHull* Wedge(float width, float height, float depth);
        // Null with fewer than 3 sides.
        static ConvexHull* Cylinder(float width, float height, float depth, int sides);
        static ConvexHull* Cone(float width, float height, float depth, int sides);
        // Null with fewer than 4 segments; segments / 2 rings pole to pole.
        static ConvexHull* Sphere(float width, float height, float depth, int segments);

        ConvexHull();
        // Releases every surface and deletes the faces and edges.
        ~ConvexHull() noexcept(false) override;


        // The face through which the segment p0-p1 enters the hull: its
        // face, position and plane normal go to pick (hull space). A
        // segment starting inside finds nothing. With shadowonly, faces
        // whose material casts no shadow are passed over. radius and
        // closest are not used.
        virtual bool Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float radius, bool closest,
                          bool shadowonly);
        // Releases the merged surfaces; no face belongs to one afterwards.
        virtual void ClearSurfaces();
        // One surface per material holding the visible faces of it.
        virtual void BuildMergedSurfaces();
        // Index in surfaces of the first surface with the material, or -1.
        virtual int FindSurface(Material* material);
        // A new hull with copies of the box, vertices, driver, faces, edges
        // (pointing at the copy's faces) and the line and solid surfaces;
        // no merged surfaces and no selected faces.
        virtual ConvexHull* Copy();
        // Moves every vertex and the box. Planes and surfaces stay.
        virtual void Translate(float x, float y, float z);
        // Does nothing: a hull is not turned in place (as a brush's geometry
        // is not, Brush::RotateGeometry).
        virtual void Rotate(float pitch, float yaw, float roll);
        // Scales every vertex about the box centre, moving the surfaces with
        // them, then recomputes the box. Planes stay.
        virtual void Scale(float x, float y, float z);
        // "Face index out of range." for an index outside 0..CountFaces-1.
        virtual Face* GetFace(int index);
        virtual int CountVertices();
        // Appends a vertex (every face's vertex map grows by one) and returns
        // its index.
        virtual int AddVertex(float x, float y, float z);
        // A new empty face of this hull, owned by it.
        virtual Face* AddFace();
        // The first edge joining a and b in either direction, or null.
        virtual Edge* FindEdge(int a, int b);
        // Box of the vertices; without vertices only the derived values of
        // the old corners are recomputed.
        virtual void UpdateAABB();
        virtual void UpdatePlanes();
        // Edges when there are none, then planes, then the box.
        virtual void Update();
        virtual int CountFaces();
        // Moves one vertex and the line surface's copy of it; with
        // updatesurfaces the face, solid and merged surfaces too.
        virtual void SetVertexPosition(int index, float x, float y, float z, bool updatesurfaces);
        // False when the point lies more than radius in front of some face
        // plane.
        virtual bool IntersectsPoint(float x, float y, float z, float radius);
        virtual bool ContainsPoint(const Vec3& point, float radius);
        virtual bool ContainsPoint(const Vec3& point);
        virtual bool IntersectsSegment(const Vec3& p0, const Vec3& p1);
        // Cheap rejections first (box overlap, the box's bounding sphere
        // against each plane), edge tests last.
        virtual bool IntersectsAABB(const AABB& box);
        virtual bool ContainsAABB(const AABB& box);
        virtual bool IntersectsHull(ConvexHull* other);
        // Overwrite a vertex only: planes, box and surfaces stay. The vertex
        // operations report an index outside the vertices ("Vertex index
        // out of range.").
        virtual void SetVertex(int index, const Vec3& position);
        virtual void SetVertex(int index, float x, float y, float z);
        virtual Vec3 GetVertex(int index);
        // Builds (or refreshes the texture coordinates of) every face
        // surface, and rebuilds the line and solid surfaces; matrix is the
        // owner's global matrix.
        virtual void BuildSurfaces(const Mat4& matrix);
        virtual void UpdateTexCoords(const Mat4& matrix);
        virtual void CheckWindings();
        // Rebuilds the edges from the faces' windings.
        virtual void BuildEdges();

        // Factory of every surface the hull and its faces make; not owned.
        GraphicsDriver* driver = nullptr;
        AABB aabb;
        // Owned.
        std::vector<Face*> faces;
        std::vector<Edge*> edges;
        std::vector<Vec3> vertices;
        // Owned; null until BuildSurfaces.
        Surface* wiresurface = nullptr;
        Surface* solidsurface = nullptr;
        // Merged surfaces, one per material; owned.
        std::vector<Surface*> surfaces;
        // Faces whose selected flag is set.
        int selectedfaces = 0;

    private:
        ConvexHull(const ConvexHull&) = delete;
        ConvexHull& operator=(const ConvexHull&) = delete;
    };
}
