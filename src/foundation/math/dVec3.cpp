/*
 * Implements the double vector's text, stream and geometry operations. Differences and products
 * are worked out in double, but streams, Length, Dot and the scalar forms of Multiply and Divide
 * pass through float, and precision is lost at those points. Several named operations hand over to
 * the class's operators, and Normalize builds on Length.
 */
#include "foundation/math/dVec3.h"

#include "foundation/Stream.h"
#include "foundation/String.h"
#include "foundation/math/MathText.h"

#include <cmath>

namespace Quorvane
{
    dVec3::dVec3(const std::string& text) : Object(ValueTag{})
    {
        double v[3];
        MathText::ReadRepeating(text, v, 3);
        x = v[0];
        y = v[1];
        z = v[2];
    }

    std::string dVec3::GetClassName() { return "dVec3"; }

    std::string dVec3::Debug()
    {
        return "_{" + String::FormatNumber(x) + "," + String::FormatNumber(y) + "," + String::FormatNumber(z) + "}";
    }

    // The cast selects the const overload below; a plain ToString() here would call itself without
    // end.
    std::string dVec3::ToString() { return static_cast<const dVec3*>(this)->ToString(); }
    std::string dVec3::ToString() const { return MathText::Format("%f, %f, %f", x, y, z); }

    void dVec3::Write(Stream* stream)
    {
        // Each component shrinks to 4 bytes, so 0.1 is read back as about 0.100000001.
        stream->WriteFloat(static_cast<float>(x));
        stream->WriteFloat(static_cast<float>(y));
        stream->WriteFloat(static_cast<float>(z));
    }

    void dVec3::Read(Stream* stream)
    {
        x = stream->ReadFloat();
        y = stream->ReadFloat();
        z = stream->ReadFloat();
    }

    bool dVec3::operator<(const dVec3& v) const
    {
        if (x != v.x) return x < v.x;
        if (y != v.y) return y < v.y;
        return z < v.z;
    }

    float dVec3::Length() const { return static_cast<float>(std::sqrt(x * x + y * y + z * z)); }

    dVec3 dVec3::Normalize() const
    {
        float l = Length();
        // The test sees the rounded length, so (1e-50, 0, 0), whose length becomes 0 in float,
        // also gives the zero vector.
        if (l == 0.0f) return dVec3(0.0, 0.0, 0.0);
        return dVec3(x / l, y / l, z / l);
    }

    dVec3 dVec3::Inverse() const { return Multiply(-1.0f); }

    double dVec3::DistanceToPoint(const Vec3& v) const
    {
        // The float components are widened before the subtraction, so the difference is taken in
        // double.
        double dx = x - v.x, dy = y - v.y, dz = z - v.z;
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    }

    double dVec3::DistanceToPoint(const dVec3& v) const
    {
        double dx = x - v.x, dy = y - v.y, dz = z - v.z;
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    }

    dVec3 dVec3::Cross(const dVec3& v) const
    {
        // The x axis crossed with the y axis gives (0, 0, 1); swapping the operands flips the
        // sign.
        return dVec3(y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x);
    }

    dVec3 dVec3::Add(const dVec3& v) const { return *this + v; }
    dVec3 dVec3::Subtract(const dVec3& v) const { return *this - v; }
    dVec3 dVec3::Multiply(float f) const { return dVec3(x * f, y * f, z * f); }
    dVec3 dVec3::Multiply(const dVec3& v) const { return *this * v; }
    dVec3 dVec3::Divide(float f) const { return dVec3(x / f, y / f, z / f); }
    dVec3 dVec3::Divide(const dVec3& v) const { return *this / v; }
    float dVec3::Dot(const dVec3& v) const { return static_cast<float>(x * v.x + y * v.y + z * v.z); }

    void dVec3::PushToLua() { PushToScript(false); }

    bool Less(const dVec3& a, const dVec3& b) { return a < b; }
    bool Greater(const dVec3& a, const dVec3& b) { return b < a; }
}
