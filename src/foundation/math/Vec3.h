#pragma once

#include "foundation/Object.h"
#include "foundation/math/Vec2.h"

#include <cmath>
#include <cstring>
#include <string>

namespace Quorvane
{
    class dVec3;
    class Quat;

    // Three-component float vector: positions, directions, scales, colours
    // and Euler rotations (pitch, yaw, roll in degrees).
    class Vec3 : public Object
    {
    public:
        union { float x; float r; };
        union { float y; float g; };
        union { float z; float b; };

        Vec3() : Object(ValueTag{}), x(0.0f), y(0.0f), z(0.0f) {}
        Vec3(float v) : Object(ValueTag{}), x(v), y(v), z(v) {}
        Vec3(float x, float y) : Object(ValueTag{}), x(x), y(y), z(y) {}
        Vec3(float x, float y, float z) : Object(ValueTag{}), x(x), y(y), z(z) {}
        // Each component rounded to float.
        // The header copies inline and the components as one block.
        Vec3(const Vec3& v) : Object(v) { std::memcpy(&x, &v.x, 3 * sizeof(float)); }
        Vec3& operator=(const Vec3& v)
        {
            Object::operator=(v);
            std::memcpy(&x, &v.x, 3 * sizeof(float));
            return *this;
        }
        Vec3(const dVec3& v);
        // "x,y,z"; a missing value repeats the one before it.
        explicit Vec3(const std::string& text);
        // Euler angles (pitch, yaw, roll) of a rotation.
        Vec3(const Quat& q);

        std::string GetClassName() override;
        std::string Debug() override;
        // "%f, %f, %f".
        std::string ToString() override;
        std::string ToString() const;
        void Write(Stream* stream) override;
        void Read(Stream* stream) override;

        // Lexicographic: x first, then y, then z.
        virtual bool operator<(const Vec3& v) const;
        virtual Vec2 xy() const;
        virtual Vec2 zy() const;
        virtual Vec2 xz() const;
        virtual float Length() const;
        // Unit copy; a zero vector gives (0, 0, 0).
        virtual Vec3 Normalize() const;
        // The negated copy.
        virtual Vec3 Inverse() const;
        virtual float DistanceToPoint(const Vec3& v) const;
        virtual Vec3 Cross(const Vec3& v) const;
        virtual Vec3 Add(const Vec3& v) const;
        virtual Vec3 Subtract(const Vec3& v) const;
        virtual Vec3 Multiply(float f) const;
        virtual Vec3 Multiply(const Vec3& v) const;
        virtual Vec3 Divide(float f) const;
        virtual Vec3 Divide(const Vec3& v) const;
        virtual float Dot(const Vec3& v) const;
        // Pushes the vector onto the script stack.
        virtual void PushToLua();

        Vec3 operator-(const Vec3& v) const { return Vec3(x - v.x, y - v.y, z - v.z); }
        Vec3 operator+(const Vec3& v) const { return Vec3(x + v.x, y + v.y, z + v.z); }
        Vec3 operator*(const Vec3& v) const { return Vec3(x * v.x, y * v.y, z * v.z); }
        Vec3 operator/(const Vec3& v) const { return Vec3(x / v.x, y / v.y, z / v.z); }
        Vec3 operator*(float f) const { return Vec3(x * f, y * f, z * f); }
        Vec3 operator/(float f) const { return Vec3(x / f, y / f, z / f); }
        // Summed in double.
        dVec3 operator+(const dVec3& v) const;
        Vec3 operator-() const { return Vec3(-x, -y, -z); }
        Vec3& operator-=(const Vec3& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
        Vec3& operator+=(const Vec3& v) { x += v.x; y += v.y; z += v.z; return *this; }
        Vec3& operator*=(const Vec3& v) { x *= v.x; y *= v.y; z *= v.z; return *this; }
        Vec3& operator/=(const Vec3& v) { x /= v.x; y /= v.y; z /= v.z; return *this; }
        Vec3& operator*=(float f) { x *= f; y *= f; z *= f; return *this; }
        Vec3& operator/=(float f) { x /= f; y /= f; z /= f; return *this; }
        bool operator==(const Vec3& v) const { return x == v.x && y == v.y && z == v.z; }
        bool operator!=(const Vec3& v) const { return !(*this == v); }
        bool operator>(const Vec3& v) const { return v < *this; }
        // 1 is y, 2 is z, every other index x.
        float& operator[](int index) { return index == 1 ? y : index == 2 ? z : x; }
        const float& operator[](int index) const { return index == 1 ? y : index == 2 ? z : x; }
    };

    // Scenes hold millions of these: the header and three floats, no more.
    static_assert(sizeof(Vec3) <= 32, "Vec3 grew past 32 bytes");

    bool Less(const Vec3& a, const Vec3& b);
    bool Greater(const Vec3& a, const Vec3& b);
}
