#pragma once

#include "foundation/Object.h"
#include "foundation/math/Vec3.h"

#include <string>

namespace Quorvane
{
    class Mat4;

    // 3x3 rotation-and-scale matrix with rows i, j, k (same conventions as Mat4).
    class Mat3 : public Object
    {
    public:
        Vec3 i;
        Vec3 j;
        Vec3 k;

        // The identity.
        Mat3();
        Mat3(const Vec3& i, const Vec3& j, const Vec3& k);
        // The x, y, z components of m's rows i, j, k.
        Mat3(const Mat4& m);

        std::string GetClassName() override;

        // Cofactor inverse; a singular matrix gives non-finite values.
        virtual Mat3 Inverse() const;

        float GetDeterminant() const;
        Mat3 Transpose() const;
        // This * b: b applied first.
        Mat3 Multiply(const Mat3& b) const;
        Mat3 operator*(const Mat3& b) const { return Multiply(b); }
        // "%f, %f, %f; %f, %f, %f; %f, %f, %f;". Through an Object pointer
        // the object's address text is given instead.
        std::string ToString() const;
        // 1 is j, 2 is k, every other value i.
        Vec3& operator[](int n) { return n == 1 ? j : n == 2 ? k : i; }
        const Vec3& operator[](int n) const { return n == 1 ? j : n == 2 ? k : i; }
    };

    // True when some value of a is below (above) the matching one of b.
    // These are not orderings: use them as tests, never as map comparators.
    bool AnyLess(const Mat3& a, const Mat3& b);
    bool AnyGreater(const Mat3& a, const Mat3& b);
}
