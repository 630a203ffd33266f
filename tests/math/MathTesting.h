/*
 * Lets GoogleTest print and compare the math types. The PrintTo overloads sit in the namespace of
 * those types, where argument-dependent lookup finds them when an EXPECT_EQ fails. The Near
 * overloads and SameRotation return an AssertionResult instead of a bool, so a failing EXPECT_TRUE
 * shows both values. SameRotation builds on the quaternion overload of Near.
 */
#pragma once

// Shared helpers of the math tests: readable failure messages, tolerant
// comparisons and a process locale with a decimal comma.

#include "foundation/math/Mat4.h"
#include "foundation/math/Quat.h"
#include "foundation/math/Vec2.h"
#include "foundation/math/Vec3.h"
#include "foundation/math/Vec4.h"
#include "foundation/math/dVec3.h"
#include "support/CommaLocale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

namespace Quorvane
{
    inline void PrintTo(const Vec2& v, std::ostream* os) { *os << "(" << v.ToString() << ")"; }
    inline void PrintTo(const Vec3& v, std::ostream* os) { *os << "(" << v.ToString() << ")"; }
    inline void PrintTo(const Vec4& v, std::ostream* os) { *os << "(" << v.ToString() << ")"; }
    inline void PrintTo(const dVec3& v, std::ostream* os) { *os << "(" << v.ToString() << ")"; }
    inline void PrintTo(const Quat& q, std::ostream* os) { *os << "(" << q.ToString() << ")"; }
    // Starts on a new line because the text of a matrix spans several rows, which then line up
    // under each other.
    inline void PrintTo(const Mat4& m, std::ostream* os) { *os << "\n" << m.ToString(); }
}

namespace Quorvane::Testing
{
    inline ::testing::AssertionResult Near(const Vec3& a, const Vec3& b, float tolerance)
    {
        // The limit is inclusive, so a tolerance of 0 accepts equal finite values. A NaN makes its
        // comparison false, and the check fails.
        if (std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "(" << a.ToString() << ") vs (" << b.ToString() << ")";
    }

    inline ::testing::AssertionResult Near(const Vec4& a, const Vec4& b, float tolerance)
    {
        if (std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance &&
            std::fabs(a.z - b.z) <= tolerance && std::fabs(a.w - b.w) <= tolerance)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "(" << a.ToString() << ") vs (" << b.ToString() << ")";
    }

    inline ::testing::AssertionResult Near(const Quat& a, const Quat& b, float tolerance)
    {
        if (std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance &&
            std::fabs(a.z - b.z) <= tolerance && std::fabs(a.w - b.w) <= tolerance)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "(" << a.ToString() << ") vs (" << b.ToString() << ")";
    }

    inline ::testing::AssertionResult Near(const Mat4& a, const Mat4& b, float tolerance)
    {
        // The negated <= makes a NaN count as a mismatch; written as > tolerance, a NaN would slip
        // through. The first bad element ends the search, and the message shows both whole
        // matrices.
        for (unsigned int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (!(std::fabs(a[r][c] - b[r][c]) <= tolerance))
                    return ::testing::AssertionFailure() << "\n" << a.ToString() << "\nvs\n" << b.ToString();
        return ::testing::AssertionSuccess();
    }

    // The same rotation: q equals r or -r.
    inline ::testing::AssertionResult SameRotation(const Quat& q, const Quat& r, float tolerance)
    {
        // Negating all four components leaves the rotation unchanged: (0, 0, 0, 1) and (0, 0, 0,
        // -1) are both the identity.
        if (Near(q, r, tolerance) || Near(q, Quat(-r.x, -r.y, -r.z, -r.w), tolerance))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "(" << q.ToString() << ") vs +-(" << r.ToString() << ")";
    }
}

