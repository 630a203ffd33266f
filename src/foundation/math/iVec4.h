#pragma once

namespace Quorvane
{
    // Four signed 32-bit integers (bone indices of a vertex).
    // A plain record: no object header, zero by default.
    struct iVec4
    {
        int x = 0;
        int y = 0;
        int z = 0;
        int w = 0;

        iVec4() = default;
        iVec4(int x, int y, int z, int w) : x(x), y(y), z(z), w(w) {}

        int& operator[](int index) { return index == 0 ? x : index == 1 ? y : index == 2 ? z : w; }
        int operator[](int index) const { return index == 0 ? x : index == 1 ? y : index == 2 ? z : w; }
        bool operator==(const iVec4& v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
        bool operator!=(const iVec4& v) const { return !(*this == v); }
    };

    // True when any component of a is below (above) the matching one of b.
    // These are not orderings: use them as tests, never as map comparators.
    inline bool AnyLess(const iVec4& a, const iVec4& b)
    {
        return a.x < b.x || a.y < b.y || a.z < b.z || a.w < b.w;
    }
    inline bool AnyGreater(const iVec4& a, const iVec4& b)
    {
        return a.x > b.x || a.y > b.y || a.z > b.z || a.w > b.w;
    }
}
