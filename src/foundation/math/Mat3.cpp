/*
 * Builds, multiplies, inverts and compares 3x3 matrices held as three rows. The x, y and z of a
 * row being transformed weight rows i, j and k, and Multiply is built on that rule. Inverse takes
 * its scale factor from GetDeterminant. Inverse, Transpose and Multiply return new matrices and
 * leave their operands unchanged.
 */
#include "foundation/math/Mat3.h"

#include "foundation/math/Mat4.h"
#include "foundation/math/MathText.h"

namespace Quorvane
{
    Mat3::Mat3() : Object(ValueTag{}), i(1.0f, 0.0f, 0.0f), j(0.0f, 1.0f, 0.0f), k(0.0f, 0.0f, 1.0f) {}

    Mat3::Mat3(const Vec3& i, const Vec3& j, const Vec3& k) : Object(ValueTag{}), i(i), j(j), k(k) {}

    Mat3::Mat3(const Mat4& m) : Object(ValueTag{}), i(m.i.xyz()), j(m.j.xyz()), k(m.k.xyz()) {}

    std::string Mat3::GetClassName() { return "Mat3"; }

    float Mat3::GetDeterminant() const
    {
        return (j.y * k.z - j.z * k.y) * i.x - (k.z * j.x - j.z * k.x) * i.y + (k.y * j.x - j.y * k.x) * i.z;
    }

    Mat3 Mat3::Inverse() const
    {
        float s = static_cast<float>(1.0 / GetDeterminant());
        const float a00 = i.x, a01 = i.y, a02 = i.z;
        const float a10 = j.x, a11 = j.y, a12 = j.z;
        const float a20 = k.x, a21 = k.y, a22 = k.z;
        // Transposed cofactors times 1 / determinant. For rows (2, 0, 0), (0, 4, 0), (0, 0, 1) the
        // determinant is 8, s is 0.125 and the first value is 0.125 * 4 = 0.5.
        return Mat3(Vec3(s * (a11 * a22 - a12 * a21), s * -(a01 * a22 - a02 * a21), s * (a01 * a12 - a02 * a11)),
                    Vec3(s * -(a10 * a22 - a12 * a20), s * (a00 * a22 - a02 * a20), s * -(a00 * a12 - a02 * a10)),
                    Vec3(s * (a10 * a21 - a11 * a20), s * -(a00 * a21 - a01 * a20), s * (a00 * a11 - a01 * a10)));
    }

    Mat3 Mat3::Transpose() const
    {
        return Mat3(Vec3(i.x, j.x, k.x), Vec3(i.y, j.y, k.y), Vec3(i.z, j.z, k.z));
    }

    Mat3 Mat3::Multiply(const Mat3& b) const
    {
        Mat3 r;
        for (int n = 0; n < 3; ++n)
        {
            const Vec3& q = b[n];
            // Row n of b is carried through this matrix: a b row of (0, 1, 0) yields exactly row
            // j.
            r[n] = Vec3(q.x * i.x + q.y * j.x + q.z * k.x,
                        q.x * i.y + q.y * j.y + q.z * k.y,
                        q.x * i.z + q.y * j.z + q.z * k.z);
        }
        return r;
    }

    std::string Mat3::ToString() const
    {
        return MathText::Format("%f, %f, %f; %f, %f, %f; %f, %f, %f;", i.x, i.y, i.z, j.x, j.y, j.z, k.x, k.y, k.z);
    }

    bool AnyLess(const Mat3& a, const Mat3& b)
    {
        // A NaN on either side compares false, so that pair is passed over.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                if (a[r][c] < b[r][c]) return true;
        return false;
    }

    bool AnyGreater(const Mat3& a, const Mat3& b)
    {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                if (a[r][c] > b[r][c]) return true;
        return false;
    }
}
