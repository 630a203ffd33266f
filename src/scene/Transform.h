#pragma once

#include "foundation/math/AABB.h"
#include "foundation/math/Mat4.h"
#include "foundation/math/Plane.h"
#include "foundation/math/Quat.h"
#include "foundation/math/Vec3.h"

namespace Quorvane
{
    class Entity;

    // Conversions of points, directions, normals, rotations, planes and boxes
    // from one space to another. A space is an entity (its global matrix) or
    // a matrix; a null entity is world space. Every function returns a new
    // value and changes nothing.
    class Transform
    {
    public:
        // With the translations of both spaces.
        static Vec3 Point(const Vec3& point, Entity* from, Entity* to);
        static Vec3 Point(float x, float y, float z, Entity* from, Entity* to);
        static Vec3 Point(const Vec3& point, const Mat4& from, const Mat4& to);
        static Vec3 Point(float x, float y, float z, const Mat4& from, const Mat4& to);
        // Rotation and scale only.
        static Vec3 Vector(const Vec3& vector, Entity* from, Entity* to);
        static Vec3 Vector(float x, float y, float z, Entity* from, Entity* to);
        static Vec3 Vector(const Vec3& vector, const Mat4& from, const Mat4& to);
        static Vec3 Vector(float x, float y, float z, const Mat4& from, const Mat4& to);
        // The Vector result at unit length.
        static Vec3 Normal(const Vec3& normal, Entity* from, Entity* to);
        static Vec3 Normal(float x, float y, float z, Entity* from, Entity* to);
        static Vec3 Normal(const Vec3& normal, const Mat4& from, const Mat4& to);
        static Vec3 Normal(float x, float y, float z, const Mat4& from, const Mat4& to);
        // Euler angles in degrees (through quaternions, so the result is in
        // the Euler conversion's ranges) and quaternions; scale is ignored.
        static Vec3 Rotation(const Vec3& euler, Entity* from, Entity* to);
        static Vec3 Rotation(float x, float y, float z, Entity* from, Entity* to);
        static Vec3 Rotation(const Vec3& euler, const Mat4& from, const Mat4& to);
        static Vec3 Rotation(float x, float y, float z, const Mat4& from, const Mat4& to);
        static Quat Rotation(const Quat& rotation, Entity* from, Entity* to);
        static Quat Rotation(const Quat& rotation, const Mat4& from, const Mat4& to);
        static Quorvane::Plane Plane(const Quorvane::Plane& plane, Entity* from, Entity* to);
        static Quorvane::Plane Plane(const Quorvane::Plane& plane, const Mat4& from, const Mat4& to);
        // Fast form: a cube around the transformed centre that holds the
        // box however it is turned (radius grows by sqrt(3)).
        static Quorvane::AABB AABB(const Quorvane::AABB& box, Entity* from, Entity* to);
        // exact: the eight corners transformed (as the matrix form);
        // otherwise the fast form.
        static Quorvane::AABB AABB(const Quorvane::AABB& box, Entity* from, Entity* to, bool exact);
        // Corner form.
        static Quorvane::AABB AABB(const Quorvane::AABB& box, const Mat4& from, const Mat4& to);
    };
}
