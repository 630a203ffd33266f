#pragma once

#include "foundation/Object.h"

#include <string>

namespace Quorvane
{
    // Two-component float vector (texture coordinates, 2D positions).
    class Vec2 : public Object
    {
    public:
        union { float x; float r; };
        union { float y; float g; };

        Vec2() : Object(ValueTag{}), x(0.0f), y(0.0f) {}
        Vec2(float v) : Object(ValueTag{}), x(v), y(v) {}
        Vec2(float x, float y) : Object(ValueTag{}), x(x), y(y) {}
        // "x,y"; a missing value repeats the one before it.
        explicit Vec2(const std::string& text);

        std::string GetClassName() override;
        std::string Debug() override;
        void Write(Stream* stream) override;
        void Read(Stream* stream) override;

        // "%f, %f". Through an Object pointer the object's address text is
        // given instead.
        std::string ToString() const;

        float Length() const;
        // Unit copy; a zero vector gives (0, 0).
        Vec2 Normalize() const;
        float DistanceToPoint(const Vec2& v) const;

        Vec2& operator*=(const Vec2& v) { x *= v.x; y *= v.y; return *this; }
        Vec2& operator+=(const Vec2& v) { x += v.x; y += v.y; return *this; }
        Vec2& operator/=(float f) { x /= f; y /= f; return *this; }
        Vec2 operator*(float f) const { return Vec2(x * f, y * f); }
        // Lexicographic: x first, then y.
        bool operator<(const Vec2& v) const { return x != v.x ? x < v.x : y < v.y; }
        // 0 is x, 1 is y; any other index is the error "Index out of range.".
        float& operator[](int index);
        const float& operator[](int index) const;
    };

    // a before b (lexicographic), a after b.
    bool Less(const Vec2& a, const Vec2& b);
    bool Greater(const Vec2& a, const Vec2& b);
}
