#include "geometry/Surface.h"

#include "foundation/Bank.h"
#include "foundation/Debug.h"
#include "foundation/math/Mat4.h"
#include "foundation/math/Math.h"
#include "geometry/VertexArray.h"
#include "scene/Transform.h"

// Moving a surface's geometry by a matrix and generating texture coordinates
// by projection.

namespace Quorvane
{
    namespace
    {
        // Rewrites every vertex of a three-float array in place.
        template <typename Change>
        void RewriteVec3(VertexArray* array, int vertices, Change change)
        {
            if (!array || !array->data) return;
            Bank* bank = array->data;
            for (int v = 0; v < vertices; ++v)
            {
                const int offset = 12 * v;
                const Vec3 result =
                    change(Vec3(bank->PeekFloat(offset), bank->PeekFloat(offset + 4), bank->PeekFloat(offset + 8)));
                bank->PokeFloat(offset, result.x);
                bank->PokeFloat(offset + 4, result.y);
                bank->PokeFloat(offset + 8, result.z);
            }
            array->Modify();
        }
    }

    void Surface::Transform(const Mat4& matrix)
    {
        const int n = CountVertices();
        if (n > 0)
        {
            // Positions go through SetVertexPosition's bookkeeping: stale box
            // and tangents, no picking shape.
            // From the matrix's space into world space; directions are not
            // normalised.
            const Mat4 world;
            for (int v = 0; v < n; ++v)
                SetVertexPosition(v, Quorvane::Transform::Point(GetVertexPosition(v), matrix, world));
            auto turn = [&matrix, &world](const Vec3& d) { return Quorvane::Transform::Vector(d, matrix, world); };
            RewriteVec3(normals, n, turn);
            RewriteVec3(binormals, n, turn);
            RewriteVec3(tangents, n, turn);
            for (int v = 0; v < n; ++v)
            {
                const Vec3 p = GetVertexPosition(v);
                aabb.min = v == 0 ? p : Math::Min(aabb.min, p);
                aabb.max = v == 0 ? p : Math::Max(aabb.max, p);
            }
        }
        aabb.Update();
    }

    void Surface::Translate(float x, float y, float z)
    {
        Mat4 m;
        m.t = Vec4(x, y, z, 1.0f);
        Transform(m);
    }

    void Surface::Rotate(float pitch, float yaw, float roll)
    {
        Mat4 m;
        m.SetRotation(pitch, yaw, roll);
        Transform(m);
    }

    void Surface::Scale(float x, float y, float z)
    {
        Mat4 m;
        m.i.x = x;
        m.j.y = y;
        m.k.z = z;
        Transform(m);
    }

    void Surface::MapTexCoords(int mode, const Mat4& matrix, float uscale, float vscale, int set)
    {
        if (set != 0 && set != 1) Debug::Error("Invalid texture coordinate set.");
        // From world space into the matrix's space (the inverse taken once,
        // as Transform::Point from the identity to the matrix does per call).
        const Mat4 world;
        const Mat4 into = matrix.Inverse();

        if (mode == 2)
        {
            // Box: each corner its own vertex, projected along the axis
            // nearest its triangle's normal; corners that end up equal in
            // every attribute merge again.
            Unweld();
            const int triangles = CountTriangles();
            for (int t = 0; t < triangles; ++t)
            {
                const Vec3 normal = Quorvane::Transform::Normal(GetTriangleNormal(t), world, matrix);
                const float ax = Math::Abs(normal.x), ay = Math::Abs(normal.y), az = Math::Abs(normal.z);
                int axis; // 0 x, 1 y, 2 z
                if (ay < ax)
                    axis = az < ax ? 0 : 2;
                else
                    axis = ay < az ? 2 : 1;
                for (int k = 0; k < 3; ++k)
                {
                    const int v = GetTriangleVertex(t, k);
                    const Vec3 q = into * GetVertexPosition(v);
                    const Vec2 uv = axis == 0 ? Vec2(q.z, q.y) : axis == 1 ? Vec2(q.x, q.z) : Vec2(q.x, q.y);
                    SetVertexTexCoords(v, uv.x * uscale, uv.y * vscale, set);
                }
            }
            // Welding recomputes the tangents as well (a surface without
            // indices is not welded).
            Weld(0.0f);
            if (!indices) UpdateTangentsAndBinormals();
            return;
        }

        const int n = CountVertices();
        for (int v = 0; v < n; ++v)
        {
            const Vec3 q = into * GetVertexPosition(v);
            Vec2 uv = GetVertexTexCoords(v, set);
            switch (mode)
            {
            case 0:
            {
                const Vec3 carried = into * Vec3(uv.x, uv.y, 0.0f);
                uv = Vec2(carried.x, carried.y);
                break;
            }
            case 1: uv = Vec2(q.x, q.z); break;
            case 3:
            {
                const Vec3 d = q.Normalize();
                uv = Vec2(d.x / 2.0f + 0.5f, 1.5f - d.y / 2.0f);
                break;
            }
            case 4:
            {
                const Vec3 d = q.Normalize();
                uv = Vec2(d.x / 2.0f + 0.5f, q.y);
                break;
            }
            default: break;
            }
            SetVertexTexCoords(v, uv.x * uscale, uv.y * vscale, set);
        }
        UpdateTangentsAndBinormals();
    }
}
