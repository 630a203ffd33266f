#pragma once

#include "foundation/Object.h"
#include "foundation/math/Vec2.h"
#include "foundation/math/Vec3.h"

#include <cstring>
#include <string>

namespace Quorvane
{
    // Four-component float vector: colours and matrix rows.
    class Vec4 : public Object
    {
    public:
        union { float x; float r; };
        union { float y; float g; };
        union { float z; float b; };
        union { float w; float a; };

        Vec4() : Object(ValueTag{}), x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
        Vec4(float v) : Object(ValueTag{}), x(v), y(v), z(v), w(v) {}
        Vec4(float x, float y) : Object(ValueTag{}), x(x), y(y), z(y), w(y) {}
        Vec4(float x, float y, float z) : Object(ValueTag{}), x(x), y(y), z(z), w(z) {}
        Vec4(float x, float y, float z, float w) : Object(ValueTag{}), x(x), y(y), z(z), w(w) {}
        // The header copies inline and the components as one block.
        Vec4(const Vec4& v) : Object(v) { std::memcpy(&x, &v.x, 4 * sizeof(float)); }
        Vec4& operator=(const Vec4& v)
        {
            Object::operator=(v);
            std::memcpy(&x, &v.x, 4 * sizeof(float));
            return *this;
        }
        Vec4(const Vec3& v, float w) : Object(ValueTag{}), x(v.x), y(v.y), z(v.z), w(w) {}
        // "x,y,z,w"; a missing value repeats the one before it.
        explicit Vec4(const std::string& text);

        std::string GetClassName() override;
        std::string Debug() override;
        void Write(Stream* stream) override;
        void Read(Stream* stream) override;

        virtual Vec2 xy() const;
        virtual Vec3 xyz() const;
        // "%f, %f, %f, %f". Through an Object pointer the object's address
        // text is given instead.
        virtual std::string ToString() const;
        virtual float Length() const;
        virtual float Dot(const Vec4& v) const;
        // The copy divided by its length, with no test: a zero vector gives
        // components that are not numbers.
        virtual Vec4 Normalize() const;
        virtual float DistanceToPoint(const Vec4& v) const;

        Vec4 operator+(const Vec4& v) const { return Vec4(x + v.x, y + v.y, z + v.z, w + v.w); }
        Vec4 Add(const Vec4& v) const { return *this + v; }
        Vec4 operator*(float f) const { return Vec4(x * f, y * f, z * f, w * f); }
        Vec4 operator/(float f) const { return Vec4(x / f, y / f, z / f, w / f); }
        Vec4& operator*=(float f) { x *= f; y *= f; z *= f; w *= f; return *this; }
        bool operator==(const Vec4& v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
        bool operator!=(const Vec4& v) const { return !(*this == v); }
        // Lexicographic: x, y, z, then w.
        bool operator<(const Vec4& v) const;
        // 0 is x, 1 is y, 2 is z, every other index w.
        float& operator[](int index) { return index == 0 ? x : index == 1 ? y : index == 2 ? z : w; }
        const float& operator[](int index) const { return index == 0 ? x : index == 1 ? y : index == 2 ? z : w; }
    };

    bool Less(const Vec4& a, const Vec4& b);
    bool Greater(const Vec4& a, const Vec4& b);
}
