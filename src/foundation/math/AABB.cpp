/*
 * Implements an axis-aligned box stored as two corners, with center, size and radius kept as
 * derived values. The constructors that take bounds, Read and Merge change the corners and then
 * call Update to bring the derived values into line. The intersection tests work on the corners
 * alone, and faces count as part of the box. A radius or margin moves each face outwards, so the
 * grown box keeps its sharp corners.
 */
#include "foundation/math/AABB.h"

#include "foundation/Stream.h"
#include "foundation/String.h"
#include "foundation/math/Math.h"
#include "foundation/math/MathText.h"

#include <cmath>
#include <limits>

namespace Quorvane
{
    AABB::AABB(const Vec3& min, const Vec3& max) : Object(ValueTag{}), min(min), max(max)
    {
        Update();
    }

    AABB::AABB(float x0, float y0, float z0, float x1, float y1, float z1)
        : Object(ValueTag{}),
          min(Math::Min(x0, x1), Math::Min(y0, y1), Math::Min(z0, z1)),
          max(Math::Max(x0, x1), Math::Max(y0, y1), Math::Max(z0, z1))
    {
        Update();
    }

    std::string AABB::GetClassName() { return "AABB"; }

    std::string AABB::Debug()
    {
        return "{min=" + min.Debug() + ",max=" + max.Debug() + ",center=" + center.Debug() + ",size=" + size.Debug() +
               ",radius=" + String::FormatNumber(radius) + "}";
    }

    // The cast selects the const overload; without it this function would call itself without end.
    std::string AABB::ToString() { return static_cast<const AABB*>(this)->ToString(); }

    std::string AABB::ToString() const
    {
        return MathText::Format("%f, %f, %f; %f, %f, %f", min.x, min.y, min.z, max.x, max.y, max.z);
    }

    void AABB::Write(Stream* stream)
    {
        min.Write(stream);
        max.Write(stream);
    }

    void AABB::Read(Stream* stream)
    {
        min.Read(stream);
        max.Read(stream);
        // The stream holds only the corners, so the derived values have to be rebuilt.
        Update();
    }

    void AABB::Update()
    {
        // size comes first because the other two use it. Corners (0,0,0) and (2,4,4) give size
        // (2,4,4), center (1,2,2) and radius 6 / 2 = 3.
        size = max - min;
        center = min + size * 0.5f;
        radius = size.Length() / 2.0f;
    }

    bool AABB::IntersectsPoint(const Vec3& p, float r) const
    {
        return p.x >= min.x - r && p.y >= min.y - r && p.z >= min.z - r && p.x <= max.x + r && p.y <= max.y + r &&
               p.z <= max.z + r;
    }

    bool AABB::IntersectsAABB(const AABB& b, float margin) const
    {
        // Separation on one axis is enough to rule out contact. The comparisons are strict, so
        // touching boxes intersect.
        if (b.min.x > max.x + margin || b.min.y > max.y + margin || b.min.z > max.z + margin) return false;
        if (b.max.x < min.x - margin || b.max.y < min.y - margin || b.max.z < min.z - margin) return false;
        return true;
    }

    void AABB::Merge(const AABB& b)
    {
        // Merging into a default box keeps the origin enclosed, since its corners are both 0.
        min = Math::Min(min, b.min);
        max = Math::Max(max, b.max);
        Update();
    }

    bool AABB::operator==(const AABB& b) const { return min == b.min && max == b.max; }

    bool AABB::ContainsAABB(const AABB& b) const
    {
        return min.x <= b.min.x && min.y <= b.min.y && min.z <= b.min.z && max.x >= b.max.x && max.y >= b.max.y &&
               max.z >= b.max.z;
    }

    int AABB::IntersectsPlane(const Plane& p) const
    {
        const Vec3 corners[8] = {
            Vec3(min.x, min.y, min.z), Vec3(max.x, min.y, min.z), Vec3(min.x, max.y, min.z), Vec3(min.x, min.y, max.z),
            Vec3(max.x, max.y, max.z), Vec3(min.x, max.y, max.z), Vec3(max.x, min.y, max.z), Vec3(max.x, max.y, min.z)};
        // A corner exactly on the plane sets neither flag, so a box resting on the plane still
        // counts as in front or behind.
        bool front = false, back = false;
        for (const Vec3& corner : corners)
        {
            float distance = p.DistanceToPoint(corner);
            if (distance > 0) front = true;
            if (distance < 0) back = true;
            if (front && back) return 0;
        }
        if (front) return 1;
        if (back) return -1;
        return 0;
    }

    bool AABB::IntersectsLine(const Vec3& p0, const Vec3& p1, float r) const
    {
        // The rest of the test treats the radius as part of the box.
        const Vec3 lo = min - Vec3(r), hi = max + Vec3(r);
        // Both ends beyond the same face.
        for (int axis = 0; axis < 3; ++axis)
        {
            if (p0[axis] > hi[axis] && p1[axis] > hi[axis]) return false;
            if (p0[axis] < lo[axis] && p1[axis] < lo[axis]) return false;
        }
        // Slab intervals along the line. An axis on which the ends agree
        // already lies within its slab (the test above), so it does not
        // limit the interval.
        float entry[3], exit[3];
        const float infinity = std::numeric_limits<float>::infinity();
        for (int axis = 0; axis < 3; ++axis)
        {
            if (p0[axis] == p1[axis])
            {
                entry[axis] = -infinity;
                exit[axis] = infinity;
                continue;
            }
            // Dividing by p0 - p1 makes the parameter run from 0 at p0 to -1 at p1. From x = -2 to
            // x = 2 against a slab from -1 to 1, u is -0.25, a is -0.75 and b is -0.25.
            float u = 1.0f / (p0[axis] - p1[axis]);
            float a = u * (hi[axis] - p0[axis]);
            float b = u * (lo[axis] - p0[axis]);
            // The order of a and b depends on the line's direction, so the smaller one becomes the
            // entry.
            entry[axis] = a < b ? a : b;
            exit[axis] = a < b ? b : a;
        }
        // The interval need not be clipped to the segment's ends. The first loop ensured that each
        // slab interval overlaps the segment, and intervals on a line that overlap pairwise share
        // a common point.
        if (exit[1] < entry[0] || exit[0] < entry[1]) return false;
        float enter = Math::Max(entry[0], entry[1]);
        float leave = Math::Min(exit[0], exit[1]);
        // Strict comparisons let a line that only touches an edge or corner count as a hit.
        return !(exit[2] < enter) && !(entry[2] > leave);
    }

    float AABB::DistanceToPoint(const Vec3& p, float r) const
    {
        // The grown box has square corners: with its far corner at (1,1,1) and r = 1, the point
        // (2,2,1) gives 0 although it lies about 1.41 away.
        if (IntersectsPoint(p, r)) return 0.0f;
        // Clamping each coordinate gives the closest point of the box itself. For a face at x = 1,
        // a point straight out at x = 5 and r = 1, the result is 4 - 1 = 3.
        Vec3 nearest(Math::Clamp(p.x, min.x, max.x), Math::Clamp(p.y, min.y, max.y), Math::Clamp(p.z, min.z, max.z));
        return Math::Max(0.0f, p.DistanceToPoint(nearest) - r);
    }
}
