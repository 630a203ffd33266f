#pragma once

#include "foundation/Object.h"
#include "foundation/math/Quat.h"
#include "foundation/math/Vec3.h"
#include "foundation/math/Vec4.h"

#include <cstring>
#include <string>

namespace Quorvane
{
    namespace MathRows
    {
        // Four floats as one value, so that the compiler computes a row (or
        // a point) with one vector instruction per step. Each lane goes
        // through exactly the operations, in exactly the order, of the
        // scalar formula it replaces, so the results are the same bit for bit.
#if defined(__GNUC__)
        typedef float Row __attribute__((vector_size(16)));
        inline Row Splat(float v) { return Row{v, v, v, v}; }
#else
        struct Row
        {
            float v[4];
            Row operator*(const Row& b) const { return {{v[0] * b.v[0], v[1] * b.v[1], v[2] * b.v[2], v[3] * b.v[3]}}; }
            Row operator+(const Row& b) const { return {{v[0] + b.v[0], v[1] + b.v[1], v[2] + b.v[2], v[3] + b.v[3]}}; }
            float operator[](int n) const { return v[n]; }
        };
        inline Row Splat(float v) { return {{v, v, v, v}}; }
#endif
        // The components x, y, z, w of a vector are consecutive floats.
        inline Row Load(const Vec4& v)
        {
            Row r;
            std::memcpy(&r, &v.x, sizeof(r));
            return r;
        }
        inline void Store(Vec4& v, const Row& r)
        {
            v.x = r[0];
            v.y = r[1];
            v.z = r[2];
            v.w = r[3];
        }
    }

    // 4x4 transformation matrix stored as rows: i, j and k are the axes of
    // the transformed space and t the translation. A point p transforms to
    // i*p.x + j*p.y + k*p.z + t, and A * B applies B first, then A.
    class Mat4 : public Object
    {
    public:
        Vec4 i;
        Vec4 j;
        Vec4 k;
        Vec4 t;

        // The identity.
        Mat4()
            : Object(ValueTag{}), i(1.0f, 0.0f, 0.0f, 0.0f), j(0.0f, 1.0f, 0.0f, 0.0f), k(0.0f, 0.0f, 1.0f, 0.0f),
              t(0.0f, 0.0f, 0.0f, 1.0f)
        {
        }
        // m[0..3] row i, m[4..7] row j, m[8..11] row k, m[12..15] row t.
        explicit Mat4(const float m[16]);
        // Row by row; every value after the first defaults to the identity's.
        explicit Mat4(float ix, float iy = 0.0f, float iz = 0.0f, float iw = 0.0f,
                      float jx = 0.0f, float jy = 1.0f, float jz = 0.0f, float jw = 0.0f,
                      float kx = 0.0f, float ky = 0.0f, float kz = 1.0f, float kw = 0.0f,
                      float tx = 0.0f, float ty = 0.0f, float tz = 0.0f, float tw = 1.0f);
        // Rows with w 0, 0, 0 and 1.
        Mat4(const Vec3& i, const Vec3& j, const Vec3& k, const Vec3& t);
        Mat4(const Vec4& i, const Vec4& j, const Vec4& k, const Vec4& t);
        // Up to sixteen comma-separated values row by row; missing values are 0.
        explicit Mat4(const std::string& text);

        std::string GetClassName() override;
        std::string Debug() override;
        // Four rows "%f, %f, %f, %f;" separated by line feeds.
        std::string ToString() override;
        std::string ToString() const;
        // Sixteen 32-bit floats row by row.
        void Write(Stream* stream) override;
        void Read(Stream* stream) override;

        // Orthographic projection (left, right, bottom, top, near, far
        // arguments in the renderer's order).
        virtual void Ortho(float a, float b, float c, float d, float e, float f);
        // Perspective projection.
        virtual void Frustum(float a, float b, float c, float d, float n, float f);
        // This * b: b applied first.
        virtual Mat4 Multiply(const Mat4& b) const;
        virtual Mat4 Transpose() const;
        // Inverse of an affine matrix; a singular matrix gives non-finite values.
        virtual Mat4 Inverse() const;
        // Determinant of the upper-left 3x3.
        virtual float GetDeterminant() const;
        virtual Vec3 GetTranslation() const;
        // Euler angles in degrees (from GetQuaternion).
        virtual Vec3 GetRotation() const;
        // Lengths of rows i, j and k.
        virtual Vec3 GetScale() const;
        // Rotation of the normalised rows.
        virtual Quat GetQuaternion() const;
        void GetQuaternion(Quat& result) const;
        // Rows i, j, k normalised over all four components; t kept.
        virtual Mat4 Normalize() const;
        // Turns the rotation rows so that row axis (0 x, 1 y, 2 z) points
        // along the direction; any other axis leaves the matrix unchanged.
        // The translation row is kept.
        virtual void AlignToVector(const Vec3& direction, int axis);
        virtual void SetIdentity();
        // Rotation of the quaternion scaled per row, then the position.
        virtual void SetTransform(const Vec3& position, const Quat& rotation, const Vec3& scale);
        virtual void MakeTranslation(float x, float y, float z);
        virtual void MakeTranslation(const Vec3& position);
        // Rotation rows of q with t = (0, 0, 0, 1).
        virtual void MakeRotation(const Quat& q);
        // Rotation rows from Euler angles (yaw, then pitch, then roll); t kept.
        virtual void SetRotation(float pitch, float yaw, float roll);
        virtual void SetRotation(const Vec3& rotation);
        // Rotation rows of q; t kept.
        virtual void SetRotation(const Quat& q);
        virtual void MakeScale(const Vec3& scale);
        virtual void MakeRotationX(float angle);
        virtual void MakeRotationY(float angle);
        virtual void MakeRotationZ(float angle);

        Mat4 operator*(const Mat4& b) const;
        // Reads every value before writing, so b may be this matrix.
        Mat4& operator*=(const Mat4& b);
        // The point i*p.x + j*p.y + k*p.z + t (w ignored, no division).
        Vec3 operator*(const Vec3& p) const
        {
            using namespace MathRows;
            Row r = Load(i) * Splat(p.x) + Load(j) * Splat(p.y) + Load(k) * Splat(p.z) + Load(t);
            return Vec3(r[0], r[1], r[2]);
        }
        bool operator==(const Mat4& m) const { return i == m.i && j == m.j && k == m.k && t == m.t; }
        bool operator!=(const Mat4& m) const { return !(*this == m); }
        // 1 is j, 2 is k, 3 is t, every other value i.
        Vec4& operator[](unsigned int n) { return n == 1 ? j : n == 2 ? k : n == 3 ? t : i; }
        const Vec4& operator[](unsigned int n) const { return n == 1 ? j : n == 2 ? k : n == 3 ? t : i; }
    };

    // The affine product of the entity matrix update: like a * b over the
    // x, y, z components only (b applied first). The w components of out's
    // rows keep their values. out may be a or b.
    void MultiplyAffine(const Mat4& a, const Mat4& b, Mat4& out);

    // True when some value of a is below (above) the matching one of b.
    // These are not orderings: use them as tests, never as map comparators.
    bool AnyLess(const Mat4& a, const Mat4& b);
    bool AnyGreater(const Mat4& a, const Mat4& b);

    // Row n of the result is b's row q applied to this matrix, per
    // component q.x * i + q.y * j + q.z * k + q.w * t.
    inline Mat4 Mat4::operator*(const Mat4& b) const
    {
        using namespace MathRows;
        const Row ri = Load(i), rj = Load(j), rk = Load(k), rt = Load(t);
        auto row = [&](const Vec4& q) {
            return Splat(q.x) * ri + Splat(q.y) * rj + Splat(q.z) * rk + Splat(q.w) * rt;
        };
        Mat4 r;
        Store(r.i, row(b.i));
        Store(r.j, row(b.j));
        Store(r.k, row(b.k));
        Store(r.t, row(b.t));
        return r;
    }

    inline Mat4& Mat4::operator*=(const Mat4& b)
    {
        using namespace MathRows;
        const Row ri = Load(i), rj = Load(j), rk = Load(k), rt = Load(t);
        auto row = [&](const Vec4& q) {
            return Splat(q.x) * ri + Splat(q.y) * rj + Splat(q.z) * rk + Splat(q.w) * rt;
        };
        // b may be this matrix: every row is computed before any is stored.
        const Row oi = row(b.i), oj = row(b.j), ok = row(b.k), ot = row(b.t);
        Store(i, oi);
        Store(j, oj);
        Store(k, ok);
        Store(t, ot);
        return *this;
    }
}
