/*
 * Builds planes and finds where they meet segments or other planes. The constructors choose d so
 * that the given point, or the triangle's second vertex, yields zero in the plane equation; the
 * crossing tests then work from the four stored numbers alone.
 */
#include "foundation/math/Plane.h"

#include "foundation/math/Math.h"
#include "foundation/math/MathText.h"
#include "foundation/math/Triangle.h"

#include <cmath>

namespace Quorvane
{
    Plane::Plane(const Vec3& point, const Vec3& normal)
        : Object(ValueTag{}), x(normal.x), y(normal.y), z(normal.z), d(-point.Dot(normal))
    {
    }

    Plane::Plane(const Triangle& triangle) : Object(ValueTag{})
    {
        const Vec3& v0 = triangle.vertices[0];
        const Vec3& v1 = triangle.vertices[1];
        const Vec3& v2 = triangle.vertices[2];
        // Two edges leaving v1. For (0, 0, 0), (1, 0, 0), (0, 1, 0) they are (-1, 1, 0) and (-1,
        // 0, 0), whose cross product is (0, 0, 1).
        Vec3 normal = (v2 - v1).Cross(v0 - v1).Normalize();
        x = normal.x;
        y = normal.y;
        z = normal.z;
        d = -v1.Dot(normal);
    }

    std::string Plane::GetClassName() { return "Plane"; }

    void Plane::Invert()
    {
        x = -x;
        y = -y;
        z = -z;
        d = -d;
    }

    Plane Plane::Inverse() const { return Plane(-x, -y, -z, -d); }

    void Plane::Normalize()
    {
        float l = std::sqrt(x * x + y * y + z * z);
        x /= l;
        y /= l;
        z /= l;
    }

    bool Plane::IntersectsLine(const Vec3& p0, const Vec3& p1, Vec3& result, bool twosided) const
    {
        if (!twosided && (DistanceToPoint(p0) < 0 || DistanceToPoint(p1) > 0)) return false;
        Vec3 v = p1 - p0;
        float a = x * v.x + y * v.y + z * v.z;
        if (Math::Abs(a) < 0.0001f) return false;
        // a is the change in plane value from p0 to p1, so values of 3 and -1 give a = -4 and s =
        // 0.75.
        float s = -(x * p0.x + y * p0.y + z * p0.z + d) / a;
        if (s < 0 || s > 1) return false;
        result = p0 + v * s;
        return true;
    }

    Vec3 Plane::IntersectsPlanes(const Plane& b, const Plane& c) const
    {
        const Vec3 n1 = GetNormal(), n2 = b.GetNormal(), n3 = c.GetNormal();
        const Vec3 c23 = n2.Cross(n3), c31 = n3.Cross(n1), c12 = n1.Cross(n2);
        // Cramer's rule: the divisor is the determinant of the three normals.
        return -(c23 * d + c31 * b.d + c12 * c.d) / n1.Dot(c23);
    }

    std::string Plane::ToString() const { return MathText::Format("%f, %f, %f, %f\n", x, y, z, d); }
}
