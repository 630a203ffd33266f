/*
 * Builds, combines and takes apart 4x4 transforms whose first three rows are axes and whose last
 * row is the translation. The Make methods overwrite the whole matrix, while SetRotation and
 * AlignToVector replace the axis rows and keep t. SetTransform starts from MakeRotation and then
 * scales the rows and places t. GetQuaternion reads back the rotation that SetRotation writes from
 * a quaternion, and GetRotation goes through it. Inverse and MultiplyAffine take the w column as
 * 0, 0, 0, 1, so they do not suit a matrix made by Frustum.
 */
#include "foundation/math/Mat4.h"

#include "foundation/Stream.h"
#include "foundation/math/Math.h"
#include "foundation/math/MathText.h"

#include <cmath>

namespace Quorvane
{
    Mat4::Mat4(const float m[16])
        : Object(ValueTag{}), i(m[0], m[1], m[2], m[3]), j(m[4], m[5], m[6], m[7]), k(m[8], m[9], m[10], m[11]),
          t(m[12], m[13], m[14], m[15])
    {
    }

    Mat4::Mat4(float ix, float iy, float iz, float iw, float jx, float jy, float jz, float jw, float kx, float ky,
               float kz, float kw, float tx, float ty, float tz, float tw)
        : Object(ValueTag{}), i(ix, iy, iz, iw), j(jx, jy, jz, jw), k(kx, ky, kz, kw), t(tx, ty, tz, tw)
    {
    }

    Mat4::Mat4(const Vec3& i, const Vec3& j, const Vec3& k, const Vec3& t)
        : Object(ValueTag{}), i(i, 0.0f), j(j, 0.0f), k(k, 0.0f), t(t, 1.0f)
    {
    }

    Mat4::Mat4(const Vec4& i, const Vec4& j, const Vec4& k, const Vec4& t) : Object(ValueTag{}), i(i), j(j), k(k), t(t)
    {
    }

    // The rows start at zero, not at the identity, so a text that stops before the sixteenth value
    // leaves t.w at 0.
    Mat4::Mat4(const std::string& text) : Object(ValueTag{}), i(0.0f), j(0.0f), k(0.0f), t(0.0f)
    {
        std::vector<double> values = MathText::ReadList(text);
        // Value n goes to row n / 4, component n % 4: value 6 lands in j.z. Values past the
        // sixteenth are ignored.
        for (size_t n = 0; n < values.size() && n < 16; ++n)
            (*this)[static_cast<unsigned int>(n / 4)][static_cast<int>(n % 4)] = static_cast<float>(values[n]);
    }

    std::string Mat4::GetClassName() { return "Mat4"; }

    std::string Mat4::Debug()
    {
        return "{[0]=" + i.Debug() + ",[1]=" + j.Debug() + ",[2]=" + k.Debug() + ",[3]=" + t.Debug() + "}";
    }

    // The cast selects the const overload; without it this method would call itself without end.
    std::string Mat4::ToString() { return static_cast<const Mat4*>(this)->ToString(); }

    std::string Mat4::ToString() const
    {
        return MathText::Format("%f, %f, %f, %f;\n%f, %f, %f, %f;\n%f, %f, %f, %f;\n%f, %f, %f, %f;", i.x, i.y, i.z,
                                i.w, j.x, j.y, j.z, j.w, k.x, k.y, k.z, k.w, t.x, t.y, t.z, t.w);
    }

    // Read takes the rows back in this same order, so the two must change together.
    void Mat4::Write(Stream* stream)
    {
        i.Write(stream);
        j.Write(stream);
        k.Write(stream);
        t.Write(stream);
    }

    void Mat4::Read(Stream* stream)
    {
        i.Read(stream);
        j.Read(stream);
        k.Read(stream);
        t.Read(stream);
    }

    // Maps x from a..b to -1..1 and z from e..f to -1..1, while y = c gives 1 and y = d gives -1.
    // With c = 0 and d = 600, y = 0 gives -600 / -600 = 1. The two bounds of a pair must differ,
    // or the divisions are by zero.
    void Mat4::Ortho(float a, float b, float c, float d, float e, float f)
    {
        i = Vec4(2.0f / (b - a), 0.0f, 0.0f, 0.0f);
        j = Vec4(0.0f, 2.0f / (c - d), 0.0f, 0.0f);
        k = Vec4(0.0f, 0.0f, 2.0f / (f - e), 0.0f);
        t = Vec4(-(b + a) / (b - a), -(c + d) / (c - d), -(f + e) / (f - e), 1.0f);
    }

    void Mat4::Frustum(float a, float b, float c, float d, float n, float f)
    {
        i = Vec4(2.0f * n / (b - a), 0.0f, 0.0f, 0.0f);
        j = Vec4(0.0f, 2.0f * n / (c - d), 0.0f, 0.0f);
        // The -1 in w makes the transformed w equal to -z, the value the later perspective
        // division uses. With n = 1 and f = 3, k.z is 2 and t.z is 3: z = -1 gives 1 / 1 = 1, and
        // z = -3 gives -3 / 3 = -1.
        k = Vec4((b + a) / (b - a), (c + d) / (c - d), (f + n) / (f - n), -1.0f);
        t = Vec4(0.0f, 0.0f, 2.0f * n * f / (f - n), 0.0f);
    }

    Mat4 Mat4::Multiply(const Mat4& b) const { return *this * b; }

    Mat4 Mat4::Transpose() const
    {
        return Mat4(i.x, j.x, k.x, t.x, i.y, j.y, k.y, t.y, i.z, j.z, k.z, t.z, i.w, j.w, k.w, t.w);
    }

    float Mat4::GetDeterminant() const
    {
        return (j.y * k.z - j.z * k.y) * i.x - (k.z * j.x - j.z * k.x) * i.y + (k.y * j.x - j.y * k.x) * i.z;
    }

    Mat4 Mat4::Inverse() const
    {
        float s = static_cast<float>(1.0 / GetDeterminant());
        const float a00 = i.x, a01 = i.y, a02 = i.z;
        const float a10 = j.x, a11 = j.y, a12 = j.z;
        const float a20 = k.x, a21 = k.y, a22 = k.z;
        Mat4 r;
        r.i = Vec4(s * (a11 * a22 - a12 * a21), s * -(a01 * a22 - a02 * a21), s * (a01 * a12 - a02 * a11), 0.0f);
        r.j = Vec4(s * -(a10 * a22 - a12 * a20), s * (a00 * a22 - a02 * a20), s * -(a00 * a12 - a02 * a10), 0.0f);
        r.k = Vec4(s * (a10 * a21 - a11 * a20), s * -(a00 * a21 - a01 * a20), s * (a00 * a11 - a01 * a10), 0.0f);
        // The translation is undone by sending -t through the inverted rows, so r.i, r.j and r.k
        // must be filled first. With a scale of 2 and t.x = 6, r.i.x is 0.5 and r.t.x is -3: x = 1
        // goes to 8, and 8 * 0.5 - 3 is 1 again.
        r.t = Vec4(-(t.x * r.i.x + t.y * r.j.x + t.z * r.k.x), -(t.x * r.i.y + t.y * r.j.y + t.z * r.k.y),
                   -(t.x * r.i.z + t.y * r.j.z + t.z * r.k.z), 1.0f);
        return r;
    }

    Vec3 Mat4::GetTranslation() const { return Vec3(t.x, t.y, t.z); }

    Vec3 Mat4::GetRotation() const { return Vec3(GetQuaternion()); }

    Vec3 Mat4::GetScale() const
    {
        // Lengths carry no sign, so a mirrored axis is not reported: a row scaled by -2 gives 2.
        return Vec3(i.xyz().Length(), j.xyz().Length(), k.xyz().Length());
    }

    Quat Mat4::GetQuaternion() const
    {
        Quat q;
        GetQuaternion(q);
        return q;
    }

    void Mat4::GetQuaternion(Quat& q) const
    {
        // Working copies of the normalised rotation rows.
        float li = std::sqrt(i.x * i.x + i.y * i.y + i.z * i.z);
        // Dividing by the row lengths removes the scale. Each row must have a length above zero,
        // or the quotients are not finite.
        float lj = std::sqrt(j.x * j.x + j.y * j.y + j.z * j.z);
        float lk = std::sqrt(k.x * k.x + k.y * k.y + k.z * k.z);
        const float m00 = i.x / li, m01 = i.y / li, m02 = i.z / li;
        const float m10 = j.x / lj, m11 = j.y / lj, m12 = j.z / lj;
        const float m20 = k.x / lk, m21 = k.y / lk, m22 = k.z / lk;

        // For a pure rotation these are 4 * q * q - 1 for q = w, x, y and z in turn. They add up
        // to 0, so the largest is at least 0 and h at least 0.5, which keeps the division 0.25 / h
        // well conditioned. A half turn about x gives -1, 3, -1, -1: starting from w would divide
        // by zero, while starting from x gives h = 1.
        const float c[4] = {m00 + m11 + m22, m00 - m11 - m22, m11 - m00 - m22, m22 - m00 - m11};
        int best = 0;
        for (int n = 1; n < 4; ++n)
            if (c[best] < c[n]) best = n;

        float h = 0.5f * std::sqrt(c[best] + 1.0f);
        float f = 0.25f / h;
        switch (best)
        {
        case 0:
            q.w = h;
            q.x = f * (m21 - m12);
            q.y = f * (m02 - m20);
            q.z = f * (m10 - m01);
            break;
        case 1:
            q.x = h;
            q.w = f * (m21 - m12);
            q.y = f * (m01 + m10);
            q.z = f * (m20 + m02);
            break;
        case 2:
            q.y = h;
            q.w = f * (m02 - m20);
            q.x = f * (m01 + m10);
            q.z = f * (m12 + m21);
            break;
        default:
            // The whole quaternion negated: the same rotation.
            q.z = -h;
            q.w = f * (m01 - m10);
            q.x = -f * (m20 + m02);
            q.y = -f * (m12 + m21);
            break;
        }
    }

    Mat4 Mat4::Normalize() const
    {
        return Mat4(i.Normalize(), j.Normalize(), k.Normalize(), t);
    }

    // Pitch and yaw are chosen so that m.k is the direction at unit length; the direction itself
    // need not be normalised. A zero vector gives zero angles and so the identity axes.
    void Mat4::AlignToVector(const Vec3& direction, int axis)
    {
        float pitch = Math::ATan2(-direction.y, std::sqrt(direction.x * direction.x + direction.z * direction.z));
        float yaw = Math::ATan2(-direction.x, direction.z);
        Mat4 m;
        m.SetRotation(pitch, yaw, 0.0f);
        switch (axis)
        {
        case 0:
            i = m.k;
            // Swapping two rows alone would mirror the axes, so one row is negated to keep the
            // handedness. Direction (0, 0, 5) gives i = (0, 0, 1), j = (0, -1, 0), k = (1, 0, 0).
            // Case 1 does the same.
            j = m.j * -1.0f;
            k = m.i;
            break;
        case 1:
            i = m.i * -1.0f;
            j = m.k;
            k = m.j;
            break;
        case 2:
            i = m.i;
            j = m.j;
            k = m.k;
            break;
        default:
            break;
        }
    }

    void Mat4::SetIdentity()
    {
        i = Vec4(1.0f, 0.0f, 0.0f, 0.0f);
        j = Vec4(0.0f, 1.0f, 0.0f, 0.0f);
        k = Vec4(0.0f, 0.0f, 1.0f, 0.0f);
        t = Vec4(0.0f, 0.0f, 0.0f, 1.0f);
    }

    void Mat4::SetTransform(const Vec3& position, const Quat& rotation, const Vec3& scale)
    {
        // This must come first, since the lines below scale the rows it writes. Scaling whole rows
        // means a point is scaled, then rotated, then moved: with no rotation, scale.x = 2 and
        // position.x = 5, x = 1 goes to 7.
        MakeRotation(rotation);
        i = Vec4(i.x * scale.x, i.y * scale.x, i.z * scale.x, 0.0f);
        j = Vec4(j.x * scale.y, j.y * scale.y, j.z * scale.y, 0.0f);
        k = Vec4(k.x * scale.z, k.y * scale.z, k.z * scale.z, 0.0f);
        t = Vec4(position, 1.0f);
    }

    void Mat4::MakeTranslation(float x, float y, float z)
    {
        SetIdentity();
        t = Vec4(x, y, z, 1.0f);
    }

    void Mat4::MakeTranslation(const Vec3& position) { MakeTranslation(position.x, position.y, position.z); }

    void Mat4::MakeRotation(const Quat& q)
    {
        SetRotation(q);
        t = Vec4(0.0f, 0.0f, 0.0f, 1.0f);
    }

    void Mat4::SetRotation(float pitch, float yaw, float roll)
    {
        // The product is built as Y * X * Z in a local matrix, so a point is turned by roll first,
        // then pitch, then yaw. Zero angles skip their multiplication, and copying only three rows
        // back preserves t.
        Mat4 m;
        if (yaw != 0.0f) m.MakeRotationY(yaw);
        if (pitch != 0.0f)
        {
            Mat4 r;
            r.MakeRotationX(pitch);
            m = m * r;
        }
        if (roll != 0.0f)
        {
            Mat4 r;
            r.MakeRotationZ(roll);
            m = m * r;
        }
        i = m.i;
        j = m.j;
        k = m.k;
    }

    void Mat4::SetRotation(const Vec3& rotation) { SetRotation(rotation.x, rotation.y, rotation.z); }

    void Mat4::SetRotation(const Quat& q)
    {
        // The quaternion must have unit length, as nothing here divides by it. For z = 1 and the
        // rest 0, i.x is 1 - 2 = -1, a half turn; z = 2 would give 1 - 8 = -7.
        const float x = q.x, y = q.y, z = q.z, w = q.w;
        i = Vec4(1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y - z * w), 2.0f * (x * z + y * w), 0.0f);
        j = Vec4(2.0f * (x * y + z * w), 1.0f - 2.0f * (z * z + x * x), 2.0f * (y * z - x * w), 0.0f);
        k = Vec4(2.0f * (x * z - y * w), 2.0f * (y * z + x * w), 1.0f - 2.0f * (y * y + x * x), 0.0f);
    }

    void Mat4::MakeScale(const Vec3& scale)
    {
        i = Vec4(scale.x, 0.0f, 0.0f, 0.0f);
        j = Vec4(0.0f, scale.y, 0.0f, 0.0f);
        k = Vec4(0.0f, 0.0f, scale.z, 0.0f);
        t = Vec4(0.0f, 0.0f, 0.0f, 1.0f);
    }

    void Mat4::MakeRotationX(float angle)
    {
        float c = Math::Cos(angle), s = Math::Sin(angle);
        // SetIdentity resets all rows, so it has to run before the two rotated rows are stored. A
        // positive angle turns +y towards +z.
        SetIdentity();
        j = Vec4(0.0f, c, s, 0.0f);
        k = Vec4(0.0f, -s, c, 0.0f);
    }

    void Mat4::MakeRotationY(float angle)
    {
        float c = Math::Cos(angle), s = Math::Sin(angle);
        SetIdentity();
        // A positive angle turns +x towards +z: 90 degrees gives i close to (0, 0, 1).
        i = Vec4(c, 0.0f, s, 0.0f);
        k = Vec4(-s, 0.0f, c, 0.0f);
    }

    void Mat4::MakeRotationZ(float angle)
    {
        float c = Math::Cos(angle), s = Math::Sin(angle);
        SetIdentity();
        i = Vec4(c, s, 0.0f, 0.0f);
        j = Vec4(-s, c, 0.0f, 0.0f);
    }

    void MultiplyAffine(const Mat4& a, const Mat4& b, Mat4& out)
    {
        // All twelve results are gathered here before out is touched, because out may be the same
        // object as a or b.
        float v[4][3];
        for (unsigned int r = 0; r < 4; ++r)
        {
            const Vec4& row = b[r];
            for (int c = 0; c < 3; ++c)
            {
                v[r][c] = row.x * a.i[c] + row.y * a.j[c] + row.z * a.k[c];
                // Only the last row is a position and picks up a's translation; the others are
                // directions. With a.i.x = 2, a.t.x = 10 and b.t.x = 3, the result is 3 * 2 + 10 =
                // 16.
                if (r == 3) v[r][c] += a.t[c];
            }
        }
        for (unsigned int r = 0; r < 4; ++r)
        {
            Vec4& row = out[r];
            row.x = v[r][0];
            row.y = v[r][1];
            row.z = v[r][2];
        }
    }

    bool AnyLess(const Mat4& a, const Mat4& b)
    {
        // Both argument orders can give true: the identity against a scale of (2, 0.5, 1) is lower
        // in x and higher in y.
        for (unsigned int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (a[r][c] < b[r][c]) return true;
        return false;
    }

    bool AnyGreater(const Mat4& a, const Mat4& b)
    {
        for (unsigned int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (a[r][c] > b[r][c]) return true;
        return false;
    }
}
