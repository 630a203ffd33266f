/*
 * Fixes the conventions of the matrix types: rows named i, j, k and t, translation in t, and
 * products that apply the right operand first. Small builders make translations, axis rotations
 * and a general affine matrix, which the tests combine and compare with hand-worked values, scalar
 * formulas or an equivalent route through quaternions. Exact comparison is used where values are
 * copied or must match bit for bit, and a tolerance where rounding may differ.
 */
#include "MathTesting.h"

#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "foundation/math/Mat3.h"
#include "foundation/math/Mat4.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace Quorvane;
using Quorvane::Testing::Near;

namespace
{
    // Relies on MakeTranslation leaving the identity in the other rows of a fresh matrix.
    Mat4 Translation(float x, float y, float z)
    {
        Mat4 m;
        m.MakeTranslation(x, y, z);
        return m;
    }

    // The angle is in degrees. A letter other than x, y or z leaves the identity.
    Mat4 Rotation(char axis, float angle)
    {
        Mat4 m;
        if (axis == 'x') m.MakeRotationX(angle);
        if (axis == 'y') m.MakeRotationY(angle);
        if (axis == 'z') m.MakeRotationZ(angle);
        return m;
    }

    // A general affine matrix: rotation, non-uniform scale and translation.
    Mat4 Affine()
    {
        Mat4 m;
        // The scale factors multiply to 1.5, so the matrix can be inverted and its determinant is
        // known in advance.
        m.SetTransform(Vec3(3, -2, 5), Quat(Vec3(20, 35, -50)), Vec3(2, 0.5f, 1.5f));
        return m;
    }

    bool AllFinite(const Mat4& m)
    {
        for (unsigned int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (!std::isfinite(m[r][c])) return false;
        return true;
    }
}

TEST(Matrices, Constructors)
{
    const Mat4 identity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    EXPECT_EQ(Mat4(), identity);
    // A single number replaces just the top left element; it neither fills the matrix nor scales
    // the diagonal.
    EXPECT_EQ(Mat4(5.0f), Mat4(5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));
    const float values[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const Mat4 m(values);
    EXPECT_EQ(m.i, Vec4(1, 2, 3, 4));
    EXPECT_EQ(m.t, Vec4(13, 14, 15, 16));
    // Rows given as Vec3 are completed with w = 0 for the three axes and w = 1 for the
    // translation.
    EXPECT_EQ(Mat4(Vec3(1, 2, 3), Vec3(4, 5, 6), Vec3(7, 8, 9), Vec3(10, 11, 12)),
              Mat4(1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1));
    EXPECT_EQ(Mat4(Vec4(1), Vec4(2), Vec4(3), Vec4(4)), Mat4(1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4));

    // The text form starts from zeros, not the identity.
    const Mat4 zero(Vec4(0), Vec4(0), Vec4(0), Vec4(0));
    EXPECT_EQ(Mat4(std::string("")), zero);
    EXPECT_EQ(Mat4(std::string("1,2,3")), Mat4(Vec4(1, 2, 3, 0), Vec4(0), Vec4(0), Vec4(0)));
    // The seventeenth number is ignored.
    EXPECT_EQ(Mat4(std::string("1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17")), m);
    EXPECT_EQ(Mat4().GetClassName(), "Mat4");
    EXPECT_EQ(Mat4().GetClass(), 0);
}

TEST(Matrices, ProductAppliesTheRightOperandFirst)
{
    // B turns (1, 0, 0) to (0, 0, 1), then A adds (1, 2, 3).
    const Mat4 A = Translation(1, 2, 3), B = Rotation('y', 90);
    EXPECT_TRUE(Near((A * B) * Vec3(1, 0, 0), Vec3(1, 2, 4), 2e-6f));
    // In the other order A first moves the point to (2, 2, 3), then B turns it to (-3, 2, 2).
    EXPECT_TRUE(Near((B * A) * Vec3(1, 0, 0), Vec3(-3, 2, 2), 2e-6f));
    EXPECT_EQ(A.Multiply(B), A * B);

    // For any two matrices (A * B) * p is A * (B * p).
    const Mat4 C = Affine(), D = Rotation('x', 30) * Translation(-1, 4, 2);
    const Vec3 p(0.5f, -3, 2);
    // The two sides round at different steps, so they agree within a tolerance and not exactly.
    EXPECT_TRUE(Near((C * D) * p, C * (D * p), 1e-4f));

    // In-place product, also with itself.
    Mat4 E = C;
    // The in-place form puts its argument on the right: E becomes C * D, not D * C.
    E *= D;
    EXPECT_EQ(E, C * D);
    Mat4 F = C;
    F *= F;
    EXPECT_EQ(F, C * C);
}

TEST(Matrices, ProductsMatchTheScalarFormulaBitForBit)
{
    // Values with every kind of rounding: the vector code must give exactly
    // what the per-component formula gives.
    std::srand(7);
    // Gives values from about -425 to 425. Dividing by 77 leaves fractions that mostly do not fit
    // a float, so the products and sums really round.
    auto value = [] { return (static_cast<float>(std::rand() & 0xFFFF) - 32768.0f) / 77.0f; };
    // Comparing the bit patterns also tells -0 from 0, which == on floats would not.
    auto bits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, sizeof(u));
        return u;
    };
    // Counts the differences and asserts once, so a broken product gives one failure instead of
    // thousands.
    int mismatches = 0;
    for (int n = 0; n < 500; ++n)
    {
        float a[16], b[16];
        for (float& f : a) f = value();
        for (float& f : b) f = value();
        Mat4 ma(a), mb(b);
        Mat4 product = ma * mb;
        Mat4 inPlace = ma;
        inPlace *= mb;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
            {
                // Row r of the product is the sum of the rows of a, weighted by row r of b. The
                // additions run from left to right; another order, or a fused multiply-add on one
                // side, could change the last bit.
                float expected = b[r * 4 + 0] * a[0 * 4 + c] + b[r * 4 + 1] * a[1 * 4 + c] +
                                 b[r * 4 + 2] * a[2 * 4 + c] + b[r * 4 + 3] * a[3 * 4 + c];
                mismatches += bits(product[r][c]) != bits(expected);
                mismatches += bits(inPlace[r][c]) != bits(expected);
            }
        Vec3 p(value(), value(), value());
        Vec3 q = ma * p;
        for (int c = 0; c < 3; ++c)
        {
            // A point counts as having w = 1, so the translation row is added unscaled, and last.
            float expected = a[c] * p.x + a[4 + c] * p.y + a[8 + c] * p.z + a[12 + c];
            mismatches += bits(q[c]) != bits(expected);
        }
    }
    EXPECT_EQ(mismatches, 0);

    // A matrix times itself in place reads every value before writing.
    Mat4 m = Affine();
    Mat4 squared = m * m;
    m *= m;
    EXPECT_EQ(m, squared);
}

TEST(Matrices, AxisRotations)
{
    struct Case
    {
        char axis;
        Vec3 from, to;
    };
    // The turns about x and z follow the right-hand rule, y to z and x to y. The turn about y goes
    // the other way, x to z.
    const Case cases[] = {
        {'x', Vec3(0, 1, 0), Vec3(0, 0, 1)},
        {'y', Vec3(1, 0, 0), Vec3(0, 0, 1)},
        {'z', Vec3(1, 0, 0), Vec3(0, 1, 0)},
        {'x', Vec3(0, 0, 1), Vec3(0, -1, 0)},
        {'y', Vec3(0, 0, 1), Vec3(-1, 0, 0)},
        {'z', Vec3(0, 1, 0), Vec3(-1, 0, 0)},
    };
    // cos(90) through the fixed factor is about 1.8e-9, not 0.
    for (const Case& c : cases) EXPECT_TRUE(Near(Rotation(c.axis, 90) * c.from, c.to, 2e-9f)) << c.axis;
}

TEST(Matrices, EulerRotation)
{
    // SetRotation replaces the axes and keeps the translation. With zero angles it must give the
    // exact identity axes, hence the exact comparison.
    Mat4 m = Translation(7, 8, 9);
    m.SetRotation(0, 0, 0);
    EXPECT_EQ(m, Translation(7, 8, 9));

    Mat4 y;
    y.SetRotation(0, 90, 0);
    EXPECT_TRUE(Near(y * Vec3(1, 0, 0), Vec3(0, 0, 1), 1e-6f));

    // Yaw, then pitch, then roll; equal to the quaternion of (pitch, -yaw, roll).
    const Vec3 angles[] = {Vec3(10, 20, 30), Vec3(-45, 170, 5), Vec3(80, -60, 120), Vec3(0, 0, 90)};
    for (const Vec3& e : angles)
    {
        Mat4 a = Translation(1, 2, 3);
        a.SetRotation(e);
        Mat4 b;
        // The yaw is negated because the matrix turns about y in the opposite sense to the Euler
        // form of the quaternion.
        b.MakeRotation(Quat(Vec3(e.x, -e.y, e.z)));
        // MakeRotation resets the translation, so it is put back before the comparison.
        b.t = Vec4(1, 2, 3, 1);
        EXPECT_TRUE(Near(a, b, 1e-5f)) << e.ToString();
        // Roll stands on the right and so reaches a point first. Read as turns about the axes that
        // move along, the same product is yaw, then pitch, then roll.
        EXPECT_TRUE(Near(a, Translation(1, 2, 3) * Rotation('y', e.y) * Rotation('x', e.x) * Rotation('z', e.z), 1e-5f));
    }
}

TEST(Matrices, InverseTransposeDeterminant)
{
    EXPECT_EQ(Translation(1, 2, 3).Inverse(), Translation(-1, -2, -3));
    const Mat4 m = Affine();
    EXPECT_TRUE(Near(m * m.Inverse(), Mat4(), 1e-5f));
    EXPECT_TRUE(Near(m.Inverse() * m, Mat4(), 1e-5f));
    // The rotation contributes a factor of 1 and the translation none, which leaves the product of
    // the scale factors.
    EXPECT_NEAR(m.GetDeterminant(), 2 * 0.5f * 1.5f, 1e-5f);

    // A zero row makes the determinant 0. Inverse reports this through elements that are not
    // finite, so a caller has to check for them.
    Mat4 singular = m;
    singular.j = Vec4(0, 0, 0, 0);
    EXPECT_FALSE(AllFinite(singular.Inverse()));

    const Mat4 a(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    EXPECT_EQ(a.Transpose(), Mat4(1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16));
    EXPECT_EQ(a.Transpose().Transpose(), a);
}

TEST(Matrices, Decomposition)
{
    Mat4 s;
    // The sign of a mirrored axis is lost: a scale of -2 comes back as 2.
    s.MakeScale(Vec3(-2, 3, 4));
    EXPECT_TRUE(Near(s.GetScale(), Vec3(2, 3, 4), 1e-6f));
    EXPECT_TRUE(Near(Affine().GetScale(), Vec3(2, 0.5f, 1.5f), 1e-5f));
    EXPECT_EQ(Affine().GetTranslation(), Vec3(3, -2, 5));
    EXPECT_EQ(Mat4().GetQuaternion(), Quat(0, 0, 0, 1));

    // Rotations that take each of the four branches (w, x, y or z largest).
    const Quat rotations[] = {
        Quat(Vec3(10, 20, 30)), Quat(170, Vec3(1, 0, 0)), Quat(170, Vec3(0, 1, 0)), Quat(170, Vec3(0, 0, 1)),
        Quat(180, Vec3(0, 0, 1)), Quat(Vec3(-80, 135, -100))};
    // For 170 degrees about x the quaternion has x = sin(85) = 0.996 and w = cos(85) = 0.087, so x
    // is the largest. Depending on the branch, the result may be q or -q, and SameRotation accepts
    // both.
    for (const Quat& q : rotations)
    {
        Mat4 m;
        m.MakeRotation(q);
        EXPECT_TRUE(Testing::SameRotation(m.GetQuaternion(), q, 1e-5f)) << q.ToString();
        // Scale does not disturb the rotation.
        Mat4 scaled;
        // The scale differs per axis, so the rows must be normalised one by one before the
        // rotation is read.
        scaled.SetTransform(Vec3(1, 2, 3), q, Vec3(2, 3, 0.5f));
        Quat r;
        scaled.GetQuaternion(r);
        EXPECT_TRUE(Testing::SameRotation(r, q, 1e-5f)) << q.ToString();
    }
    // Euler angles of a matrix come back through the quaternion.
    Mat4 m;
    m.MakeRotation(Quat(Vec3(30, 50, 70)));
    EXPECT_TRUE(Near(m.GetRotation(), Vec3(30, 50, 70), 1e-3f));
}

TEST(Matrices, TransformsAndAlignment)
{
    Mat4 m;
    // Each axis row is the rotated axis times its own factor: x turns to z and grows to (0, 0, 2),
    // while z turns to -x and grows to (-4, 0, 0).
    m.SetTransform(Vec3(1, 2, 3), Quat(90, Vec3(0, 1, 0)), Vec3(2, 3, 4));
    EXPECT_TRUE(Near(m.i, Vec4(0, 0, 2, 0), 1e-6f));
    EXPECT_TRUE(Near(m.j, Vec4(0, 3, 0, 0), 1e-6f));
    EXPECT_TRUE(Near(m.k, Vec4(-4, 0, 0, 0), 1e-6f));
    EXPECT_EQ(m.t, Vec4(1, 2, 3, 1));

    Mat4 r = Translation(5, 6, 7);
    // The Euler form takes x to -z for a yaw of 90, whereas the angle and axis form above takes x
    // to +z. The two constructors are not interchangeable. MakeRotation also clears the
    // translation, which SetRotation below keeps.
    r.MakeRotation(Quat(Vec3(0, 90, 0)));
    EXPECT_EQ(r.t, Vec4(0, 0, 0, 1));
    EXPECT_TRUE(Near(r * Vec3(1, 0, 0), Vec3(0, 0, -1), 1e-6f));
    r = Translation(5, 6, 7);
    r.SetRotation(Quat(Vec3(0, 90, 0)));
    EXPECT_EQ(r.t, Vec4(5, 6, 7, 1));

    Mat4 a = Translation(4, 5, 6);
    // The second argument picks the row to align: 0 for i, 1 for j, 2 for k. The translation
    // stays.
    a.AlignToVector(Vec3(1, 0, 0), 2);
    EXPECT_TRUE(Near(a.k, Vec4(1, 0, 0, 0), 2e-9f));
    EXPECT_EQ(a.t, Vec4(4, 5, 6, 1));
    Mat4 b;
    b.AlignToVector(Vec3(0, 0, 1), 0);
    EXPECT_TRUE(Near(b.i, Vec4(0, 0, 1, 0), 1e-6f));
    // Every axis ends up along the (normalised) direction, as a rotation.
    const Vec3 directions[] = {Vec3(1, 2, 3), Vec3(0, 1, 0), Vec3(-4, -1, 0.5f), Vec3(0, -1, 0)};
    // The two vertical directions matter: a cross product with a fixed vertical axis would be zero
    // there. A determinant of 1 rules out a mirrored result, which the alignment check alone would
    // accept.
    for (const Vec3& d : directions)
        for (int axis = 0; axis < 3; ++axis)
        {
            Mat4 c;
            c.AlignToVector(d, axis);
            EXPECT_TRUE(Near(c[axis].xyz(), d.Normalize(), 1e-5f)) << d.ToString() << " axis " << axis;
            EXPECT_NEAR(c.GetDeterminant(), 1.0f, 1e-5f) << d.ToString() << " axis " << axis;
        }
    Mat4 unchanged = Affine();
    // Row 3 is the translation and not an axis, so the call must change nothing.
    unchanged.AlignToVector(Vec3(1, 0, 0), 3);
    EXPECT_EQ(unchanged, Affine());
}

TEST(Matrices, Projections)
{
    Mat4 o;
    // The arguments are left, right, top, bottom, near and far. That gives 2 / 4 = 0.5, 2 / 2 = 1
    // and 2 / 10 = 0.2, with -(10.5 + 0.5) / 10 = -1.1 as the depth offset. A depth of 0.5 maps to
    // -1 and 10.5 to 1.
    o.Ortho(-2, 2, 1, -1, 0.5f, 10.5f);
    EXPECT_EQ(o, Mat4(0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.2f, 0, 0, 0, -1.1f, 1));

    Mat4 f;
    // With near 1 and far 3, k.z = (3 + 1) / (3 - 1) = 2 and t.z = 2 * 3 * 1 / 2 = 3. The -1 in
    // k.w makes the later division use -z.
    f.Frustum(-1, 1, 2, -2, 1, 3);
    EXPECT_EQ(f, Mat4(1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 2, -1, 0, 0, 3, 0));
    Mat4 g;
    // An off-centre view fills k.x and k.y: (3 - 1) / 4 = 0.5 and (1 - 3) / 4 = -0.5.
    g.Frustum(-1, 3, 1, -3, 2, 4);
    EXPECT_EQ(g.k, Vec4(0.5f, -0.5f, 3, -1));
    EXPECT_EQ(g.i.x, 1.0f);
    EXPECT_EQ(g.j.y, 1.0f);
    EXPECT_EQ(g.t, Vec4(0, 0, 8, 0));
}

TEST(Matrices, RowsTextAndStream)
{
    Mat4 m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    // An index beyond 3 falls back to the first row, as index 7 shows.
    const std::pair<unsigned int, float> rows[] = {{0, 1}, {1, 5}, {2, 9}, {3, 13}, {7, 1}};
    for (auto [n, first] : rows) EXPECT_EQ(m[n].x, first) << n;
    // Indexing gives a reference, so the write lands in the matrix itself.
    m[2].y = 99;
    EXPECT_EQ(m.k.y, 99.0f);

    {
        Testing::CommaLocale locale;
        // A decimal comma would clash with the comma between the numbers, so text must use a point
        // in this locale too. Without an active comma locale the checks below would prove nothing,
        // so the test stops here.
        ASSERT_TRUE(Testing::CommaLocale::Active());
        EXPECT_EQ(Mat4().ToString(),
                  "1.000000, 0.000000, 0.000000, 0.000000;\n0.000000, 1.000000, 0.000000, 0.000000;\n"
                  "0.000000, 0.000000, 1.000000, 0.000000;\n0.000000, 0.000000, 0.000000, 1.000000;");
        EXPECT_EQ(Mat4(std::string("0.5,1.5")).i, Vec4(0.5f, 1.5f, 0, 0));
    }
    EXPECT_EQ(Translation(1, 2.5f, 3).Debug(), "{[0]=_{1,0,0,0},[1]=_{0,1,0,0},[2]=_{0,0,1,0},[3]=_{1,2.5,3,1}}");

    BankStream* stream = BankStream::Create(Bank::Create(0), true);
    const Mat4 a = Affine();
    Mat4(a).Write(stream);
    // Sixteen floats of four bytes. They are stored row by row, so element 12, at offset 48, is
    // t.x.
    EXPECT_EQ(stream->GetSize(), 64);
    stream->Seek(4 * 12);
    EXPECT_EQ(stream->ReadFloat(), 3.0f); // t.x
    stream->Seek(0);
    Mat4 b;
    b.Read(stream);
    // The floats are stored in binary, so the round trip is exact.
    EXPECT_EQ(b, a);
    stream->Release();
}

TEST(Matrices, AffineProductKeepsOutputW)
{
    const Mat4 a = Affine(), b = Rotation('z', 30) * Translation(1, -1, 2);
    // The 9s are markers that show whether the w column gets written.
    Mat4 out(Vec4(9), Vec4(9), Vec4(9), Vec4(9));
    MultiplyAffine(a, b, out);
    const Mat4 full = a * b;
    for (unsigned int r = 0; r < 4; ++r)
    {
        EXPECT_TRUE(Near(out[r].xyz(), full[r].xyz(), 1e-5f)) << r;
        EXPECT_EQ(out[r].w, 9.0f) << r;
    }
    // The output may be one of the inputs.
    Mat4 alias = a;
    // The translation row of the product draws on all four rows of the left input. It would come
    // out wrong if earlier output rows had already overwritten them.
    MultiplyAffine(alias, b, alias);
    EXPECT_TRUE(Near(alias.t.xyz(), full.t.xyz(), 1e-5f));
}

TEST(Matrices, Comparisons)
{
    Mat4 a, b;
    EXPECT_FALSE(AnyLess(a, b));
    EXPECT_FALSE(AnyGreater(a, b));
    // One component of b is now larger and another smaller than in a, so both tests hold at once.
    // They look for a single such component and do not form an ordering.
    b.t.w = 2;
    b.i.x = 0;
    EXPECT_TRUE(AnyLess(a, b));
    EXPECT_TRUE(AnyGreater(a, b));
    EXPECT_TRUE(a != b);
    Mat3 c, d;
    d.k.z = 3;
    EXPECT_TRUE(AnyLess(c, d));
    EXPECT_FALSE(AnyGreater(c, d));
}

TEST(Matrices, Mat3)
{
    const Mat4 m4 = Affine();
    // Keeps the upper left 3 x 3 part and drops the translation and the w column. The determinant
    // stays the same because that column is (0, 0, 0, 1).
    const Mat3 m(m4);
    EXPECT_EQ(m.i, m4.i.xyz());
    EXPECT_EQ(m.k, m4.k.xyz());
    EXPECT_FLOAT_EQ(m.GetDeterminant(), m4.GetDeterminant());
    const Mat3 p = m * m.Inverse();
    for (int r = 0; r < 3; ++r)
        EXPECT_TRUE(Near(p[r], Mat3()[r], 1e-5f)) << r;
    const Mat3 n(Vec3(1, 2, 3), Vec3(4, 5, 6), Vec3(7, 8, 10));
    const Mat3 q = n.Multiply(m);
    // The same product through Mat4 with zero translation, which shows that Mat3 uses the same
    // operand order.
    const Mat4 q4 = Mat4(n.i, n.j, n.k, Vec3(0)) * Mat4(m.i, m.j, m.k, Vec3(0));
    for (int r = 0; r < 3; ++r) EXPECT_TRUE(Near(q[r], q4[r].xyz(), 1e-4f)) << r;
    EXPECT_EQ(n.Transpose().i, Vec3(1, 4, 7));
    // As with Mat4, an index out of range gives the first row.
    EXPECT_EQ(n[7], n.i);
    EXPECT_EQ(n.ToString(), "1.000000, 2.000000, 3.000000; 4.000000, 5.000000, 6.000000; 7.000000, 8.000000, 10.000000;");
    EXPECT_EQ(Mat3().GetClassName(), "Mat3");
}
