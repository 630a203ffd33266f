/*
 * Converts geometric values between two spaces by going through world space: the source matrix is
 * applied first, then the inverse of the target matrix. The entity overloads turn each entity into
 * its global matrix and pass on to the matrix overloads, which do the arithmetic; the float
 * overloads only pack their arguments. Normals build on vectors, and planes on points and normals.
 * The fast box form, which works from the entities themselves, is the exception to that pattern.
 * No state is kept between calls.
 */
#include "scene/Transform.h"

#include "scene/Entity.h"

namespace Quorvane
{
    namespace
    {
        // Hands out a reference to the entity's own matrix, not a copy, so it must not outlive the
        // entity.
        const Mat4& SpaceOf(Entity* entity) { return entity ? entity->mat : Entity::Identity(); }

        // Compares values, so an entity whose matrix equals the identity takes the same shortcuts
        // as a null one.
        bool IsIdentity(const Mat4& m) { return m == Entity::Identity(); }

        // The rotation and scale rows applied to a direction.
        Vec3 Direct(const Mat4& m, const Vec3& v)
        {
            // Leaving out m.t is what separates a direction from a point. Scale stays in: with i =
            // (2, 0, 0), the direction (1, 0, 0) becomes (2, 0, 0).
            return Vec3(m.i.x * v.x + m.j.x * v.y + m.k.x * v.z, m.i.y * v.x + m.j.y * v.y + m.k.y * v.z,
                        m.i.z * v.x + m.j.z * v.y + m.k.z * v.z);
        }

        Mat4 RotationMatrix(const Quat& q)
        {
            Mat4 m;
            m.MakeRotation(q);
            return m;
        }

        // a * b (b first) over the rotation rows; no translation.
        Mat4 Rotate(const Mat4& a, const Mat4& b)
        {
            Mat4 out;
            MultiplyAffine(a, b, out);
            // The product carries the translation of a; clearing it leaves a matrix about the
            // origin.
            out.t = Vec4(0.0f, 0.0f, 0.0f, 1.0f);
            return out;
        }

        // Moves only min and max; the caller runs Update afterwards to refresh the centre and
        // size. The box must already hold one point.
        void Grow(Quorvane::AABB& box, const Vec3& p)
        {
            if (p.x < box.min.x) box.min.x = p.x;
            if (p.y < box.min.y) box.min.y = p.y;
            if (p.z < box.min.z) box.min.z = p.z;
            if (p.x > box.max.x) box.max.x = p.x;
            if (p.y > box.max.y) box.max.y = p.y;
            if (p.z > box.max.z) box.max.z = p.z;
        }
    }

    Vec3 Transform::Point(const Vec3& point, const Mat4& from, const Mat4& to)
    {
        Vec3 world = IsIdentity(from) ? point : from * point;
        // Example without rotation or scale: from at (10, 0, 0), to at (4, 0, 0). The point (1, 0,
        // 0) is (11, 0, 0) in the world and (7, 0, 0) in the target.
        return IsIdentity(to) ? world : to.Inverse() * world;
    }

    Vec3 Transform::Point(const Vec3& point, Entity* from, Entity* to)
    {
        return Point(point, SpaceOf(from), SpaceOf(to));
    }

    Vec3 Transform::Point(float x, float y, float z, Entity* from, Entity* to) { return Point(Vec3(x, y, z), from, to); }

    Vec3 Transform::Point(float x, float y, float z, const Mat4& from, const Mat4& to)
    {
        return Point(Vec3(x, y, z), from, to);
    }

    Vec3 Transform::Vector(const Vec3& vector, const Mat4& from, const Mat4& to)
    {
        Vec3 world = IsIdentity(from) ? vector : Direct(from, vector);
        // Between those same two spaces a vector (1, 0, 0) stays (1, 0, 0), since neither position
        // takes part.
        return IsIdentity(to) ? world : Direct(to.Inverse(), world);
    }

    Vec3 Transform::Vector(const Vec3& vector, Entity* from, Entity* to)
    {
        return Vector(vector, SpaceOf(from), SpaceOf(to));
    }

    Vec3 Transform::Vector(float x, float y, float z, Entity* from, Entity* to) { return Vector(Vec3(x, y, z), from, to); }

    Vec3 Transform::Vector(float x, float y, float z, const Mat4& from, const Mat4& to)
    {
        return Vector(Vec3(x, y, z), from, to);
    }

    Vec3 Transform::Normal(const Vec3& normal, const Mat4& from, const Mat4& to)
    {
        // Normalized once, after both steps, because either space's scale may change the length.
        return Vector(normal, from, to).Normalize();
    }

    Vec3 Transform::Normal(const Vec3& normal, Entity* from, Entity* to)
    {
        return Normal(normal, SpaceOf(from), SpaceOf(to));
    }

    Vec3 Transform::Normal(float x, float y, float z, Entity* from, Entity* to) { return Normal(Vec3(x, y, z), from, to); }

    Vec3 Transform::Normal(float x, float y, float z, const Mat4& from, const Mat4& to)
    {
        return Normal(Vec3(x, y, z), from, to);
    }

    Quat Transform::Rotation(const Quat& rotation, const Mat4& from, const Mat4& to)
    {
        // q1 is the rotation in world space; the next step takes it into the target's axes.
        Quat q1 = Rotate(from, RotationMatrix(rotation)).GetQuaternion();
        return Rotate(to.Inverse(), RotationMatrix(q1)).GetQuaternion();
    }

    Quat Transform::Rotation(const Quat& rotation, Entity* from, Entity* to)
    {
        return Rotation(rotation, SpaceOf(from), SpaceOf(to));
    }

    Vec3 Transform::Rotation(const Vec3& euler, const Mat4& from, const Mat4& to)
    {
        // The angles of the final quaternion, also between two world spaces,
        // so that the same turn gives the same angles in every space. Each
        // step goes back through Euler angles, so the result follows the
        // Euler conversion's rules at the poles.
        Quat q1 = Quat(Rotate(from, RotationMatrix(Quat(euler))).GetRotation());
        Quat q2 = Quat(Rotate(to.Inverse(), RotationMatrix(q1)).GetRotation());
        return Vec3(q2);
    }

    Vec3 Transform::Rotation(const Vec3& euler, Entity* from, Entity* to)
    {
        return Rotation(euler, SpaceOf(from), SpaceOf(to));
    }

    Vec3 Transform::Rotation(float x, float y, float z, Entity* from, Entity* to)
    {
        return Rotation(Vec3(x, y, z), from, to);
    }

    Vec3 Transform::Rotation(float x, float y, float z, const Mat4& from, const Mat4& to)
    {
        return Rotation(Vec3(x, y, z), from, to);
    }

    Quorvane::Plane Transform::Plane(const Quorvane::Plane& plane, const Mat4& from, const Mat4& to)
    {
        // Equal spaces give the plane back exactly, with no rounding from a trip through the
        // inverse.
        if (from == to) return plane;
        Vec3 normal = plane.GetNormal();
        // normal * -d is a point on the plane when the normal has unit length: normal (0, 1, 0)
        // with d = -5 gives (0, 5, 0).
        Vec3 point = Point(normal * -plane.d, from, to);
        // The type needs its namespace here because inside the class the plain name means the
        // method; AABB is the same.
        return Quorvane::Plane(point, Normal(normal, from, to));
    }

    Quorvane::Plane Transform::Plane(const Quorvane::Plane& plane, Entity* from, Entity* to)
    {
        if (from == to) return plane;
        return Plane(plane, SpaceOf(from), SpaceOf(to));
    }

    Quorvane::AABB Transform::AABB(const Quorvane::AABB& box, const Mat4& from, const Mat4& to)
    {
        const Vec3& a = box.min;
        const Vec3& b = box.max;
        const Vec3 corners[8] = {Vec3(a.x, a.y, a.z), Vec3(b.x, a.y, a.z), Vec3(b.x, b.y, a.z), Vec3(b.x, b.y, b.z),
                                 Vec3(a.x, b.y, b.z), Vec3(a.x, a.y, b.z), Vec3(a.x, b.y, a.z), Vec3(b.x, a.y, b.z)};
        // Inverted once for all eight corners.
        Mat4 inverse = to.Inverse();
        bool toworld = IsIdentity(to);
        Quorvane::AABB result;
        for (int n = 0; n < 8; ++n)
        {
            Vec3 p = from * corners[n];
            if (!toworld) p = inverse * p;
            // The first corner seeds both ends, so the result doesn't depend on what a new box
            // holds.
            if (n == 0)
                result.min = result.max = p;
            else
                Grow(result, p);
        }
        result.Update();
        return result;
    }

    Quorvane::AABB Transform::AABB(const Quorvane::AABB& box, Entity* from, Entity* to, bool exact)
    {
        // The matrix arguments select the corner overload, so this doesn't call itself.
        if (exact) return AABB(box, SpaceOf(from), SpaceOf(to));
        Quorvane::AABB result = box;
        // Works on a copy whose centre and size are recomputed from min and max, as both are read
        // below.
        result.Update();
        if (from)
        {
            Vec3 c = Point(result.center, from, nullptr);
            Vec3 e = result.size * 0.5f * from->mat.GetScale();
            // A box of size (2, 2, 2) at scale 1 has half extents (1, 1, 1), so r is about 1.73
            // and the cube's side about 3.46. Passing the same entity as from and to still widens
            // the box, as there is no shortcut for it.
            float r = e.Length();
            result.min = c - Vec3(r);
            result.max = c + Vec3(r);
            result.Update();
        }
        // Into another entity's space the cube's corners are mapped exactly.
        if (to) result = AABB(result, Entity::Identity(), to->mat);
        return result;
    }

    Quorvane::AABB Transform::AABB(const Quorvane::AABB& box, Entity* from, Entity* to)
    {
        return AABB(box, from, to, false);
    }
}
