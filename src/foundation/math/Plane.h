#pragma once

#include "foundation/Object.h"
#include "foundation/math/Vec3.h"

#include <string>

namespace Quorvane
{
    class Triangle;

    // Plane x*p.x + y*p.y + z*p.z + d = 0. With a unit normal the left-hand
    // side is the signed distance; positive values lie in front.
    class Plane : public Object
    {
    public:
        float x = 0.0f;
        float y = 0.0f;
        float z = 0.0f;
        float d = 0.0f;

        // (0, 0, 0, 0).
        Plane() : Object(ValueTag{}) {}
        Plane(float x, float y, float z, float d) : Object(ValueTag{}), x(x), y(y), z(z), d(d) {}
        // Through the point, with the normal as given (not normalised).
        Plane(const Vec3& point, const Vec3& normal);
        // Through the triangle's vertices; the normal is the normalised
        // (v1 - v0) x (v2 - v0).
        Plane(const Triangle& triangle);

        std::string GetClassName() override;

        Vec3 GetNormal() const { return Vec3(x, y, z); }
        float DistanceToPoint(const Vec3& p) const { return x * p.x + y * p.y + z * p.z + d; }
        float DistanceToPoint(float px, float py, float pz) const { return x * px + y * py + z * pz + d; }
        // Negates the normal and d in place.
        void Invert();
        // The negated copy.
        Plane Inverse() const;
        // Divides the normal by its length. d is left as it is, so the plane
        // moves unless the normal already had unit length.
        void Normalize();
        // Crossing of the segment p0-p1 with the plane, written to result
        // only when there is one. A one-sided test accepts only a segment
        // that runs from the front to the back (ends on the plane count).
        bool IntersectsLine(const Vec3& p0, const Vec3& p1, Vec3& result, bool twosided = false) const;
        // The point common to this plane and b and c (non-finite when the
        // normals are linearly dependent).
        Vec3 IntersectsPlanes(const Plane& b, const Plane& c) const;
        // "%f, %f, %f, %f\n". Through an Object pointer the object's address
        // text is given instead.
        std::string ToString() const;

        bool operator==(const Plane& p) const { return x == p.x && y == p.y && z == p.z && d == p.d; }
        bool operator!=(const Plane& p) const { return !(*this == p); }
    };
}
