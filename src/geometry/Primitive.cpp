/*
 * Fills surfaces with the vertices and triangles of a box, cone, cylinder or sphere centred on the
 * origin. The Create functions make a new surface through CreateWith and hand it to the matching
 * Build function, which also accepts a surface from elsewhere. Side and segment counts are tested
 * before anything is added. The builders append vertices through Add, join them by index and then
 * call the surface's update methods. The cone and the cylinder use indices that count from zero,
 * so they need an empty surface.
 */
#include "geometry/Primitive.h"

#include "foundation/math/Math.h"
#include "geometry/Surface.h"

#include <functional>
#include <vector>

namespace Quorvane
{
    namespace
    {
        // A vertex with its normal and first texture coordinates; the second
        // coordinates are zero and the colour opaque white.
        int Add(Surface* s, float x, float y, float z, float nx, float ny, float nz, float u = 0.0f, float v = 0.0f)
        {
            return s->AddVertex(x, y, z, nx, ny, nz, u, v, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f);
        }

        // Runs a builder on a new surface. The caller takes over the reference it gets back; when
        // the builder refuses, that reference is released here.
        Surface* CreateWith(const std::function<bool(Surface*)>& build)
        {
            Surface* surface = Surface::Create();
            if (!surface) return nullptr;
            if (!build(surface))
            {
                surface->Release();
                return nullptr;
            }
            return surface;
        }

        // Holds from three segments on: the caps take 12 * n vertices and the n - 2 bands 8 * n *
        // (n - 2), so n = 3 gives 36 + 24 = 60. Two segments take a shorter path with 16 vertices,
        // fewer than the 24 of the formula.
        constexpr long long SphereVertices(long long segments) { return 8 * segments * segments - 4 * segments; }
    }

    // The sphere's vertex count is not linear in its segments.
    static_assert(SphereVertices(Primitive::MaxSphereSegments) <= Primitive::MaxVertices, "the largest sphere fits");
    // Together the two asserts pin MaxSphereSegments to the exact limit, so changing either
    // constant alone can stop the build.
    static_assert(SphereVertices(Primitive::MaxSphereSegments + 1) > Primitive::MaxVertices, "the next one does not");

    bool Primitive::AllowsCone(int sides) { return sides >= MinimumConeSides && sides <= MaxConeSides; }

    bool Primitive::AllowsCylinder(int sides) { return sides >= MinimumCylinderSides && sides <= MaxCylinderSides; }

    bool Primitive::AllowsSphere(int segments)
    {
        return segments >= MinimumSphereSegments && segments <= MaxSphereSegments;
    }

    bool Primitive::BuildBox(Surface* s, float width, float height, float depth)
    {
        if (!s) return false;
        const float x = width / 2.0f, y = height / 2.0f, z = depth / 2.0f;
        struct Face
        {
            float normal[3];
            float corner[4][3];
            bool reversed; // triangles (2, 1, 0), (3, 2, 0) instead of (0, 1, 2), (0, 2, 3)
        };
        // The faces do not share corners, 24 vertices in all, because a vertex carries only one
        // normal. Opposite faces list their corners in the same order, so one of each pair is
        // reversed to keep both windings outward.
        const Face faces[6] = {
            {{0, 0, -1}, {{-x, -y, -z}, {-x, y, -z}, {x, y, -z}, {x, -y, -z}}, false}, // back
            {{0, 0, 1}, {{-x, -y, z}, {-x, y, z}, {x, y, z}, {x, -y, z}}, true},       // front
            {{-1, 0, 0}, {{-x, -y, -z}, {-x, y, -z}, {-x, y, z}, {-x, -y, z}}, true},  // left
            {{1, 0, 0}, {{x, -y, -z}, {x, y, -z}, {x, y, z}, {x, -y, z}}, false},      // right
            {{0, -1, 0}, {{-x, -y, -z}, {-x, -y, z}, {x, -y, z}, {x, -y, -z}}, true},  // bottom
            {{0, 1, 0}, {{-x, y, -z}, {-x, y, z}, {x, y, z}, {x, y, -z}}, false},      // top
        };
        const float uv[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
        for (const Face& f : faces)
        {
            int v[4];
            for (int k = 0; k < 4; ++k)
                v[k] = Add(s, f.corner[k][0], f.corner[k][1], f.corner[k][2], f.normal[0], f.normal[1], f.normal[2],
                           uv[k][0], uv[k][1]);
            if (f.reversed)
            {
                s->AddTriangle(v[2], v[1], v[0]);
                s->AddTriangle(v[3], v[2], v[0]);
            }
            else
            {
                s->AddTriangle(v[0], v[1], v[2]);
                s->AddTriangle(v[0], v[2], v[3]);
            }
        }
        s->UpdateTangentsAndBinormals();
        s->Update(false);
        s->UpdateArrays();
        return true;
    }

    bool Primitive::BuildCone(Surface* s, int sides)
    {
        if (!s || !AllowsCone(sides)) return false;
        // Runs up to sides inclusive: the last round repeats the position of the first, so
        // triangles can reach back to the previous round with no wrap-around case. 4 sides give 5
        // rounds of 3 vertices, 15 in all.
        for (int i = 0; i <= sides; ++i)
        {
            const float a = 360.0f * static_cast<float>(i) / static_cast<float>(sides);
            const float c = Math::Cos(a), sn = Math::Sin(a);
            const Vec3 m = Vec3(c, 1.0f, sn).Normalize();
            // Vertices 3 * i, 3 * i + 1 and 3 * i + 2 are the apex, the rim for the side and the
            // same rim point for the base, which needs its own normal.
            Add(s, 0.0f, 0.5f, 0.0f, m.x, m.y, m.z);
            Add(s, 0.5f * c, -0.5f, 0.5f * sn, m.x, m.y, m.z);
            Add(s, 0.5f * c, -0.5f, 0.5f * sn, 0.0f, -1.0f, 0.0f);
            if (i >= 1)
            {
                // Joins apex and rim point to the previous rim point: 3 * i - 2 is 3 * (i - 1) +
                // 1.
                s->AddTriangle(3 * i, 3 * i + 1, 3 * i - 2);
                // A fan around the first rim vertex of the base; its first
                // triangle repeats that vertex.
                s->AddTriangle(3 * i + 2, 2, 3 * i - 1);
            }
        }
        s->Update(false);
        s->UpdateArrays();
        return true;
    }

    bool Primitive::BuildCylinder(Surface* s, int sides)
    {
        if (!s || !AllowsCylinder(sides)) return false;
        std::vector<float> c(static_cast<size_t>(sides)), sn(static_cast<size_t>(sides));
        for (int i = 0; i < sides; ++i)
        {
            const float a = 360.0f * static_cast<float>(i) / static_cast<float>(sides);
            c[i] = Math::Cos(a);
            sn[i] = Math::Sin(a);
        }
        for (int i = 0; i < sides; ++i)
        {
            Add(s, 0.5f * c[i], -0.5f, 0.5f * sn[i], 0.0f, -1.0f, 0.0f);
            // A fan around vertex 0. The indices are absolute: the bottom cap must take vertices 0
            // to sides - 1 and the top cap the next block of the same length.
            if (i >= 1) s->AddTriangle(i, 0, i - 1);
        }
        for (int i = 0; i < sides; ++i)
        {
            Add(s, 0.5f * c[i], 0.5f, 0.5f * sn[i], 0.0f, 1.0f, 0.0f);
            if (i >= 1) s->AddTriangle(sides + i, sides + i - 1, sides);
        }
        // The side vertices start here, at 2 * sides, and alternate between top and bottom. With 4
        // sides b is 8, top(3) is 14 and bottom(3) is 15.
        const int b = s->CountVertices();
        auto top = [b](int i) { return b + 2 * i; };
        auto bottom = [b](int i) { return b + 2 * i + 1; };
        for (int i = 0; i < sides; ++i)
        {
            // Side normals keep the length of the radius.
            Add(s, 0.5f * c[i], 0.5f, 0.5f * sn[i], 0.5f * c[i], 0.0f, 0.5f * sn[i]);
            Add(s, 0.5f * c[i], -0.5f, 0.5f * sn[i], 0.5f * c[i], 0.0f, 0.5f * sn[i]);
            if (i >= 1)
            {
                s->AddTriangle(bottom(i), bottom(i - 1), top(i));
                s->AddTriangle(top(i - 1), top(i), bottom(i - 1));
            }
        }
        // Closes the tube between the last column and the first, which the loop does not join as
        // it only looks back. Unlike the cone, no column is repeated.
        s->AddTriangle(top(0), bottom(0), bottom(sides - 1));
        s->AddTriangle(top(0), bottom(sides - 1), top(sides - 1));
        s->Update(false);
        s->UpdateArrays();
        return true;
    }

    bool Primitive::BuildSphere(Surface* s, int segments)
    {
        if (!s || !AllowsSphere(segments)) return false;
        const int n = segments;
        // One step is both the angle between rings and the width of a sector: n = 4 gives 45
        // degrees, 8 sectors, and the lower pole where ring 4 would be.
        const float step = 360.0f / static_cast<float>(2 * n);
        const float du = 1.0f / static_cast<float>(2 * n);
        const float dv = 1.0f / static_cast<float>(n);
        // Point of ring k (polar angle k * step from the +y pole) at
        // longitude p, added with a zero normal and texture coordinates (u, v).
        auto ring = [s, step](int k, float p, float u, float v) {
            const float t = static_cast<float>(k) * step;
            return Add(s, -0.5f * Math::Sin(t) * Math::Cos(p), 0.5f * Math::Cos(t), 0.5f * Math::Sin(t) * Math::Sin(p),
                       0.0f, 0.0f, 0.0f, u, v);
        };

        // With two segments ring 1 is also ring n - 1, the equator, so both poles join straight to
        // it and there are no bands.
        if (n == 2)
        {
            float u = 1.0f, p = 90.0f;
            for (int sector = 0; sector < 2 * n; ++sector)
            {
                const int top = Add(s, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, u - du / 2.0f, 0.0f);
                const int pole = Add(s, 0.0f, -0.5f, 0.0f, 0.0f, 0.0f, 0.0f, u - du / 2.0f, 1.0f);
                const int e1 = ring(1, p, u, 0.5f);
                p += step;
                if (p >= 360.0f) p -= 360.0f;
                u -= du;
                const int e2 = ring(1, p, u, 0.5f);
                s->AddTriangle(top, e1, e2);
                s->AddTriangle(e2, e1, pole);
            }
        }
        else
        {
            // The polar caps.
            float u = 1.0f, p = 90.0f;
            for (int sector = 0; sector < 2 * n; ++sector)
            {
                // Every sector has its own copy of the poles with u at the middle of the sector,
                // since one shared vertex could hold only one u.
                const int top = Add(s, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, u - du / 2.0f, 0.0f);
                const int pole = Add(s, 0.0f, -0.5f, 0.0f, 0.0f, 0.0f, 0.0f, u - du / 2.0f, 1.0f);
                const int a = ring(1, p, u, dv);
                const int b = ring(n - 1, p, u, 1.0f - dv);
                p += step;
                u -= du;
                const int c = ring(1, p, u, dv);
                const int d = ring(n - 1, p, u, 1.0f - dv);
                s->AddTriangle(top, a, c);
                s->AddTriangle(d, b, pole);
            }
            // The bands between ring 1 and ring n - 1.
            u = 1.0f;
            p = 90.0f;
            for (int sector = 0; sector < 2 * n; ++sector)
            {
                float v = dv;
                // Stops at n - 2 because the cell reaches down to ring k + 1, and the cap below
                // starts at ring n - 1. With three segments there is one band.
                for (int k = 1; k <= n - 2; ++k)
                {
                    const int q0 = ring(k, p, u, v);
                    const int q1 = ring(k + 1, p, u, v + dv);
                    const int q2 = ring(k, p + step, u - du, v);
                    const int q3 = ring(k + 1, p + step, u - du, v + dv);
                    s->AddTriangle(q2, q0, q1);
                    s->AddTriangle(q3, q2, q1);
                    v += dv;
                }
                u -= du;
                p += step;
            }
        }

        const int count = s->CountVertices();
        // The vertices were added with zero normals. Around the origin the direction to a vertex
        // is also the sphere's normal there.
        for (int v = 0; v < count; ++v) s->SetVertexNormal(v, s->GetVertexPosition(v).Normalize());
        s->UpdateTangentsAndBinormals();
        s->UpdateArrays();
        // The box of the whole sphere, which coarse spheres do not reach.
        s->aabb.min = Vec3(-0.5f, -0.5f, -0.5f);
        // With 3 segments, for example, the rings lie at 60 and 120 degrees and reach only 0.433
        // from the axis.
        s->aabb.max = Vec3(0.5f, 0.5f, 0.5f);
        s->aabb.Update();
        // Set on purpose: a later box update must not shrink it to the
        // vertices.
        s->boundschanged = false;
        s->aabbstale = false;
        return true;
    }

    Surface* Primitive::CreateBox(float width, float height, float depth)
    {
        return CreateWith([=](Surface* s) { return BuildBox(s, width, height, depth); });
    }

    Surface* Primitive::CreateCone(int sides)
    {
        // Tested here as well as in BuildCone, so that a refused count does not create a surface
        // first.
        if (!AllowsCone(sides)) return nullptr;
        return CreateWith([=](Surface* s) { return BuildCone(s, sides); });
    }

    Surface* Primitive::CreateSphere(int segments)
    {
        if (!AllowsSphere(segments)) return nullptr;
        return CreateWith([=](Surface* s) { return BuildSphere(s, segments); });
    }

    Surface* Primitive::CreateCylinder(int sides)
    {
        if (!AllowsCylinder(sides)) return nullptr;
        return CreateWith([=](Surface* s) { return BuildCylinder(s, sides); });
    }
}
