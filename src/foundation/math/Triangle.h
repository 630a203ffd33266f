#pragma once

#include "foundation/Object.h"
#include "foundation/math/AABB.h"
#include "foundation/math/Plane.h"
#include "foundation/math/Vec3.h"

namespace Quorvane
{
    // One triangle in space with a cached plane and bounding box. Only Update
    // sets the caches: a triangle whose vertices were constructed or assigned
    // (including the pieces written by Split) must be updated before its
    // plane or box is read.
    class Triangle : public Object
    {
    public:
        // v0, v1, v2 in winding order.
        Vec3 vertices[3];
        Plane plane;
        AABB box;

        Triangle() : Object(ValueTag{}) {}
        // Stores the vertices; the plane and box keep their defaults.
        Triangle(const Vec3& v0, const Vec3& v1, const Vec3& v2);

        // Box and plane of the current vertices.
        virtual void Update();
        // Classifies the triangle against the plane and cuts it. A vertex
        // within epsilon of the plane counts as on it. Returns 2 (whole
        // triangle in front or on the plane) or -2 (behind), leaving a, b, c
        // alone; otherwise writes the pieces:
        //   -1: one vertex in front; c is the piece in front, a and b behind;
        //    1: two vertices in front; b and c in front, a behind;
        //    0: one vertex on the plane, the others on either side; a and b
        //       are the two halves.
        // Only the vertices of the pieces are written.
        virtual int Split(const Plane& splitter, Triangle& a, Triangle& b, Triangle& c, float epsilon);
        // Radius 0: the segment p0-p1 enters the triangle from the front;
        // result is the crossing point. Radius above 0: a sphere of that
        // radius moving from p0 to p1 (starting at least radius in front of
        // the plane) touches the face, an edge or a vertex; result is the
        // sphere's centre at the first contact. result is written only on a
        // hit; the cached plane is used, so the triangle must be updated.
        virtual bool IntersectsLineRadius(const Vec3& p0, const Vec3& p1, Vec3& result, float radius);
        // Vertex 1 for 1, vertex 2 for 2, vertex 0 for any other index.
        virtual Vec3& GetVertex(int index);
        const Vec3& GetVertex(int index) const;
        // Unit normal of the current vertices (not the cache).
        virtual Vec3 GetNormal();
        Vec3 GetNormal() const;
    };
}
