/*
 * Checks the scalar math helpers against results worked out by hand. Functions that return a plain
 * number share one table and one tolerance, while signed zeros, double-precision trigonometry,
 * powers of two, hex text and random numbers have tests of their own because they need other
 * comparisons. The random test reseeds the C generator, which is state shared by the whole
 * process.
 */
#include "foundation/math/Math.h"
#include "foundation/math/Vec3.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>

using namespace Quorvane;

namespace
{
    // Holds doubles so that float and double results fit one table; widening a float to a double
    // is exact.
    struct FloatCase
    {
        const char* what;
        double got;
        double expected;
    };
}

TEST(Math, ScalarFunctions)
{
    // Sgn has no zero result: 0 counts as positive. Round sends halves upwards, so -2.5 becomes
    // -2. Clamp lets the upper bound win when the bounds cross. Inc and Curve take the target
    // first, then the current value. Inc stops at the target, and Curve covers 1/divisor of the
    // way, jumping straight there for divisors below 1. Angle steps take the short way round: from
    // 350 to 10 is 20 degrees, so a step of 30 ends at 370. Mod turns a remainder of -30 into -30
    // + 360 = 330.
    const FloatCase cases[] = {
        {"Abs(-3)", Math::Abs(-3.0f), 3.0},
        {"Sgn(0)", Math::Sgn(0.0f), 1.0},
        {"Sgn(-0)", Math::Sgn(-0.0f), 1.0},
        {"Sgn(-2)", Math::Sgn(-2.0f), -1.0},
        {"Min(2,1)", Math::Min(2.0f, 1.0f), 1.0},
        {"Max(2,1)", Math::Max(2.0f, 1.0f), 2.0},
        {"Clamp(5,0,1)", Math::Clamp(5.0f, 0.0f, 1.0f), 1.0},
        {"Clamp(-5,0,1)", Math::Clamp(-5.0f, 0.0f, 1.0f), 0.0},
        {"Clamp(5,10,1) crossed bounds", Math::Clamp(5.0f, 10.0f, 1.0f), 1.0},
        {"Round(2.5)", Math::Round(2.5f), 3.0},
        {"Round(-2.5)", Math::Round(-2.5f), -2.0},
        {"Round(0.49999)", Math::Round(0.49999f), 0.0},
        {"Round(-1.7)", Math::Round(-1.7f), -2.0},
        {"Lerp(2,4,0.25)", Math::Lerp(2.0f, 4.0f, 0.25f), 2.5},
        {"Inc(10,0,3)", Math::Inc(10.0f, 0.0f, 3.0f), 3.0},
        {"Inc(10,9,3)", Math::Inc(10.0f, 9.0f, 3.0f), 10.0},
        {"Inc(0,10,3)", Math::Inc(0.0f, 10.0f, 3.0f), 7.0},
        {"Inc(5,5,3)", Math::Inc(5.0f, 5.0f, 3.0f), 5.0},
        {"Curve(10,0,0.5)", Math::Curve(10.0f, 0.0f, 0.5f), 10.0},
        {"Curve(10,0,4)", Math::Curve(10.0f, 0.0f, 4.0f), 2.5},
        {"DeltaAngle(10,350)", Math::DeltaAngle(10.0f, 350.0f), -20.0},
        {"DeltaAngle(350,10)", Math::DeltaAngle(350.0f, 10.0f), 20.0},
        {"DeltaAngle(0,180)", Math::DeltaAngle(0.0f, 180.0f), 180.0},
        {"DeltaAngle(180,0)", Math::DeltaAngle(180.0f, 0.0f), -180.0},
        {"DeltaAngle(-90,630)", Math::DeltaAngle(-90.0f, 630.0f), 0.0},
        {"IncAngle(350,10,5)", Math::IncAngle(350.0f, 10.0f, 5.0f), 5.0},
        {"IncAngle(10,350,30) not reduced", Math::IncAngle(10.0f, 350.0f, 30.0f), 370.0},
        {"IncAngle(0,720,5)", Math::IncAngle(0.0f, 720.0f, 5.0f), 720.0},
        {"IncAngle(0,10,-3) step sign ignored", Math::IncAngle(0.0f, 10.0f, -3.0f), 7.0},
        {"CurveAngle(10,350,2)", Math::CurveAngle(10.0f, 350.0f, 2.0f), 360.0},
        {"CurveAngle(350,10,2)", Math::CurveAngle(350.0f, 10.0f, 2.0f), 360.0},
        {"CurveAngle(90,0,0)", Math::CurveAngle(90.0f, 0.0f, 0.0f), 90.0},
        {"Mod(-30,360)", Math::Mod(-30.0, 360.0), 330.0},
        {"Mod(725,360)", Math::Mod(725.0, 360.0), 5.0},
        {"Mod(360,360)", Math::Mod(360.0, 360.0), 0.0},
        {"Mod(-0.5,360)", Math::Mod(-0.5, 360.0), 359.5},
        {"Mod(-5,-3)", Math::Mod(-5.0, -3.0), -5.0},
        {"Radians(180)", Math::Radians(180.0f), 3.14159274},
        {"Degrees(1)", Math::Degrees(1.0f), 57.2957795785523},
        {"DegToRad(90)", Math::DegToRad(90.0f), 1.570796325},
        {"RadToDeg(2)", Math::RadToDeg(2.0f), 114.591559157},
        {"Sin(30)", Math::Sin(30.0f), 0.5},
        {"Cos(60)", Math::Cos(60.0f), 0.5},
        {"Tan(45)", Math::Tan(45.0f), 1.0},
        {"ASin(1)", Math::ASin(1.0f), 90.0},
        {"ACos(0)", Math::ACos(0.0f), 90.0},
        {"ATan(1)", Math::ATan(1.0f), 45.0},
        {"ATan2(1,-1)", Math::ATan2(1.0f, -1.0f), 135.0},
        {"ATan2(0,-1)", Math::ATan2(0.0f, -1.0f), 180.0},
        {"ATan2(-0,-1)", Math::ATan2(-0.0f, -1.0f), -180.0},
        {"Log2(8)", Math::Log2(8.0f), 3.0},
    };
    // The tolerance is relative above 1 and absolute below it: 1e-5 around 0, but 0.0036 around
    // 360.
    for (const FloatCase& c : cases)
        EXPECT_NEAR(c.got, c.expected, 1e-5 * std::max(1.0, std::fabs(c.expected))) << c.what;
}

TEST(Math, SignedZeros)
{
    // A comparison treats -0 and 0 as equal, so the sign bit is read instead. The remainder of
    // -360 is a zero that keeps the sign of its dividend.
    EXPECT_TRUE(std::signbit(Math::Round(-0.5f)));
    EXPECT_TRUE(std::signbit(Math::Abs(-0.0f)));
    EXPECT_TRUE(std::signbit(Math::Mod(-360.0, 360.0)));
    EXPECT_FALSE(std::signbit(Math::Mod(360.0, 360.0)));
}

TEST(Math, DoublePrecisionTrigUsesTheFixedFactor)
{
    // The factor 0.0174532925 falls short of pi/180, so these are not ~1e-16.
    double a = 180.0, b = 90.0;
    // The factor is short by about 2e-11 per degree; times 180 that leaves 3.59e-9, and times 90
    // it leaves 1.79e-9.
    EXPECT_NEAR(Math::Sin(a), 3.59e-9, 1e-11);
    EXPECT_NEAR(Math::Cos(b), 1.79e-9, 1e-11);
    // The functions were given named variables, which must keep their values.
    EXPECT_EQ(a, 180.0);
    EXPECT_EQ(b, 90.0);
    double c = 45.0;
    EXPECT_NEAR(Math::Tan(c), 1.0, 1e-8);
    // Single precision Radians(180) is the float nearest pi.
    EXPECT_EQ(Math::Radians(180.0f), static_cast<float>(M_PI));
}

TEST(Math, Pow2)
{
    // The result is the largest power of two not above x, as in 1500 to 1024, apart from the
    // rounding noted below. Zero and negative input give 0.
    const std::pair<int, int> cases[] = {
        {1, 1}, {2, 2}, {3, 2}, {1024, 1024}, {1500, 1024}, {65535, 32768},
        // The single-precision logarithm rounds up just below 2^18 and above.
        {131071, 65536}, {262143, 262144},
        {0, 0}, {-8, 0}, {INT_MIN, 0},
        // 2^31 does not fit an int: the answer stops at 2^30.
        {INT_MAX, 1073741824}, {1073741824, 1073741824}};
    for (auto [x, expected] : cases) EXPECT_EQ(Math::Pow2(x), expected) << x;
}

TEST(Math, Hex)
{
    // Negative values print as their 32-bit two's complement pattern, padded to eight lower-case
    // digits: -256 becomes ffffff00.
    const std::pair<int, const char*> cases[] = {
        {255, "0x000000ff"}, {0, "0x00000000"}, {2147483647, "0x7fffffff"},
        {0x1234abcd, "0x1234abcd"}, {-1, "0xffffffff"}, {INT_MIN, "0x80000000"}, {-256, "0xffffff00"}};
    for (auto [value, text] : cases) EXPECT_EQ(Math::Hex(value), text) << value;
}

TEST(Math, RandomDrawsFifteenBitsFromTheCGenerator)
{
    // Seeding twice with the same number lets the test take the very draw that Math::Random will
    // see.
    std::srand(1234);
    int raw = std::rand() & 0x7FFF;
    std::srand(1234);
    // Dividing by 32767, the largest 15-bit value, makes both 0 and 1 reachable.
    EXPECT_EQ(Math::Random(), static_cast<float>(raw / 32767.0));
    EXPECT_EQ(Math::Random(2.0f, 2.0f), 2.0f);

    std::srand(99);
    // Neither -0.1 nor 0.3 is exact in a float, so rounding could push a result past an end.
    // RandomFloat gets its bounds in reverse order and must still stay between them. ASSERT stops
    // at the first bad draw instead of reporting thousands.
    for (int n = 0; n < 20000; ++n)
    {
        float v = Math::Random(-0.1f, 0.3f);
        ASSERT_GE(v, -0.1f);
        ASSERT_LE(v, 0.3f);
        float u = Math::RandomFloat(5.0f, -5.0f);
        ASSERT_GE(u, -5.0f);
        ASSERT_LE(u, 5.0f);
    }
}

TEST(Math, VectorMinMax)
{
    Vec3 a(1, 5, -2), b(3, 0, -2);
    // The choice is made per component, so the result can differ from both inputs.
    EXPECT_EQ(Math::Min(a, b), Vec3(1, 0, -2));
    EXPECT_EQ(Math::Max(a, b), Vec3(3, 5, -2));
}
