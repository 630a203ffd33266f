/*
 * Builds rotations from Euler angles, an axis or text, combines and interpolates them, and turns
 * them back into Euler angles. The Euler path uses negated half angles on the way in and negated
 * results on the way out, so a change of sign or order in one direction must be matched in the
 * other. Inverse, Slerp and the Euler conversions rely on unit length without enforcing it, so the
 * caller has to normalise.
 */
#include "foundation/math/Quat.h"

#include "foundation/Stream.h"
#include "foundation/math/Math.h"
#include "foundation/math/MathText.h"
#include "foundation/math/dVec3.h"

#include <cmath>

namespace Quorvane
{
    namespace
    {
        // Sine of the pitch beyond which the Euler conversions use the pole
        // rule (about 89.92 degrees). Below it the general formulas recover
        // yaw and roll to well within a hundredth of a degree.
        constexpr float PoleSine = 0.999999f;

        // The minus sign makes Euler angles turn the opposite way from Quat(float, const Vec3&).
        // The cosine is even, so in HalfCos it changes nothing.
        float HalfSin(float angle)
        {
            double a = -angle / 2.0;
            return static_cast<float>(Math::Sin(a));
        }

        float HalfCos(float angle)
        {
            double a = -angle / 2.0;
            return static_cast<float>(Math::Cos(a));
        }

        // Rounding can carry the sine slightly past 1, where the arcsine is undefined, hence the
        // clamp.
        float PitchSine(const Quat& q)
        {
            return Math::Clamp(2.0f * q.z * q.y + 2.0f * q.x * q.w, -1.0f, 1.0f);
        }
    }

    Quat::Quat(const Vec3& euler) : Object(ValueTag{})
    {
        float X = static_cast<float>(Math::Mod(euler.x, 360.0));
        float Y = static_cast<float>(Math::Mod(euler.y, 360.0));
        float Z = static_cast<float>(Math::Mod(euler.z, 360.0));
        float cr = HalfCos(Z), sr = HalfSin(Z);
        float cp = HalfCos(X), sp = HalfSin(X);
        float cy = HalfCos(Y), sy = HalfSin(Y);
        // The Hamilton product roll * pitch * yaw written out. Pitch 60 alone gives x = -0.5 and w
        // = 0.866; the conversion back finds the sine -0.866, the arcsine -60 and, negated, 60.
        x = cr * sp * cy - sr * cp * sy;
        y = cr * cp * sy + sr * sp * cy;
        z = sr * cp * cy + cr * sp * sy;
        w = cr * cp * cy - sr * sp * sy;
    }

    Quat::Quat(float angle, const Vec3& axis) : Object(ValueTag{})
    {
        double h = angle / 2.0;
        double s = Math::Sin(h);
        double c = Math::Cos(h);
        x = static_cast<float>(axis.x * s);
        y = static_cast<float>(axis.y * s);
        z = static_cast<float>(axis.z * s);
        w = static_cast<float>(c);
    }

    Quat::Quat(const std::string& text) : Object(ValueTag{})
    {
        float v[4];
        MathText::ReadRepeating(text, v, 4);
        x = v[0];
        y = v[1];
        z = v[2];
        w = v[3];
    }

    std::string Quat::GetClassName() { return "Quat"; }

    // The cast picks the const overload; without it this method would call itself without end.
    std::string Quat::ToString() { return static_cast<const Quat*>(this)->ToString(); }
    std::string Quat::ToString() const { return MathText::Format("%f,%f,%f,%f", x, y, z, w); }

    void Quat::Write(Stream* stream)
    {
        stream->WriteFloat(x);
        stream->WriteFloat(y);
        stream->WriteFloat(z);
        stream->WriteFloat(w);
    }

    void Quat::Read(Stream* stream)
    {
        x = stream->ReadFloat();
        y = stream->ReadFloat();
        z = stream->ReadFloat();
        w = stream->ReadFloat();
    }

    Quat Quat::Inverse() const { return Quat(-x, -y, -z, w); }

    Quat Quat::Multiply(const Quat& q) const
    {
        return Quat(w * q.x + x * q.w + y * q.z - z * q.y,
                    w * q.y + y * q.w + z * q.x - x * q.z,
                    w * q.z + z * q.w + x * q.y - y * q.x,
                    w * q.w - x * q.x - y * q.y - z * q.z);
    }

    Quat Quat::Normalize() const
    {
        float l = std::sqrt(x * x + y * y + z * z + w * w);
        return Quat(x / l, y / l, z / l, w / l);
    }

    Quat Quat::Slerp(const Quat& target, float t) const
    {
        Quat q = target;
        float d = Dot(q);
        // q and -q are the same rotation; the sign with the non-negative dot product gives the
        // shorter arc.
        if (d < 0)
        {
            d = -d;
            q = Quat(-q.x, -q.y, -q.z, -q.w);
        }
        float k0, k1;
        // At d = 1, or just above it through rounding, the sine would be 0 or the arccosine
        // undefined, so plain linear weights take over.
        if (d < 1.0f)
        {
            float a = Math::ACos(d);
            float s = Math::Sin(a);
            k0 = Math::Sin((1.0f - t) * a) / s;
            k1 = Math::Sin(t * a) / s;
        }
        else
        {
            k0 = 1.0f - t;
            k1 = t;
        }
        return Quat(k0 * x + k1 * q.x, k0 * y + k1 * q.y, k0 * z + k1 * q.z, k0 * w + k1 * q.w);
    }

    Vec3 Quat::GetAngularVelocity(const Quat& target, double time) const
    {
        // After the sign change the dot product is positive, so this recurses at most once.
        if (Dot(target) < 0) return GetAngularVelocity(Quat(-target.x, -target.y, -target.z, -target.w), time);
        // d is the remaining turn: for a unit quaternion, this * d equals target.
        Quat d = Inverse() * target;
        float e = d.x * d.x + d.y * d.y + d.z * d.z;
        // Also keeps l, a divisor below, away from 0.
        if (e < 0.00001f * 0.00001f) return Vec3(0.0f, 0.0f, 0.0f);
        float l = std::sqrt(e);
        // The arctangent gives half the angle: a 90-degree turn in time 0.5 has l = d.w = 0.7071,
        // so 2 * 45 / 0.5 = 180.
        double angle = 2.0 * Math::ATan2(l, d.w) / time;
        double k = angle / l;
        return Vec3(static_cast<float>(d.x * k), static_cast<float>(d.y * k), static_cast<float>(d.z * k));
    }

    Quat Quat::Cross(const Vec3& v) const
    {
        Quat result;
        Cross(v, result);
        return result;
    }

    void Quat::Cross(const Vec3& v, Quat& result) const
    {
        // Computed before any write, because result may be this quaternion.
        float cx = y * v.z - z * v.y;
        float cy = z * v.x - x * v.z;
        float cz = x * v.y - y * v.x;
        result.x = cx;
        result.y = cy;
        result.z = cz;
        result.w = w;
    }

    Vec3 Quat::GetAxis() const
    {
        float a = Math::ACos(w);
        // w is the cosine of the half angle, so w = 1 gives a = 0 and a sine that cannot be
        // divided by.
        if (2.0f * a > 0.0f)
        {
            float f = 1.0f / Math::Sin(a);
            return Vec3(x * f, y * f, z * f);
        }
        return Vec3(0.0f, 0.0f, 0.0f);
    }

    // Euler angles of a rotation. Away from the poles the general formulas
    // reverse Quat(const Vec3&) exactly; within a fraction of a degree of
    // pitch +-90 yaw and roll can no longer be told apart, so the whole turn
    // about the vertical goes into the yaw and the roll is 0.
    Vec3::Vec3(const Quat& q) : Object(ValueTag{})
    {
        float s = PitchSine(q);
        x = -Math::ASin(s);
        // Both arguments of each arctangent below shrink with the cosine of the pitch, so at a
        // pole they would carry little but rounding noise.
        if (Math::Abs(s) < PoleSine)
        {
            y = -Math::ATan2(2.0f * q.y * q.w - 2.0f * q.z * q.x, 1.0f - 2.0f * q.y * q.y - 2.0f * q.x * q.x);
            z = -Math::ATan2(2.0f * q.z * q.w - 2.0f * q.y * q.x, 1.0f - 2.0f * q.z * q.z - 2.0f * q.x * q.x);
        }
        else
        {
            // Row i of the rotation matrix of q.
            float ix = 1.0f - 2.0f * (q.y * q.y + q.z * q.z);
            float iz = 2.0f * (q.x * q.z + q.y * q.w);
            y = -Math::ATan2(iz, ix);
            z = 0.0f;
        }
    }

    dVec3::dVec3(const Quat& q) : Object(ValueTag{})
    {
        float s = PitchSine(q);
        x = -Math::ASin(s);
        if (Math::Abs(s) < PoleSine)
        {
            y = -Math::ATan2(2.0f * q.y * q.w - 2.0f * q.z * q.x, 1.0f - 2.0f * q.y * q.y - 2.0f * q.x * q.x);
            z = -Math::ATan2(2.0f * q.z * q.w - 2.0f * q.y * q.x, 1.0f - 2.0f * q.z * q.z - 2.0f * q.x * q.x);
        }
        else
        {
            Vec2 v(1.0f - 2.0f * (q.y * q.y + q.z * q.z), 2.0f * (q.x * q.z + q.w * q.y));
            // For a unit quaternion the pair has a length close to 1 at a pole; a pair too short
            // to give a direction falls back to yaw 0.
            if (v.Length() > 0.001f)
            {
                v = v.Normalize();
                y = -Math::ATan2(v.y, v.x);
            }
            else
            {
                y = 0.0;
            }
            z = 0.0;
        }
    }
}
