#include "foundation/math/Triangle.h"

#include "foundation/math/Math.h"

#include <cmath>
#include <limits>

namespace Quorvane
{
    namespace
    {
        struct Point
        {
            double x, y, z;
        };

        Point ToPoint(const Vec3& v) { return {v.x, v.y, v.z}; }
        Point Sub(const Point& a, const Point& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
        Point Scale(const Point& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
        double Dot(const Point& a, const Point& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

        constexpr double NoHit = -1.0;

        // First t in [0, 1] at which o + t*d comes within r of the point c.
        double SweepPoint(const Point& o, const Point& d, const Point& c, double r)
        {
            Point m = Sub(o, c);
            double cc = Dot(m, m) - r * r;
            if (cc <= 0) return 0.0;
            double a = Dot(d, d), b = Dot(m, d);
            if (a == 0 || b >= 0) return NoHit;
            double disc = b * b - a * cc;
            if (disc < 0) return NoHit;
            double t = (-b - std::sqrt(disc)) / a;
            return t <= 1.0 ? t : NoHit;
        }

        // First t in [0, 1] at which o + t*d touches the side of the cylinder
        // of radius r around the segment e0-e1 (the end caps are the
        // vertex spheres).
        double SweepEdge(const Point& o, const Point& d, const Point& e0, const Point& e1, double r)
        {
            Point e = Sub(e1, e0);
            double ee = Dot(e, e);
            if (ee == 0) return NoHit;
            Point m = Sub(o, e0);
            Point dp = Sub(d, Scale(e, Dot(d, e) / ee));
            Point mp = Sub(m, Scale(e, Dot(m, e) / ee));
            double cc = Dot(mp, mp) - r * r;
            double t;
            if (cc <= 0)
            {
                t = 0.0;
            }
            else
            {
                double a = Dot(dp, dp), b = Dot(mp, dp);
                if (a == 0 || b >= 0) return NoHit;
                double disc = b * b - a * cc;
                if (disc < 0) return NoHit;
                t = (-b - std::sqrt(disc)) / a;
                if (t > 1.0) return NoHit;
            }
            double s = (Dot(m, e) + t * Dot(d, e)) / ee;
            return s >= 0.0 && s <= 1.0 ? t : NoHit;
        }

        Vec3 Crossing(const Plane& plane, const Vec3& from, const Vec3& to)
        {
            Vec3 point;
            if (plane.IntersectsLine(from, to, point, true)) return point;
            // Nearly parallel to the plane (possible with a tiny epsilon): the
            // ends still lie on opposite sides, so interpolate directly.
            float df = plane.DistanceToPoint(from), dt = plane.DistanceToPoint(to);
            return from + (to - from) * (df / (df - dt));
        }

        void SetVertices(Triangle& t, const Vec3& v0, const Vec3& v1, const Vec3& v2)
        {
            t.vertices[0] = v0;
            t.vertices[1] = v1;
            t.vertices[2] = v2;
        }
    }

    Triangle::Triangle(const Vec3& v0, const Vec3& v1, const Vec3& v2) : Object(ValueTag{}), vertices{v0, v1, v2} {}

    void Triangle::Update()
    {
        box.min = Math::Min(Math::Min(vertices[0], vertices[1]), vertices[2]);
        box.max = Math::Max(Math::Max(vertices[0], vertices[1]), vertices[2]);
        box.Update();
        plane = Plane(*this);
    }

    int Triangle::Split(const Plane& splitter, Triangle& a, Triangle& b, Triangle& c, float epsilon)
    {
        // Local copies: a, b or c may be this triangle.
        const Vec3 v0 = vertices[0], v1 = vertices[1], v2 = vertices[2];
        int s[3];
        const Vec3* v[3] = {&v0, &v1, &v2};
        for (int n = 0; n < 3; ++n)
        {
            float distance = splitter.DistanceToPoint(*v[n]);
            s[n] = Math::Abs(distance) < epsilon ? 0 : distance < 0 ? -1 : 1;
        }

        int zeros = (s[0] == 0) + (s[1] == 0) + (s[2] == 0);
        int sum = s[0] + s[1] + s[2];
        if (zeros == 3) return 2;
        // All on one side, or on one side and touching the plane.
        if (zeros == 0 && (sum == 3 || sum == -3)) return 2 * s[0];
        if (zeros == 1 && (sum == 2 || sum == -2)) return sum;
        if (zeros == 2) return 2 * sum;

        if (zeros == 1)
        {
            // One vertex on the plane, the other two on opposite sides.
            if (s[2] == 0)
            {
                Vec3 X = Crossing(splitter, v0, v1);
                SetVertices(a, v0, v2, X);
                SetVertices(b, v1, v2, X);
            }
            else if (s[1] == 0)
            {
                Vec3 X = Crossing(splitter, v0, v2);
                SetVertices(a, v0, v1, X);
                SetVertices(b, v2, v1, X);
            }
            else
            {
                Vec3 X = Crossing(splitter, v1, v2);
                SetVertices(a, v1, v0, X);
                SetVertices(b, v2, v0, X);
            }
            return 0;
        }

        // No vertex on the plane, one on the other side from the rest.
        if (s[0] == s[1])
        {
            Vec3 X = Crossing(splitter, v0, v2), Y = Crossing(splitter, v1, v2);
            if (s[2] == 1)
            {
                SetVertices(a, v0, v1, X);
                SetVertices(b, v1, X, Y);
                SetVertices(c, X, v2, Y);
                return -1;
            }
            SetVertices(a, X, v2, Y);
            SetVertices(b, v0, v1, X);
            SetVertices(c, v1, X, Y);
            return 1;
        }
        if (s[0] == s[2])
        {
            Vec3 X = Crossing(splitter, v0, v1), Y = Crossing(splitter, v2, v1);
            if (s[1] == 1)
            {
                SetVertices(a, v0, v2, X);
                SetVertices(b, v2, X, Y);
                SetVertices(c, X, v1, Y);
                return -1;
            }
            SetVertices(a, Y, v1, X);
            SetVertices(b, v2, v0, Y);
            SetVertices(c, v0, X, Y);
            return 1;
        }
        Vec3 X = Crossing(splitter, v0, v2), Y = Crossing(splitter, v0, v1);
        if (s[0] == 1)
        {
            SetVertices(a, X, v2, Y);
            SetVertices(b, v1, v2, Y);
            SetVertices(c, v0, X, Y);
            return -1;
        }
        SetVertices(a, v0, X, Y);
        SetVertices(b, v1, v2, Y);
        SetVertices(c, X, v2, Y);
        return 1;
    }

    bool Triangle::IntersectsLineRadius(const Vec3& p0, const Vec3& p1, Vec3& result, float radius)
    {
        const Vec3& v0 = vertices[0];
        const Vec3& v1 = vertices[1];
        const Vec3& v2 = vertices[2];

        if (!(radius > 0))
        {
            // A segment, entering from the front.
            if (plane.DistanceToPoint(p0) < 0) return false;
            Vec3 crossing;
            if (!plane.IntersectsLine(p0, p1, crossing, false)) return false;
            const Vec3 e1 = v1 - v0, e2 = v2 - v0, dir = p1 - p0;
            const Vec3 q = dir.Cross(e2);
            const float det = e1.Dot(q);
            if (det > -0.00001f && det < 0.00001f) return false;
            const Vec3 t = p0 - v0;
            const float u = t.Dot(q) / det;
            if (u < 0 || u > 1) return false;
            const Vec3 r = t.Cross(e1);
            const float v = dir.Dot(r) / det;
            if (v < 0 || u + v > 1) return false;
            result = crossing;
            return true;
        }

        // A sphere: it must start no deeper than its radius behind the plane
        // and its centre must cross the plane moved forward by the radius,
        // from the front.
        if (plane.DistanceToPoint(p0) < -radius) return false;
        Plane moved = plane;
        moved.d -= radius;
        Vec3 touch;
        if (!moved.IntersectsLine(p0, p1, touch, false)) return false;

        // Where the sphere first touches the plane of the face: a hit when
        // that point lies on the triangle.
        const Vec3 n = plane.GetNormal();
        const Vec3 contact = touch - n * radius;
        const Vec3 face = (v1 - v0).Cross(v2 - v0);
        if ((v1 - v0).Cross(contact - v0).Dot(face) >= 0 && (v2 - v1).Cross(contact - v1).Dot(face) >= 0 &&
            (v0 - v2).Cross(contact - v2).Dot(face) >= 0)
        {
            result = touch;
            return true;
        }

        // Otherwise the first contact, if any, is with an edge or a vertex:
        // the sphere's centre enters the capsule around one of the edges.
        const Point o = ToPoint(p0), d = Sub(ToPoint(p1), o);
        const Point c[3] = {ToPoint(v0), ToPoint(v1), ToPoint(v2)};
        double best = std::numeric_limits<double>::infinity();
        for (int e = 0; e < 3; ++e)
        {
            double t = SweepEdge(o, d, c[e], c[(e + 1) % 3], radius);
            if (t >= 0 && t < best) best = t;
            t = SweepPoint(o, d, c[e], radius);
            if (t >= 0 && t < best) best = t;
        }
        if (!(best <= 1.0)) return false;
        result = Vec3(static_cast<float>(o.x + d.x * best), static_cast<float>(o.y + d.y * best),
                      static_cast<float>(o.z + d.z * best));
        return true;
    }

    Vec3& Triangle::GetVertex(int index) { return index == 1 ? vertices[1] : index == 2 ? vertices[2] : vertices[0]; }

    const Vec3& Triangle::GetVertex(int index) const
    {
        return index == 1 ? vertices[1] : index == 2 ? vertices[2] : vertices[0];
    }

    Vec3 Triangle::GetNormal() { return static_cast<const Triangle*>(this)->GetNormal(); }

    Vec3 Triangle::GetNormal() const { return Plane(*this).GetNormal(); }
}
