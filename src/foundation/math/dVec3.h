#pragma once

#include "foundation/Object.h"
#include "foundation/math/Vec3.h"

#include <string>

namespace Quorvane
{
    class Quat;

    // Three-component double vector for sums that must keep double precision.
    class dVec3 : public Object
    {
    public:
        union { double x; double r; };
        union { double y; double g; };
        union { double z; double b; };

        dVec3() : Object(ValueTag{}), x(0.0), y(0.0), z(0.0) {}
        dVec3(const double& v) : Object(ValueTag{}), x(v), y(v), z(v) {}
        dVec3(const double& x, const double& y) : Object(ValueTag{}), x(x), y(y), z(y) {}
        dVec3(const double& x, const double& y, const double& z) : Object(ValueTag{}), x(x), y(y), z(z) {}
        dVec3(const Vec3& v) : Object(ValueTag{}), x(v.x), y(v.y), z(v.z) {}
        // "x,y,z"; a missing value repeats the one before it.
        explicit dVec3(const std::string& text);
        // Euler angles (pitch, yaw, roll) of a rotation.
        dVec3(const Quat& q);

        std::string GetClassName() override;
        std::string Debug() override;
        // "%f, %f, %f".
        std::string ToString() override;
        std::string ToString() const;
        // Three 32-bit floats: the double precision is not kept.
        void Write(Stream* stream) override;
        void Read(Stream* stream) override;

        // Lexicographic: x first, then y, then z.
        virtual bool operator<(const dVec3& v) const;
        // The double square root, rounded to float.
        virtual float Length() const;
        // Divides by the length rounded to float; zero gives (0, 0, 0).
        virtual dVec3 Normalize() const;
        virtual dVec3 Inverse() const;
        virtual double DistanceToPoint(const Vec3& v) const;
        virtual double DistanceToPoint(const dVec3& v) const;
        virtual dVec3 Cross(const dVec3& v) const;
        virtual dVec3 Add(const dVec3& v) const;
        virtual dVec3 Subtract(const dVec3& v) const;
        virtual dVec3 Multiply(float f) const;
        virtual dVec3 Multiply(const dVec3& v) const;
        virtual dVec3 Divide(float f) const;
        virtual dVec3 Divide(const dVec3& v) const;
        // Products in double, result rounded to float.
        virtual float Dot(const dVec3& v) const;
        virtual void PushToLua();

        dVec3 operator-(const dVec3& v) const { return dVec3(x - v.x, y - v.y, z - v.z); }
        dVec3 operator+(const dVec3& v) const { return dVec3(x + v.x, y + v.y, z + v.z); }
        dVec3 operator-(const Vec3& v) const { return dVec3(x - v.x, y - v.y, z - v.z); }
        dVec3 operator+(const Vec3& v) const { return dVec3(x + v.x, y + v.y, z + v.z); }
        dVec3 operator*(const dVec3& v) const { return dVec3(x * v.x, y * v.y, z * v.z); }
        dVec3 operator/(const dVec3& v) const { return dVec3(x / v.x, y / v.y, z / v.z); }
        // The scalar is rounded to float first.
        dVec3 operator*(double f) const { return Multiply(static_cast<float>(f)); }
        dVec3 operator/(double f) const { return Divide(static_cast<float>(f)); }
        dVec3 operator-() const { return dVec3(-x, -y, -z); }
        dVec3& operator-=(const dVec3& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
        dVec3& operator+=(const dVec3& v) { x += v.x; y += v.y; z += v.z; return *this; }
        dVec3& operator*=(const dVec3& v) { x *= v.x; y *= v.y; z *= v.z; return *this; }
        dVec3& operator/=(const dVec3& v) { x /= v.x; y /= v.y; z /= v.z; return *this; }
        dVec3& operator*=(double f) { x *= f; y *= f; z *= f; return *this; }
        dVec3& operator/=(double f) { x /= f; y /= f; z /= f; return *this; }
        bool operator==(const dVec3& v) const { return x == v.x && y == v.y && z == v.z; }
        bool operator!=(const dVec3& v) const { return !(*this == v); }
        bool operator>(const dVec3& v) const { return v < *this; }
        // 1 is y, 2 is z, every other index x.
        double& operator[](int index) { return index == 1 ? y : index == 2 ? z : x; }
        const double& operator[](int index) const { return index == 1 ? y : index == 2 ? z : x; }
    };

    bool Less(const dVec3& a, const dVec3& b);
    bool Greater(const dVec3& a, const dVec3& b);
}
