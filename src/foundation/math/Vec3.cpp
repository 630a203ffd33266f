/*
 * Implements the three-component vector: conversion from double precision and text, streaming,
 * ordering and the arithmetic that the plane and triangle code builds on. Named forms such as Add
 * and Divide forward to the operators, so the two spellings give the same result. Read must take
 * the components in the order Write puts them.
 */
#include "foundation/math/Vec3.h"

#include "foundation/Stream.h"
#include "foundation/String.h"
#include "foundation/math/MathText.h"
#include "foundation/math/dVec3.h"

namespace Quorvane
{
    Vec3::Vec3(const dVec3& v)
        : Object(ValueTag{}), x(static_cast<float>(v.x)), y(static_cast<float>(v.y)), z(static_cast<float>(v.z))
    {
    }

    Vec3::Vec3(const std::string& text) : Object(ValueTag{})
    {
        float v[3];
        // A single number fills all three: "2" gives (2, 2, 2).
        MathText::ReadRepeating(text, v, 3);
        x = v[0];
        y = v[1];
        z = v[2];
    }

    std::string Vec3::GetClassName() { return "Vec3"; }

    std::string Vec3::Debug()
    {
        return "_{" + String::FormatNumber(x) + "," + String::FormatNumber(y) + "," + String::FormatNumber(z) + "}";
    }

    // Without the cast to const this would call itself instead of the formatting overload.
    std::string Vec3::ToString() { return static_cast<const Vec3*>(this)->ToString(); }
    std::string Vec3::ToString() const { return MathText::Format("%f, %f, %f", x, y, z); }

    void Vec3::Write(Stream* stream)
    {
        stream->WriteFloat(x);
        stream->WriteFloat(y);
        stream->WriteFloat(z);
    }

    void Vec3::Read(Stream* stream)
    {
        x = stream->ReadFloat();
        y = stream->ReadFloat();
        z = stream->ReadFloat();
    }

    bool Vec3::operator<(const Vec3& v) const
    {
        // A later component counts only when the earlier ones are equal, so (1, 5, 0) comes before
        // (2, 0, 0).
        if (x != v.x) return x < v.x;
        if (y != v.y) return y < v.y;
        return z < v.z;
    }

    Vec2 Vec3::xy() const { return Vec2(x, y); }
    // z comes first: (1, 2, 3) gives (3, 2).
    Vec2 Vec3::zy() const { return Vec2(z, y); }
    Vec2 Vec3::xz() const { return Vec2(x, z); }

    float Vec3::Length() const { return std::sqrt(x * x + y * y + z * z); }

    Vec3 Vec3::Normalize() const
    {
        float l = Length();
        // A zero vector stays zero instead of becoming NaN, so a triangle without area gets the
        // normal (0, 0, 0).
        if (l == 0.0f) return Vec3(0.0f, 0.0f, 0.0f);
        return Vec3(x / l, y / l, z / l);
    }

    Vec3 Vec3::Inverse() const { return Multiply(-1.0f); }

    float Vec3::DistanceToPoint(const Vec3& v) const
    {
        float dx = x - v.x, dy = y - v.y, dz = z - v.z;
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    }

    Vec3 Vec3::Cross(const Vec3& v) const
    {
        // (1, 0, 0) crossed with (0, 1, 0) gives (0, 0, 1); swapping the operands flips the sign.
        return Vec3(y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x);
    }

    Vec3 Vec3::Add(const Vec3& v) const { return *this + v; }
    Vec3 Vec3::Subtract(const Vec3& v) const { return *this - v; }
    Vec3 Vec3::Multiply(float f) const { return *this * f; }
    Vec3 Vec3::Multiply(const Vec3& v) const { return *this * v; }
    Vec3 Vec3::Divide(float f) const { return *this / f; }
    Vec3 Vec3::Divide(const Vec3& v) const { return *this / v; }
    float Vec3::Dot(const Vec3& v) const { return x * v.x + y * v.y + z * v.z; }

    void Vec3::PushToLua() { PushToScript(false); }

    dVec3 Vec3::operator+(const dVec3& v) const
    {
        // Widened before adding: 0.5 + 16777216 keeps its half, which a float sum would lose.
        return dVec3(double(x) + v.x, double(y) + v.y, double(z) + v.z);
    }

    bool Less(const Vec3& a, const Vec3& b) { return a < b; }
    bool Greater(const Vec3& a, const Vec3& b) { return b < a; }
}
