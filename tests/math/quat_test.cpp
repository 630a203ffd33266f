#include "MathTesting.h"

#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "foundation/math/Math.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Quorvane;
using Quorvane::Testing::Near;
using Quorvane::Testing::SameRotation;

namespace
{
    // Angles equal up to whole turns.
    ::testing::AssertionResult SameAngles(const Vec3& a, const Vec3& b, float tolerance)
    {
        for (int n = 0; n < 3; ++n)
            if (!(Math::Abs(Math::DeltaAngle(a[n], b[n])) <= tolerance))
                return ::testing::AssertionFailure() << "(" << a.ToString() << ") vs (" << b.ToString() << ")";
        return ::testing::AssertionSuccess();
    }

    Vec3 Rotate(const Quat& q, const Vec3& p)
    {
        Mat4 m;
        m.MakeRotation(q);
        return m * p;
    }
}

TEST(Quaternions, FromEulerAngles)
{
    EXPECT_TRUE(Near(Quat(Vec3(0, 0, 0)), Quat(0, 0, 0, 1), 1e-7f));
    EXPECT_TRUE(Near(Quat(Vec3(0, 90, 0)), Quat(0, -0.7071068f, 0, 0.7071068f), 1e-7f));
    EXPECT_TRUE(Near(Quat(90, Vec3(0, 1, 0)), Quat(0, 0.7071068f, 0, 0.7071068f), 1e-7f));
    EXPECT_TRUE(Near(Quat(Vec3(0, 370, 0)), Quat(Vec3(0, 10, 0)), 1e-6f));
    EXPECT_TRUE(Near(Quat(Vec3(-30, 0, 0)), Quat(Vec3(330, 0, 0)), 1e-6f));

    // The Euler quaternion is roll * pitch * yaw, each about its axis turned
    // the opposite way from the angle-and-axis constructor.
    const Vec3 angles[] = {Vec3(30, 50, 70), Vec3(-80, 170, -10), Vec3(45, -90, 180)};
    for (const Vec3& e : angles)
    {
        Quat product = Quat(-e.z, Vec3(0, 0, 1)) * Quat(-e.x, Vec3(1, 0, 0)) * Quat(-e.y, Vec3(0, 1, 0));
        EXPECT_TRUE(SameRotation(Quat(e), product, 1e-6f)) << e.ToString();
    }

    // The matrix of Quat(0, 90, 0) turns yaw the other way from SetRotation.
    EXPECT_TRUE(Near(Rotate(Quat(Vec3(0, 90, 0)), Vec3(1, 0, 0)), Vec3(0, 0, -1), 1e-6f));
}

TEST(Quaternions, EulerRoundTripOnAGrid)
{
    // Away from the poles every rotation comes back with the same angles.
    const float pitches[] = {-89.5f, -89, -85, -70, -60, -57.5f, -45, -20, 0, 10, 30, 57, 58, 60, 75, 85, 89, 89.5f};
    int checked = 0;
    for (float pitch : pitches)
        for (float yaw = -180; yaw <= 180; yaw += 22.5f)
            for (float roll = -180; roll <= 180; roll += 30)
            {
                const Vec3 e(pitch, yaw, roll);
                const Quat q(e);
                EXPECT_TRUE(SameAngles(Vec3(q), e, 0.02f)) << "from " << e.ToString();
                EXPECT_TRUE(SameAngles(Vec3(dVec3(q)), e, 0.02f)) << "double, from " << e.ToString();
                ++checked;
            }
    EXPECT_GT(checked, 3000);
    EXPECT_TRUE(Near(Vec3(Quat(Vec3(30, 50, 70))), Vec3(30, 50, 70), 1e-4f));
}

TEST(Quaternions, EulerAtAndBeyondThePoles)
{
    // At the poles only the combined turn about the vertical is defined; the
    // angles must still describe the same rotation, with roll 0.
    const Vec3 angles[] = {Vec3(90, 30, 0), Vec3(-90, 30, 0), Vec3(90, 40, 25), Vec3(-90, -120, 60), Vec3(89.99f, 10, 5)};
    for (const Vec3& e : angles)
    {
        const Quat q(e);
        const Vec3 back(q);
        EXPECT_EQ(back.z, 0.0f) << e.ToString();
        // The arc sine of a float near 1 is good to a few hundredths of a degree.
        EXPECT_NEAR(std::fabs(back.x), 90.0f, 0.05f) << e.ToString();
        EXPECT_TRUE(SameRotation(Quat(back), q, 2e-4f)) << e.ToString() << " -> " << back.ToString();
        const dVec3 dback(q);
        EXPECT_EQ(dback.z, 0.0) << e.ToString();
        EXPECT_TRUE(SameRotation(Quat(Vec3(dback)), q, 2e-4f)) << e.ToString();
    }
    // Angles outside the ranges come back as the equivalent rotation.
    const Vec3 outside[] = {Vec3(100, 0, 0), Vec3(0, 370, 0), Vec3(135, 200, -300)};
    for (const Vec3& e : outside)
    {
        const Vec3 back{Quat(e)};
        EXPECT_LE(std::fabs(back.x), 90.0f);
        EXPECT_TRUE(SameRotation(Quat(back), Quat(e), 1e-5f)) << e.ToString() << " -> " << back.ToString();
    }
}

TEST(Quaternions, Algebra)
{
    EXPECT_EQ(Quat(), Quat(0, 0, 0, 1));
    EXPECT_EQ(Quat(0, 0, 0, 2).Inverse(), Quat(0, 0, 0, 2));
    EXPECT_EQ(Quat(1, 2, 3, 4).Inverse(), Quat(-1, -2, -3, 4));
    // Hamilton product: i * j = k, j * i = -k.
    EXPECT_EQ(Quat(1, 0, 0, 0) * Quat(0, 1, 0, 0), Quat(0, 0, 1, 0));
    EXPECT_EQ(Quat(0, 1, 0, 0).Multiply(Quat(1, 0, 0, 0)), Quat(0, 0, -1, 0));
    const Quat q = Quat(Vec3(10, 20, 30));
    EXPECT_TRUE(Near(q * q.Inverse(), Quat(), 1e-6f));
    // As matrices, the product q * r turns by q first, then by r.
    const Quat r(40, Vec3(0.6f, 0, 0.8f));
    Mat4 mq, mr;
    mq.MakeRotation(q);
    mr.MakeRotation(r);
    const Vec3 p(1, 2, 3);
    EXPECT_TRUE(Near(Rotate(q * r, p), mr * (mq * p), 1e-5f));

    EXPECT_FLOAT_EQ(Quat(1, 2, 3, 4).Dot(Quat(5, 6, 7, 8)), 70.0f);
    EXPECT_TRUE(Near(Quat(0, 0, 3, 4).Normalize(), Quat(0, 0, 0.6f, 0.8f), 1e-7f));
    EXPECT_TRUE(std::isnan(Quat(0, 0, 0, 0).Normalize().w));
    EXPECT_EQ(Quat(1, 0, 0, 5).Cross(Vec3(0, 1, 0)), Quat(0, 0, 1, 5));
    Quat c;
    Quat(0, 1, 0, 7).Cross(Vec3(0, 0, 1), c);
    EXPECT_EQ(c, Quat(1, 0, 0, 7));

    EXPECT_TRUE(Near(Quat(90, Vec3(0, 1, 0)).GetAxis(), Vec3(0, 1, 0), 1e-6f));
    EXPECT_TRUE(Near(Quat(60, Vec3(0.6f, 0.8f, 0)).GetAxis(), Vec3(0.6f, 0.8f, 0), 1e-6f));
    EXPECT_EQ(Quat().GetAxis(), Vec3(0, 0, 0));
}

TEST(Quaternions, Slerp)
{
    const Quat a(Vec3(10, 20, 30)), b(Vec3(-40, 100, 5));
    for (float t : {0.0f, 0.3f, 1.0f}) EXPECT_TRUE(Near(a.Slerp(a, t), a, 1e-6f)) << t;
    EXPECT_TRUE(Near(a.Slerp(b, 0), a, 1e-6f));
    EXPECT_TRUE(SameRotation(a.Slerp(b, 1), b, 1e-6f));
    // With a negative dot product the far end is -b.
    const Quat nb(-b.x, -b.y, -b.z, -b.w);
    const Quat end = a.Dot(b) < 0 ? nb : b;
    EXPECT_TRUE(Near(a.Slerp(b, 1), end, 1e-6f));
    EXPECT_TRUE(Near(a.Slerp(nb, 1), end, 1e-6f));
    // Halfway from the identity to 90 degrees about y is 45 degrees about y.
    EXPECT_TRUE(Near(Quat().Slerp(Quat(90, Vec3(0, 1, 0)), 0.5f), Quat(45, Vec3(0, 1, 0)), 1e-6f));
    EXPECT_TRUE(Near(Quat().Slerp(Quat(90, Vec3(0, 1, 0)), 0.25f), Quat(22.5f, Vec3(0, 1, 0)), 1e-6f));
}

TEST(Quaternions, AngularVelocity)
{
    const Quat q(Vec3(10, 20, 30));
    EXPECT_EQ(q.GetAngularVelocity(q, 1.0), Vec3(0, 0, 0));
    const Quat target(90, Vec3(0, 1, 0));
    EXPECT_TRUE(Near(Quat().GetAngularVelocity(target, 2.0), Vec3(0, 45, 0), 1e-4f));
    const Quat negated(-target.x, -target.y, -target.z, -target.w);
    EXPECT_TRUE(Near(Quat().GetAngularVelocity(negated, 2.0), Vec3(0, 45, 0), 1e-4f));
    // From q, a turn of 30 degrees about x over half a second.
    const Quat turned = q * Quat(30, Vec3(1, 0, 0));
    EXPECT_TRUE(Near(q.GetAngularVelocity(turned, 0.5), Vec3(60, 0, 0), 1e-3f));
}

TEST(Quaternions, TextAndStream)
{
    EXPECT_EQ(Quat(std::string("1,0")), Quat(1, 0, 0, 0));
    EXPECT_EQ(Quat(std::string("1,2,3,4")), Quat(1, 2, 3, 4));
    EXPECT_EQ(Quat(std::string("")), Quat(0, 0, 0, 0));
    EXPECT_EQ(Quat(0.5f, -1, 0, 1).ToString(), "0.500000,-1.000000,0.000000,1.000000");
    EXPECT_EQ(Quat().GetClassName(), "Quat");
    EXPECT_EQ(Quat().GetClass(), 0);

    BankStream* stream = BankStream::Create(Bank::Create(0), true);
    Quat(1.5f, 2, 3, 4).Write(stream);
    EXPECT_EQ(stream->GetSize(), 16);
    stream->Seek(0);
    EXPECT_EQ(stream->ReadFloat(), 1.5f);
    stream->Seek(0);
    Quat q;
    q.Read(stream);
    EXPECT_EQ(q, Quat(1.5f, 2, 3, 4));
    stream->Release();
}
