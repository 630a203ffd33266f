#pragma once

namespace Quorvane
{
    // Three signed 32-bit integers (octree child indices, triangle indices).
    // A plain record: no object header, zero by default.
    struct iVec3
    {
        int x = 0;
        int y = 0;
        int z = 0;

        iVec3() = default;
        iVec3(int x, int y, int z) : x(x), y(y), z(z) {}

        int& operator[](int index) { return index == 1 ? y : index == 2 ? z : x; }
        int operator[](int index) const { return index == 1 ? y : index == 2 ? z : x; }
        bool operator==(const iVec3& v) const { return x == v.x && y == v.y && z == v.z; }
        bool operator!=(const iVec3& v) const { return !(*this == v); }
    };

    // True when any component of a is below (above) the matching one of b.
    // These are not orderings: use them as tests, never as map comparators.
    inline bool AnyLess(const iVec3& a, const iVec3& b) { return a.x < b.x || a.y < b.y || a.z < b.z; }
    inline bool AnyGreater(const iVec3& a, const iVec3& b) { return a.x > b.x || a.y > b.y || a.z > b.z; }
}
