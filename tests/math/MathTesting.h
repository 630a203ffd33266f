#pragma once

// Shared helpers of the math tests: readable failure messages, tolerant
// comparisons and a process locale with a decimal comma.

#include "foundation/math/Mat4.h"
#include "foundation/math/Quat.h"
#include "foundation/math/Vec2.h"
#include "foundation/math/Vec3.h"
#include "foundation/math/Vec4.h"
#include "foundation/math/dVec3.h"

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
    inline void PrintTo(const Mat4& m, std::ostream* os) { *os << "\n" << m.ToString(); }
}

namespace Quorvane::Testing
{
    inline ::testing::AssertionResult Near(const Vec3& a, const Vec3& b, float tolerance)
    {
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
        for (unsigned int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (!(std::fabs(a[r][c] - b[r][c]) <= tolerance))
                    return ::testing::AssertionFailure() << "\n" << a.ToString() << "\nvs\n" << b.ToString();
        return ::testing::AssertionSuccess();
    }

    // The same rotation: q equals r or -r.
    inline ::testing::AssertionResult SameRotation(const Quat& q, const Quat& r, float tolerance)
    {
        if (Near(q, r, tolerance) || Near(q, Quat(-r.x, -r.y, -r.z, -r.w), tolerance))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "(" << q.ToString() << ") vs +-(" << r.ToString() << ")";
    }
}

namespace Quorvane::Testing
{
    // Switches LC_NUMERIC to a German locale (decimal comma) while alive.
    // When the system has none, one is compiled into a fresh temporary
    // directory. Text conversions of the engine must not notice.
    class CommaLocale
    {
    public:
        CommaLocale()
        {
            if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) return;
            char pattern[] = "/tmp/qv_locale_XXXXXX";
            if (!mkdtemp(pattern)) return;
            directory = pattern;
            std::string command = "localedef -i de_DE -f UTF-8 " + directory + "/de_DE.UTF-8 >/dev/null 2>&1";
            if (std::system(command.c_str()) < 0) return;
            const char* previous = std::getenv("LOCPATH");
            if (previous) savedpath = previous;
            setenv("LOCPATH", directory.c_str(), 1);
            std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
        }

        ~CommaLocale()
        {
            std::setlocale(LC_NUMERIC, "C");
            if (!directory.empty())
            {
                if (savedpath.empty()) unsetenv("LOCPATH");
                else setenv("LOCPATH", savedpath.c_str(), 1);
                std::error_code ignored;
                std::filesystem::remove_all(directory, ignored);
            }
        }

        CommaLocale(const CommaLocale&) = delete;
        CommaLocale& operator=(const CommaLocale&) = delete;

        // True when the C library now formats 1.5 as "1,5".
        static bool Active()
        {
            char text[16];
            std::snprintf(text, sizeof(text), "%.1f", 1.5);
            return std::string(text) == "1,5";
        }

    private:
        std::string directory;
        std::string savedpath;
    };
}
