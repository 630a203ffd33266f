/*
 * Checks the float, double and integer vector types as values: how they are built, printed,
 * compared, indexed, combined and streamed. Many tests loop over a table of inputs and expected
 * results, while the in-place operators are applied to one vector in a chain and checked at the
 * end. Several checks pin down where the types differ, such as normalizing zero, an index out of
 * range, or double digits passing through float. The text tests keep a CommaLocale in scope, and
 * numbers must still use a decimal point.
 */
#include "MathTesting.h"

#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "foundation/RuntimeError.h"
#include "foundation/math/iVec3.h"
#include "foundation/math/iVec4.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

using namespace Quorvane;
using Quorvane::Testing::Near;

using Quorvane::Testing::CommaLocale;

TEST(Vectors, ConstructorsRepeatTheLastValue)
{
    const std::pair<Vec3, Vec3> vec3[] = {
        {Vec3(), Vec3(0, 0, 0)}, {Vec3(5), Vec3(5, 5, 5)}, {Vec3(1, 2), Vec3(1, 2, 2)},
        {Vec3(dVec3(0.1, 2, 3)), Vec3(0.1f, 2, 3)}};
    for (const auto& [got, expected] : vec3) EXPECT_EQ(got, expected);
    const std::pair<Vec4, Vec4> vec4[] = {
        {Vec4(), Vec4(0, 0, 0, 0)}, {Vec4(7), Vec4(7, 7, 7, 7)}, {Vec4(1, 2), Vec4(1, 2, 2, 2)},
        {Vec4(1, 2, 3), Vec4(1, 2, 3, 3)}, {Vec4(Vec3(1, 2, 3), 4), Vec4(1, 2, 3, 4)}};
    for (const auto& [got, expected] : vec4) EXPECT_EQ(got, expected);
    EXPECT_EQ(dVec3(1, 2), dVec3(1, 2, 2));
    EXPECT_EQ(dVec3(4), dVec3(4, 4, 4));
    Vec2 v2(3);
    EXPECT_EQ(v2.x, 3.0f);
    EXPECT_EQ(v2.y, 3.0f);
    // Colour aliases share the storage.
    Vec4 c(0.1f, 0.2f, 0.3f, 0.4f);
    c.a = 1.0f;
    EXPECT_EQ(c.w, 1.0f);
    EXPECT_EQ(c.r, 0.1f);
}

TEST(Vectors, TextConstructors)
{
    struct Case
    {
        // An empty or non-numeric field counts as 0, as in ",3" and "a,2,3", but a trailing comma
        // adds no field, so "7," fills up with 7. Values beyond the vector's size are ignored.
        const char* text;
        float x, y, z, w;
    };
    const Case cases[] = {
        {"1,2", 1, 2, 2, 2},
        {"0.5", 0.5f, 0.5f, 0.5f, 0.5f},
        {"a,2,3", 0, 2, 3, 3},
        {" 1.5, -2", 1.5f, -2, -2, -2},
        {"1,2,3,4,5", 1, 2, 3, 4},
        {"", 0, 0, 0, 0},
        {"7,", 7, 7, 7, 7},
        {",3", 0, 3, 3, 3},
    };
    CommaLocale locale;
    // Stops the test if the locale is not active, since the parsing checks would then say nothing
    // about the decimal separator.
    ASSERT_TRUE(CommaLocale::Active());
    for (const Case& c : cases)
    {
        Vec2 v2{std::string(c.text)};
        EXPECT_EQ(v2.x, c.x) << c.text;
        EXPECT_EQ(v2.y, c.y) << c.text;
        EXPECT_EQ(Vec3(std::string(c.text)), Vec3(c.x, c.y, c.z)) << c.text;
        EXPECT_EQ(Vec4(std::string(c.text)), Vec4(c.x, c.y, c.z, c.w)) << c.text;
        // Going through Vec3 loses nothing, because the fractions in the table, 0.5 and 1.5, are
        // exact in float.
        EXPECT_EQ(dVec3(std::string(c.text)), dVec3(Vec3(c.x, c.y, c.z))) << c.text;
    }
    // The double vector keeps the digits of the text.
    EXPECT_EQ(dVec3(std::string("0.1,0.2,0.3")), dVec3(0.1, 0.2, 0.3));
}

TEST(Vectors, TextForms)
{
    CommaLocale locale;
    ASSERT_TRUE(CommaLocale::Active());
    EXPECT_EQ(Vec3(1, 2, 3).ToString(), "1.000000, 2.000000, 3.000000");
    EXPECT_EQ(Vec3(1, 2, 3).Debug(), "_{1,2,3}");
    // Debug drops trailing zeros and switches to an exponent for large values, while ToString
    // keeps six decimals.
    EXPECT_EQ(Vec3(0.5f, -1.25f, 1e6f).Debug(), "_{0.5,-1.25,1e+06}");
    EXPECT_EQ(Vec2(1.5f, -2).ToString(), "1.500000, -2.000000");
    EXPECT_EQ(Vec2(1.5f, -2).Debug(), "_{1.5,-2}");
    EXPECT_EQ(Vec4(1, 2, 3, 4.5f).ToString(), "1.000000, 2.000000, 3.000000, 4.500000");
    EXPECT_EQ(Vec4(1, 2, 3, 4.5f).Debug(), "_{1,2,3,4.5}");
    EXPECT_EQ(dVec3(0.25, 2, 3).ToString(), "0.250000, 2.000000, 3.000000");
    EXPECT_EQ(dVec3(0.25, 2, 3).Debug(), "_{0.25,2,3}");

    // Through an Object, Vec3 and dVec3 give their components; Vec2 and Vec4
    // give the object's address text.
    Vec3 v3(1, 2, 3);
    Vec2 v2(1, 2);
    Vec4 v4(1, 2, 3, 4);
    Object* o3 = &v3;
    Object* o2 = &v2;
    Object* o4 = &v4;
    EXPECT_EQ(o3->ToString(), "1.000000, 2.000000, 3.000000");
    // For Vec2 and Vec4 the pointer's type picks ToString: called on the vector it gives
    // components, through Object the address. Debug does reach Vec4 through Object.
    EXPECT_EQ(o2->ToString(), Object::GetAddress(&v2));
    EXPECT_EQ(o4->ToString(), Object::GetAddress(&v4));
    EXPECT_EQ(o4->Debug(), "_{1,2,3,4}");
}

TEST(Vectors, ClassNamesAndIds)
{
    Vec2 a;
    Vec3 b;
    Vec4 c;
    dVec3 d;
    const std::pair<Object*, const char*> cases[] = {{&a, "Vec2"}, {&b, "Vec3"}, {&c, "Vec4"}, {&d, "dVec3"}};
    for (auto [object, name] : cases)
    {
        EXPECT_EQ(object->GetClassName(), name);
        // The id is 0 for all four types, so only the class name tells them apart.
        EXPECT_EQ(object->GetClass(), 0) << name;
    }
    EXPECT_FALSE(Object::IsLive(&b));
}

TEST(Vectors, CopiesStartWithTheirOwnCount)
{
    Vec3 a(1, 2, 3);
    // Raises the count to 2, so a count carried over by copying or assignment would show up in b
    // or c.
    a.AddRef();
    Vec3 b = a;
    EXPECT_EQ(b.GetRefCount(), 1);
    EXPECT_EQ(b, a);
    Vec3 c;
    c = a;
    EXPECT_EQ(c.GetRefCount(), 1);
    EXPECT_EQ(a.GetRefCount(), 2);
    // Undoes the AddRef, taking the count from 2 back to 1 before a goes out of scope.
    a.Release();
}

TEST(Vectors, Vec3Operations)
{
    const Vec3 a(1, 2, 3), b(4, -5, 6);
    // Vector by vector * and / work per component, so b / a is (4/1, -5/2, 6/3). Inverse negates
    // and is not a reciprocal, and normalizing a zero vector gives zero.
    const std::pair<Vec3, Vec3> cases[] = {
        {a + b, Vec3(5, -3, 9)},
        {a - b, Vec3(-3, 7, -3)},
        {a * b, Vec3(4, -10, 18)},
        {b / a, Vec3(4, -2.5f, 2)},
        {a * 2.0f, Vec3(2, 4, 6)},
        {a / 2.0f, Vec3(0.5f, 1, 1.5f)},
        {-a, Vec3(-1, -2, -3)},
        {a.Add(b), a + b},
        {a.Subtract(b), a - b},
        {a.Multiply(b), a * b},
        {a.Multiply(3.0f), Vec3(3, 6, 9)},
        {a.Divide(b), a / b},
        {a.Divide(4.0f), Vec3(0.25f, 0.5f, 0.75f)},
        {a.Inverse(), Vec3(-1, -2, -3)},
        {Vec3(1, 0, 0).Cross(Vec3(0, 1, 0)), Vec3(0, 0, 1)},
        {a.Cross(b), Vec3(27, 6, -13)},
        {Vec3(0, 0, 0).Normalize(), Vec3(0, 0, 0)},
        {Vec3(0, 3, 4).Normalize(), Vec3(0, 0.6f, 0.8f)},
    };
    for (const auto& [got, expected] : cases) EXPECT_TRUE(Near(got, expected, 1e-6f));

    EXPECT_FLOAT_EQ(a.Dot(b), 12.0f);
    EXPECT_FLOAT_EQ(Vec3(0, 3, 4).Length(), 5.0f);
    EXPECT_FLOAT_EQ(a.DistanceToPoint(Vec3(1, 5, 7)), 5.0f);
    EXPECT_EQ(a.xy().y, 2.0f);
    // The letters give the order of the result, so zy() puts z into x.
    EXPECT_EQ(a.zy().x, 3.0f);
    EXPECT_EQ(a.xz().y, 3.0f);

    Vec3 v(1, 2, 3);
    // The steps give (2, 3, 4), (2, 2, 4), (4, 4, 8), (4, 2, 2), (12, 6, 6) and (6, 3, 3), all
    // exact in float.
    v += Vec3(1, 1, 1);
    v -= Vec3(0, 1, 0);
    v *= Vec3(2, 2, 2);
    v /= Vec3(1, 2, 4);
    v *= 3.0f;
    v /= 2.0f;
    EXPECT_EQ(v, Vec3(6, 3, 3));

    // A float vector plus a double vector sums in double.
    dVec3 sum = Vec3(1, 1, 1) + dVec3(1e-10, 0, 0);
    // Floats just above 1 are about 1.2e-7 apart, so a float sum would drop the 1e-10.
    EXPECT_EQ(sum.x, 1.0 + 1e-10);
}

TEST(Vectors, Vec4AndVec2Operations)
{
    const Vec4 a(1, 2, 3, 4), b(4, 3, 2, 1);
    EXPECT_EQ(a + b, Vec4(5, 5, 5, 5));
    EXPECT_EQ(a.Add(b), a + b);
    EXPECT_EQ(a * 2.0f, Vec4(2, 4, 6, 8));
    EXPECT_EQ(a / 2.0f, Vec4(0.5f, 1, 1.5f, 2));
    Vec4 c = a;
    c *= 0.5f;
    EXPECT_EQ(c, Vec4(0.5f, 1, 1.5f, 2));
    EXPECT_FLOAT_EQ(a.Dot(b), 20.0f);
    EXPECT_FLOAT_EQ(Vec4(1, 1, 1, 1).Length(), 2.0f);
    // The differences are -3, -1, 1 and 3, whose squares add up to 20.
    EXPECT_FLOAT_EQ(a.DistanceToPoint(b), std::sqrt(20.0f));
    EXPECT_TRUE(Near(Vec4(0, 0, 3, 4).Normalize(), Vec4(0, 0, 0.6f, 0.8f), 1e-6f));
    // Vec2 and Vec3 return zero for a zero vector, but Vec4 gives NaN, so a caller whose Vec4 may
    // be zero has to test for it first.
    Vec4 zero = Vec4(0, 0, 0, 0).Normalize();
    EXPECT_TRUE(std::isnan(zero.x) && std::isnan(zero.w));
    EXPECT_EQ(a.xyz(), Vec3(1, 2, 3));
    EXPECT_EQ(a.xy().x, 1.0f);

    Vec2 v(3, 4);
    EXPECT_FLOAT_EQ(v.Length(), 5.0f);
    EXPECT_FLOAT_EQ(v.Normalize().x, 0.6f);
    EXPECT_EQ(Vec2(0, 0).Normalize().x, 0.0f);
    // Still 5, so Normalize returned a new vector and left v as it was.
    EXPECT_FLOAT_EQ(v.DistanceToPoint(Vec2(0, 0)), 5.0f);
    // (3, 4) becomes (6, 12), then (7, 13), then (3.5, 6.5).
    v *= Vec2(2, 3);
    v += Vec2(1, 1);
    v /= 2.0f;
    EXPECT_EQ(v.x, 3.5f);
    EXPECT_EQ(v.y, 6.5f);
    EXPECT_EQ((v * 2.0f).y, 13.0f);
}

TEST(Vectors, DoubleVectorOperations)
{
    const dVec3 a(1, 2, 3), b(4, -5, 6);
    EXPECT_EQ(a + b, dVec3(5, -3, 9));
    EXPECT_EQ(a - b, dVec3(-3, 7, -3));
    EXPECT_EQ(a + Vec3(0.5f, 0.5f, 0.5f), dVec3(1.5, 2.5, 3.5));
    EXPECT_EQ(a - Vec3(1, 1, 1), dVec3(0, 1, 2));
    EXPECT_EQ(a * b, dVec3(4, -10, 18));
    EXPECT_EQ(b / a, dVec3(4, -2.5, 2));
    EXPECT_EQ(-a, dVec3(-1, -2, -3));
    EXPECT_EQ(a.Cross(b), dVec3(27, 6, -13));
    EXPECT_EQ(a.Inverse(), dVec3(-1, -2, -3));
    EXPECT_FLOAT_EQ(a.Dot(b), 12.0f);
    EXPECT_FLOAT_EQ(dVec3(0, 3, 4).Length(), 5.0f);
    EXPECT_EQ(dVec3(0, 0, 0).Normalize(), dVec3(0, 0, 0));
    EXPECT_DOUBLE_EQ(a.DistanceToPoint(dVec3(1, 5, 7)), 5.0);
    EXPECT_DOUBLE_EQ(a.DistanceToPoint(Vec3(1, 5, 7)), 5.0);

    // The scalar of the binary operators goes through float, the in-place
    // forms stay in double.
    EXPECT_EQ((dVec3(1, 1, 1) * 0.1).x, static_cast<double>(0.1f));
    dVec3 c(1, 1, 1);
    c *= 0.1;
    EXPECT_EQ(c.x, 0.1);
    c /= 0.1;
    EXPECT_EQ(c.x, 1.0);
    // From (1, 1, 1) the steps give (2, 3, 4), (1, 2, 3), (2, 4, 6) and (2, 2, 1.5).
    c += dVec3(1, 2, 3);
    c -= dVec3(1, 1, 1);
    c *= dVec3(2, 2, 2);
    c /= dVec3(1, 2, 4);
    EXPECT_EQ(c, dVec3(2, 2, 1.5));
}

TEST(Vectors, ComparisonsAreLexicographic)
{
    struct Case
    {
        Vec4 a, b;
        // The first component that differs decides: (1, 2, 4, 0) is not less than (1, 2, 3, 9),
        // whatever w holds.
        bool less;
    };
    const Case cases[] = {
        {Vec4(1, 5, 0, 0), Vec4(2, 0, 0, 0), true},
        {Vec4(1, 2, 3, 4), Vec4(1, 2, 3, 4), false},
        {Vec4(1, 2, 3, 4), Vec4(1, 2, 3, 5), true},
        {Vec4(1, 2, 4, 0), Vec4(1, 2, 3, 9), false},
        {Vec4(1, 1, 9, 9), Vec4(1, 2, 0, 0), true},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.a < c.b, c.less);
        EXPECT_EQ(Less(c.a, c.b), c.less);
        // Greater with swapped arguments must agree with Less; for equal vectors both are false.
        EXPECT_EQ(Greater(c.b, c.a), c.less);
        Vec3 a3 = c.a.xyz(), b3 = c.b.xyz();
        // Shorter vectors need their own expectation: (1, 2, 3, 4) and (1, 2, 3, 5) differ only in
        // w, so as Vec3 they are equal and neither is less.
        bool less3 = a3.x != b3.x ? a3.x < b3.x : a3.y != b3.y ? a3.y < b3.y : a3.z < b3.z;
        EXPECT_EQ(a3 < b3, less3);
        EXPECT_EQ(b3 > a3, less3);
        EXPECT_EQ(Less(a3, b3), less3);
        EXPECT_EQ(Greater(b3, a3), less3);
        EXPECT_EQ(dVec3(a3) < dVec3(b3), less3);
        EXPECT_EQ(Less(dVec3(a3), dVec3(b3)), less3);
        EXPECT_EQ(Greater(dVec3(b3), dVec3(a3)), less3);
        Vec2 a2 = c.a.xy(), b2 = c.b.xy();
        bool less2 = a2.x != b2.x ? a2.x < b2.x : a2.y < b2.y;
        EXPECT_EQ(Less(a2, b2), less2);
        EXPECT_EQ(Greater(b2, a2), less2);
    }
    EXPECT_TRUE(Vec3(1, 2, 3) != Vec3(1, 2, 4));
    EXPECT_TRUE(Vec4(1, 2, 3, 4) != Vec4(1, 2, 3, 5));
    EXPECT_TRUE(dVec3(1, 2, 3) != dVec3(1, 2, 4));
}

TEST(Vectors, IndexOperators)
{
    Vec3 v3(1, 2, 3);
    Vec4 v4(1, 2, 3, 4);
    dVec3 d3(1, 2, 3);
    Vec2 v2(1, 2);
    // An index out of range falls back to x for Vec3 and dVec3, but to w for Vec4 below.
    const std::pair<int, float> vec3[] = {{0, 1}, {1, 2}, {2, 3}, {7, 1}, {-1, 1}};
    for (auto [index, value] : vec3)
    {
        EXPECT_EQ(v3[index], value) << index;
        EXPECT_EQ(d3[index], value) << index;
    }
    const std::pair<int, float> vec4[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {7, 4}, {-1, 4}};
    for (auto [index, value] : vec4) EXPECT_EQ(v4[index], value) << index;
    v3[2] = 9;
    EXPECT_EQ(v3.z, 9.0f);
    EXPECT_EQ(v2[0], 1.0f);
    EXPECT_EQ(v2[1], 2.0f);
    for (int bad : {2, -1})
    {
        try
        {
            // Vec2 has no fallback and throws, so ADD_FAILURE is reached only if the bad index was
            // accepted.
            v2[bad] = 0;
            ADD_FAILURE() << "no error for index " << bad;
        }
        catch (const RuntimeError& e)
        {
            EXPECT_STREQ(e.what(), "Error: Index out of range.");
        }
    }
}

TEST(Vectors, IntegerRecords)
{
    iVec3 a;
    EXPECT_EQ(a, iVec3(0, 0, 0));
    iVec4 b;
    EXPECT_EQ(b, iVec4(0, 0, 0, 0));
    // One smaller component is enough, so (1, 5, 5) is both AnyLess and AnyGreater than (2, 0, 0).
    // That is no strict ordering, so these functions cannot serve as the comparison of a sorted
    // container.
    EXPECT_TRUE(AnyLess(iVec3(1, 5, 5), iVec3(2, 0, 0)));
    EXPECT_TRUE(AnyGreater(iVec3(1, 5, 5), iVec3(2, 0, 0)));
    EXPECT_FALSE(AnyLess(iVec3(1, 2, 3), iVec3(1, 2, 3)));
    EXPECT_TRUE(AnyLess(iVec4(1, 2, 3, 3), iVec4(1, 2, 3, 4)));
    EXPECT_FALSE(AnyGreater(iVec4(1, 2, 3, 3), iVec4(1, 2, 3, 4)));
    EXPECT_EQ(iVec4(1, 2, 3, 4)[3], 4);
}

TEST(Vectors, StreamRoundTrip)
{
    BankStream* stream = BankStream::Create(Bank::Create(0), true);
    Vec2(1.5f, -2).Write(stream);
    Vec3(1, 2, 3).Write(stream);
    Vec4(4, 5, 6, 7).Write(stream);
    dVec3(0.1, 0.2, 0.3).Write(stream);
    // The bank starts with 0 bytes, so this is just what the four writes added. dVec3 takes 12
    // bytes, three floats, and there is no room for type tags.
    EXPECT_EQ(stream->GetSize(), 8 + 12 + 16 + 12);

    stream->Seek(0);
    // Little-endian float fields.
    EXPECT_EQ(stream->ReadFloat(), 1.5f);
    // ReadFloat moved the position forward, so it is reset before the vectors are read.
    stream->Seek(0);
    Vec2 v2;
    Vec3 v3;
    Vec4 v4;
    dVec3 d3;
    // The data does not say which type comes next, so reads must follow the order of the writes.
    v2.Read(stream);
    v3.Read(stream);
    v4.Read(stream);
    d3.Read(stream);
    EXPECT_EQ(v2.x, 1.5f);
    EXPECT_EQ(v2.y, -2.0f);
    EXPECT_EQ(v3, Vec3(1, 2, 3));
    EXPECT_EQ(v4, Vec4(4, 5, 6, 7));
    // Stored as floats: the double digits are gone.
    EXPECT_EQ(d3, dVec3(0.1f, 0.2f, 0.3f));
    EXPECT_NE(d3.x, 0.1);
    stream->Release();
}
