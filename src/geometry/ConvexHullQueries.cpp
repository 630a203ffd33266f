/*
 * Treats the hull as the space behind all its face planes and builds its queries on that.
 * IntersectsPoint is the base test, IntersectsSegment adds the points where a segment crosses a
 * face, and the larger box and hull tests combine the two after quick rejections. Nothing here
 * refreshes the hull, so planes, box, vertices and edges must agree before a query.
 */
#include "geometry/ConvexHull.h"

#include "graphics/Material.h"

#include "geometry/Edge.h"
#include "geometry/Face.h"
#include "scene/PickInfo.h"

// Point, segment, box and hull tests, and picking. Everything is in hull
// space and reads the face planes as they were last computed.

namespace Quorvane
{
    namespace
    {
        // A hit on a shared edge lies in the neighbour's plane too, and rounding can put it
        // slightly in front. Without this slack a segment could slip through the seam between two
        // faces.
        constexpr float PlaneTolerance = 0.0001f;

        // The eight corners in the order the containment tests visit them.
        void Corners(const AABB& box, Vec3 corners[8])
        {
            // Bit 0 of the index picks max x, bit 1 max z and bit 2 max y: 5 is binary 101, giving
            // (b.x, b.y, a.z). This is not the numbering of ConvexHull::Box.
            const Vec3& a = box.min;
            const Vec3& b = box.max;
            corners[0] = Vec3(a.x, a.y, a.z);
            corners[1] = Vec3(b.x, a.y, a.z);
            corners[2] = Vec3(a.x, a.y, b.z);
            corners[3] = Vec3(b.x, a.y, b.z);
            corners[4] = Vec3(a.x, b.y, a.z);
            corners[5] = Vec3(b.x, b.y, a.z);
            corners[6] = Vec3(a.x, b.y, b.z);
            corners[7] = Vec3(b.x, b.y, b.z);
        }

        // The point lies behind or within the tolerance of every face plane
        // but the one it was found on.
        bool BehindOtherFaces(const std::vector<Face*>& faces, const Face* skip, const Vec3& point)
        {
            for (const Face* other : faces)
            {
                if (other == skip) continue;
                if (other->plane.DistanceToPoint(point) > PlaneTolerance) return false;
            }
            return true;
        }

        bool CastsShadow(const Face* face) { return face->material->GetShadowMode(); }
    }

    bool ConvexHull::Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, float, bool, bool shadowonly)
    {
        // The first accepted face ends the search without comparing distances, since a line enters
        // a convex hull once. The pick is written only on a hit.
        for (Face* face : faces)
        {
            // A passed-over face still bounds the hull, because BehindOtherFaces goes through all
            // faces.
            if (shadowonly && face->material && !CastsShadow(face)) continue;
            Vec3 hit;
            if (!face->plane.IntersectsLine(p0, p1, hit, false)) continue;
            if (!BehindOtherFaces(faces, face, hit)) continue;
            pick.face = face;
            pick.position = hit;
            pick.normal = face->plane.GetNormal();
            return true;
        }
        return false;
    }

    bool ConvexHull::IntersectsPoint(float x, float y, float z, float radius)
    {
        // The radius pushes each plane outwards, so corners stay sharp: for a box of half extent 1
        // and radius 0.5, the point (1.5, 1.5, 1.5) passes although it is about 0.87 from the
        // corner. A hull without faces accepts every point.
        for (const Face* face : faces)
            if (face->plane.DistanceToPoint(x, y, z) > radius) return false;
        return true;
    }

    bool ConvexHull::ContainsPoint(const Vec3& point, float radius)
    {
        return IntersectsPoint(point.x, point.y, point.z, radius);
    }

    bool ConvexHull::ContainsPoint(const Vec3& point) { return IntersectsPoint(point.x, point.y, point.z, 0.0f); }

    bool ConvexHull::IntersectsSegment(const Vec3& p0, const Vec3& p1)
    {
        if (!aabb.IntersectsLine(p0, p1, 0.0f)) return false;
        // A segment wholly inside crosses no face, so the loop below would miss it.
        if (ContainsPoint(p0, 0.0f) || ContainsPoint(p1, 0.0f)) return true;
        for (const Face* face : faces)
        {
            Vec3 hit;
            if (face->plane.IntersectsLine(p0, p1, hit, false) && BehindOtherFaces(faces, face, hit)) return true;
        }
        return false;
    }

    bool ConvexHull::ContainsAABB(const AABB& box)
    {
        Vec3 corners[8];
        Corners(box, corners);
        // A convex hull that holds all eight corners holds everything between them.
        for (const Vec3& corner : corners)
            if (!ContainsPoint(corner, 0.0f)) return false;
        return true;
    }

    bool ConvexHull::IntersectsAABB(const AABB& box)
    {
        if (!aabb.IntersectsAABB(box, 0.0f)) return false;
        if (!IntersectsPoint(box.center.x, box.center.y, box.center.z, box.radius)) return false;
        if (ContainsPoint(box.center)) return true;
        Vec3 corners[8];
        Corners(box, corners);
        for (const Vec3& corner : corners)
            if (ContainsPoint(corner)) return true;
        // Catches a hull lying wholly inside the box, which no box corner reveals.
        for (const Vec3& vertex : vertices)
            if (box.IntersectsPoint(vertex, 0.0f)) return true;

        // The twelve box edges: the min-y square, the max-y square, then the
        // four uprights.
        const Vec3& a = box.min;
        const Vec3& b = box.max;
        for (float y : {a.y, b.y})
        {
            if (IntersectsSegment(Vec3(a.x, y, a.z), Vec3(b.x, y, a.z))) return true;
            if (IntersectsSegment(Vec3(b.x, y, a.z), Vec3(b.x, y, b.z))) return true;
            if (IntersectsSegment(Vec3(b.x, y, b.z), Vec3(a.x, y, b.z))) return true;
            if (IntersectsSegment(Vec3(a.x, y, b.z), Vec3(a.x, y, a.z))) return true;
        }
        if (IntersectsSegment(Vec3(a.x, a.y, a.z), Vec3(a.x, b.y, a.z))) return true;
        if (IntersectsSegment(Vec3(b.x, a.y, a.z), Vec3(b.x, b.y, a.z))) return true;
        if (IntersectsSegment(Vec3(a.x, a.y, b.z), Vec3(a.x, b.y, b.z))) return true;
        if (IntersectsSegment(Vec3(b.x, a.y, b.z), Vec3(b.x, b.y, b.z))) return true;

        // The reverse case: a thin hull passing through the middles of two box faces touches none
        // of the box's edges, but its own long edges cross the box.
        for (const Edge* edge : edges)
            if (box.IntersectsLine(vertices[edge->v0], vertices[edge->v1], 0.0f)) return true;
        return false;
    }

    bool ConvexHull::IntersectsHull(ConvexHull* other)
    {
        // Vertices of one hull are tested against the other untransformed, so both must be in the
        // same space.
        if (!aabb.IntersectsAABB(other->aabb, 0.0f)) return false;
        for (const Vec3& vertex : vertices)
            if (other->ContainsPoint(vertex, 0.0f)) return true;
        for (const Vec3& vertex : other->vertices)
            if (ContainsPoint(vertex, 0.0f)) return true;
        for (const Edge* edge : edges)
            if (other->IntersectsSegment(vertices[edge->v0], vertices[edge->v1])) return true;
        for (const Edge* edge : other->edges)
            if (IntersectsSegment(other->vertices[edge->v0], other->vertices[edge->v1])) return true;
        return false;
    }
}
