#pragma once

#include <string>

namespace Quorvane
{
    class Vec3;

    // Scalar functions used across the engine. Every angle is in degrees.
    // The conversion factors are fixed values (not exactly pi/180 and 180/pi)
    // and every result is computed with them in double precision and then
    // rounded to float.
    class Math
    {
    public:
        static constexpr double DegreesToRadians = 0.0174532925;
        static constexpr double RadiansToDegrees = 57.2957795785523;
        static constexpr double Ln2 = 0.693147;
        static constexpr double RandomDivisor = 32767.0;

        static float Abs(float x);
        // -1 for negative values, 1 otherwise (Sgn(0) is 1).
        static float Sgn(float x);
        static float Min(float a, float b);
        static float Max(float a, float b);
        static Vec3 Min(const Vec3& a, const Vec3& b);
        static Vec3 Max(const Vec3& a, const Vec3& b);
        // Crossed bounds (lo > hi) give hi.
        static float Clamp(float x, float lo, float hi);

        static float Radians(float degrees);
        static float Degrees(float radians);
        static float DegToRad(float degrees);
        static float RadToDeg(float radians);

        // Double precision; the argument is left unchanged.
        static double Sin(double& angle);
        static double Cos(double& angle);
        static double Tan(double& angle);
        // Single precision.
        static float Sin(float angle);
        static float Cos(float angle);
        static float Tan(float angle);
        static float ASin(float x);
        static float ACos(float x);
        static float ATan(float x);
        // Result in [-180, 180].
        static float ATan2(float y, float x);

        static float Lerp(float a, float b, float t);
        // Halves go towards positive infinity: Round(2.5) = 3, Round(-2.5) = -2.
        static float Round(float x);
        // Floating remainder into the range of the divisor: Mod(-30, 360) = 330.
        static double Mod(double a, double b);
        static float Log2(float x);
        // The largest power of two not above x (texture sizes); 0 for x <= 0.
        static int Pow2(int x);

        // Moves current towards target by step without passing it.
        static float Inc(float target, float current, float step);
        // Moves current a fraction 1 / divisions of the way to target.
        static float Curve(float target, float current, float divisions);
        // Signed difference from angle a to angle b the short way round, in [-180, 180].
        static float DeltaAngle(float a, float b);
        static float IncAngle(float target, float current, float step);
        static float CurveAngle(float target, float current, float divisions);

        // A value in [min, max] from the C library generator (15 bits).
        static float Random(float min = 0.0f, float max = 1.0f);
        static float RandomFloat(float min, float max);

        // "0x" and eight lower-case hex digits; negative values are shown as
        // their unsigned 32-bit pattern.
        static std::string Hex(int value);
    };
}
