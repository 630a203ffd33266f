/*
 * Holds the parts of the two-component vector that need text, stream or square-root support. Read
 * takes the components in the order Write puts them, and the const index operator goes through the
 * writable one, so both accept the same indices.
 */
#include "foundation/math/Vec2.h"

#include "foundation/Debug.h"
#include "foundation/Stream.h"
#include "foundation/String.h"
#include "foundation/math/MathText.h"

#include <cmath>

namespace Quorvane
{
    Vec2::Vec2(const std::string& text) : Object(ValueTag{})
    {
        float v[2];
        MathText::ReadRepeating(text, v, 2);
        x = v[0];
        y = v[1];
    }

    std::string Vec2::GetClassName() { return "Vec2"; }

    std::string Vec2::Debug()
    {
        return "_{" + String::FormatNumber(x) + "," + String::FormatNumber(y) + "}";
    }

    void Vec2::Write(Stream* stream)
    {
        stream->WriteFloat(x);
        stream->WriteFloat(y);
    }

    void Vec2::Read(Stream* stream)
    {
        x = stream->ReadFloat();
        y = stream->ReadFloat();
    }

    std::string Vec2::ToString() const { return MathText::Format("%f, %f", x, y); }

    float Vec2::Length() const { return std::sqrt(x * x + y * y); }

    Vec2 Vec2::Normalize() const
    {
        float l = Length();
        // Avoids 0 / 0, which would put NaN in both components.
        if (l == 0.0f) return Vec2(0.0f, 0.0f);
        return Vec2(x / l, y / l);
    }

    float Vec2::DistanceToPoint(const Vec2& v) const
    {
        float dx = x - v.x, dy = y - v.y;
        return std::sqrt(dx * dx + dy * dy);
    }

    float& Vec2::operator[](int index)
    {
        if (index == 0) return x;
        if (index == 1) return y;
        // The full name is needed because the member Debug() hides the outer Debug here.
        Quorvane::Debug::Error("Index out of range.");
    }

    const float& Vec2::operator[](int index) const
    {
        // The cast only serves to share the lookup; nothing is written through it.
        return const_cast<Vec2&>(*this)[index];
    }

    bool Less(const Vec2& a, const Vec2& b) { return a < b; }
    bool Greater(const Vec2& a, const Vec2& b) { return b < a; }
}
