/*
 * Supplies scalar helpers, trigonometry in degrees, angle stepping, random numbers and hex text.
 * The trigonometric functions convert through the two shared factors around the C library calls.
 * The angle functions first bring their inputs into one turn with Mod and then shift one of them
 * by 360 where that shortens the way. Apart from the C library's random generator, the functions
 * keep no state between calls.
 */
#include "foundation/math/Math.h"

#include "foundation/math/Vec3.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace Quorvane
{
    float Math::Abs(float x) { return x < 0 ? -x : x; }
    float Math::Sgn(float x) { return x < 0 ? -1.0f : 1.0f; }
    float Math::Min(float a, float b) { return a < b ? a : b; }
    float Math::Max(float a, float b) { return a < b ? b : a; }

    Vec3 Math::Min(const Vec3& a, const Vec3& b)
    {
        return Vec3(b.x < a.x ? b.x : a.x, b.y < a.y ? b.y : a.y, b.z < a.z ? b.z : a.z);
    }

    Vec3 Math::Max(const Vec3& a, const Vec3& b)
    {
        return Vec3(a.x < b.x ? b.x : a.x, a.y < b.y ? b.y : a.y, a.z < b.z ? b.z : a.z);
    }

    float Math::Clamp(float x, float lo, float hi)
    {
        // The upper bound is applied last, which is why it wins when the bounds are crossed. A NaN
        // x passes through.
        float m = x < lo ? lo : x;
        return hi < m ? hi : m;
    }

    float Math::Radians(float degrees) { return static_cast<float>(degrees * DegreesToRadians); }
    float Math::Degrees(float radians) { return static_cast<float>(radians * RadiansToDegrees); }
    float Math::DegToRad(float degrees) { return static_cast<float>(degrees * DegreesToRadians); }
    float Math::RadToDeg(float radians) { return static_cast<float>(radians * RadiansToDegrees); }

    // The reference binds only to a modifiable double variable. A literal such as Sin(30.0) cannot
    // bind to it and takes the float overload instead.
    double Math::Sin(double& angle) { return std::sin(angle * DegreesToRadians); }
    double Math::Cos(double& angle) { return std::cos(angle * DegreesToRadians); }
    double Math::Tan(double& angle) { return std::tan(angle * DegreesToRadians); }
    float Math::Sin(float angle) { return static_cast<float>(std::sin(angle * DegreesToRadians)); }
    float Math::Cos(float angle) { return static_cast<float>(std::cos(angle * DegreesToRadians)); }
    float Math::Tan(float angle) { return static_cast<float>(std::tan(angle * DegreesToRadians)); }

    // An x outside -1..1 gives NaN, here and in ACos, so clamp values that rounding may have
    // pushed past 1.
    float Math::ASin(float x) { return static_cast<float>(std::asin(x) * RadiansToDegrees); }
    float Math::ACos(float x) { return static_cast<float>(std::acos(x) * RadiansToDegrees); }
    float Math::ATan(float x) { return static_cast<float>(std::atan(x) * RadiansToDegrees); }
    float Math::ATan2(float y, float x) { return static_cast<float>(std::atan2(y, x) * RadiansToDegrees); }

    float Math::Lerp(float a, float b, float t) { return (1.0f - t) * a + t * b; }

    float Math::Round(float x)
    {
        float f = std::floor(x);
        return x - f < 0.5f ? f : std::ceil(x);
    }

    double Math::Mod(double a, double b)
    {
        double whole;
        // The fraction has the sign of a / b, so one added b lifts a negative remainder into
        // range: -30 / 360 gives -30, then 330. This relies on b being positive.
        double v = b * std::modf(a / b, &whole);
        if (v < 0) v += b;
        return v;
    }

    float Math::Log2(float x)
    {
        return static_cast<float>(std::log(x) / Ln2);
    }

    int Math::Pow2(int x)
    {
        // The logarithm of 0 or less has no integer exponent.
        if (x <= 0) return 0;
        int n = static_cast<int>(Log2(static_cast<float>(x)));
        // Near the top of the int range the single-precision logarithm rounds
        // up to 31, whose power no longer fits: 2^30 is the largest answer.
        if (n > 30) n = 30;
        // Repeated squaring of 2 over the bits of n (n is 0..30 here).
        double p = 1.0, base = 2.0;
        // For x = 100 the logarithm is about 6.64 and n is 6, binary 110: p skips 2, then takes 4
        // and 16, giving 64.
        for (unsigned int e = static_cast<unsigned int>(n); e != 0; e >>= 1)
        {
            if (e & 1u) p *= base;
            base *= base;
        }
        return static_cast<int>(Round(static_cast<float>(p)));
    }

    float Math::Inc(float target, float current, float step)
    {
        if (target > current)
        {
            current = current + step;
            if (target < current) current = target;
        }
        else
        {
            // Equal values also come here: the step down falls below target and is set back to it.
            // The step must not be negative, or current moves away from target.
            current = current - step;
            if (target > current) current = target;
        }
        return current;
    }

    float Math::Curve(float target, float current, float divisions)
    {
        // Divisions below 1 count as 1, which lands on target at once and rules out a division by
        // zero. Curve(10, 0, 4) gives 2.5.
        return current + (target - current) / Max(divisions, 1.0f);
    }

    float Math::DeltaAngle(float a, float b)
    {
        a = static_cast<float>(Mod(a, 360.0));
        b = static_cast<float>(Mod(b, 360.0));
        // The lower angle gains a turn when the way across 0 is shorter: from 350 to 10, 340 > 20,
        // so b becomes 370 and the result is 20. Exactly 180 is left as it is.
        if (a - b > b + 360.0f - a) b = b + 360.0f;
        if (b - a > a + 360.0f - b) a = a + 360.0f;
        return b - a;
    }

    float Math::IncAngle(float target, float current, float step)
    {
        // This is current relative to target, hence the reversed signs below. The result is not
        // wrapped: target 10, current 358 and step 5 give 363.
        float d = DeltaAngle(target, current);
        if (d > 0) return current - Min(d, Abs(step));
        if (d < 0) return current + Min(-d, Abs(step));
        return current;
    }

    float Math::CurveAngle(float target, float current, float divisions)
    {
        float c = static_cast<float>(Mod(current, 360.0));
        float t = static_cast<float>(Mod(target, 360.0));
        if (t - c > c + 360.0f - t) c = c + 360.0f;
        if (c - t > t + 360.0f - c) t = t + 360.0f;
        // With target 10, current 350 and divisions 2, t has become 370 and the result is 360, so
        // callers must accept values of 360 or more.
        return c - (c - t) / Max(divisions, 1.0f);
    }

    float Math::Random(float min, float max) { return RandomFloat(min, max); }

    float Math::RandomFloat(float min, float max)
    {
        // The mask keeps 0..32767 whatever the size of RAND_MAX, so r can reach both 0 and 1.
        float r = static_cast<float>((std::rand() & 0x7FFF) / RandomDivisor);
        float value = min + (max - min) * r;
        // Rounding of the last step must not leave the requested range.
        float lo = min < max ? min : max;
        float hi = min < max ? max : min;
        if (value < lo) value = lo;
        if (value > hi) value = hi;
        return value;
    }

    std::string Math::Hex(int value)
    {
        static const char digits[] = "0123456789abcdef";
        // Unsigned arithmetic keeps v % 16 within 0..15; a negative remainder would index before
        // the digit table.
        uint32_t v = static_cast<uint32_t>(value);
        char text[11] = "0x00000000";
        // Digits are filled from the right, leaving the prefix and the terminator alone: 255 gives
        // 0x000000ff.
        for (int n = 9; n >= 2; --n)
        {
            text[n] = digits[v % 16];
            v /= 16;
        }
        return text;
    }
}
