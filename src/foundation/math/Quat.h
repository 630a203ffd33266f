#pragma once

#include "foundation/Object.h"
#include "foundation/math/Vec3.h"

#include <string>

namespace Quorvane
{
    // Rotation quaternion: vector part (x, y, z) and scalar part w.
    class Quat : public Object
    {
    public:
        float x = 0.0f;
        float y = 0.0f;
        float z = 0.0f;
        float w = 1.0f;

        // The identity (0, 0, 0, 1).
        Quat() : Object(ValueTag{}) {}
        Quat(float x, float y, float z, float w) : Object(ValueTag{}), x(x), y(y), z(z), w(w) {}
        // From Euler angles (pitch, yaw, roll) in degrees. Each angle turns
        // the opposite way from the angle-and-axis constructor.
        Quat(const Vec3& euler);
        // A turn of angle degrees about the axis (not normalised).
        Quat(float angle, const Vec3& axis);
        // "x,y,z,w"; a missing value repeats the one before it.
        explicit Quat(const std::string& text);

        std::string GetClassName() override;
        // "%f,%f,%f,%f".
        std::string ToString() override;
        std::string ToString() const;
        // Four 32-bit floats x, y, z, w.
        void Write(Stream* stream) override;
        void Read(Stream* stream) override;

        // The conjugate (-x, -y, -z, w): the inverse of a unit quaternion.
        Quat Inverse() const;
        // The Hamilton product this * q.
        Quat Multiply(const Quat& q) const;
        Quat operator*(const Quat& q) const { return Multiply(q); }
        float Dot(const Quat& q) const { return x * q.x + y * q.y + z * q.z + w * q.w; }
        // Divided by its length, no test for zero.
        Quat Normalize() const;
        // Spherical interpolation towards q (the short way); not normalised.
        Quat Slerp(const Quat& q, float t) const;
        // Rotation axis scaled by the angle per unit of time (degrees) that
        // turns this rotation into target in the given time.
        Vec3 GetAngularVelocity(const Quat& target, double time) const;
        // (x, y, z) crossed with v; w kept.
        Quat Cross(const Vec3& v) const;
        void Cross(const Vec3& v, Quat& result) const;
        // Rotation axis, (0, 0, 0) for no rotation.
        Vec3 GetAxis() const;

        bool operator==(const Quat& q) const { return x == q.x && y == q.y && z == q.z && w == q.w; }
        bool operator!=(const Quat& q) const { return !(*this == q); }
    };
}
