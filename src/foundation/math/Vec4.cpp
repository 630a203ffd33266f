/*
 * Carries out the four-float vector's conversions to and from text and streams, its length and
 * distance arithmetic, and its ordering. A stream holds the bare components with no count or tag,
 * so Write and Read must keep the same order. Less and Greater both rest on the one comparison
 * operator, so a change there changes both.
 */
#include "foundation/math/Vec4.h"

#include "foundation/Stream.h"
#include "foundation/String.h"
#include "foundation/math/MathText.h"

#include <cmath>

namespace Quorvane
{
    Vec4::Vec4(const std::string& text) : Object(ValueTag{})
    {
        float v[4];
        // Fills all four slots even from short text: "1,2" gives 1, 2, 2, 2.
        MathText::ReadRepeating(text, v, 4);
        x = v[0];
        y = v[1];
        z = v[2];
        w = v[3];
    }

    std::string Vec4::GetClassName() { return "Vec4"; }

    std::string Vec4::Debug()
    {
        return "_{" + String::FormatNumber(x) + "," + String::FormatNumber(y) + "," + String::FormatNumber(z) + "," +
               String::FormatNumber(w) + "}";
    }

    void Vec4::Write(Stream* stream)
    {
        stream->WriteFloat(x);
        stream->WriteFloat(y);
        stream->WriteFloat(z);
        stream->WriteFloat(w);
    }

    void Vec4::Read(Stream* stream)
    {
        x = stream->ReadFloat();
        y = stream->ReadFloat();
        z = stream->ReadFloat();
        w = stream->ReadFloat();
    }

    Vec2 Vec4::xy() const { return Vec2(x, y); }
    Vec3 Vec4::xyz() const { return Vec3(x, y, z); }
    std::string Vec4::ToString() const { return MathText::Format("%f, %f, %f, %f", x, y, z, w); }
    float Vec4::Length() const { return std::sqrt(x * x + y * y + z * z + w * w); }
    float Vec4::Dot(const Vec4& v) const { return x * v.x + y * v.y + z * v.z + w * v.w; }
    Vec4 Vec4::Normalize() const { return *this / Length(); }

    float Vec4::DistanceToPoint(const Vec4& v) const
    {
        float dx = x - v.x, dy = y - v.y, dz = z - v.z, dw = w - v.w;
        return std::sqrt(dx * dx + dy * dy + dz * dz + dw * dw);
    }

    bool Vec4::operator<(const Vec4& v) const
    {
        // The first differing component decides: (1, 9, 9, 9) comes before (2, 0, 0, 0).
        if (x != v.x) return x < v.x;
        if (y != v.y) return y < v.y;
        if (z != v.z) return z < v.z;
        return w < v.w;
    }

    bool Less(const Vec4& a, const Vec4& b) { return a < b; }
    bool Greater(const Vec4& a, const Vec4& b) { return b < a; }
}
