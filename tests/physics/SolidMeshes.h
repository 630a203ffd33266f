#pragma once

// Closed triangle surfaces of many triangles for the convex decomposition's
// tests and benchmark: a cone and a ring, as points and corner triples.

#include "foundation/math/Vec3.h"

#include <cmath>
#include <vector>

namespace Quorvane::Testing
{
    struct SolidMesh
    {
        std::vector<Vec3> points;
        std::vector<int> triangles;
    };

    // A cone of that many sides standing on its tip at the origin, its base
    // of radius 1 at y 2 closed by a fan round its centre: two triangles a
    // side.
    inline SolidMesh ConeMesh(int sides)
    {
        SolidMesh mesh{{Vec3(0, 0, 0), Vec3(0, 2, 0)}, {}};
        for (int n = 0; n < sides; ++n)
        {
            const float angle = 6.2831853f * n / sides;
            mesh.points.emplace_back(std::cos(angle), 2.0f, std::sin(angle));
            const int a = 2 + n, b = 2 + (n + 1) % sides;
            mesh.triangles.insert(mesh.triangles.end(), {0, a, b, 1, b, a});
        }
        return mesh;
    }

    // A ring of radius 2 round the y axis, its tube of radius 0.7:
    // 2 x around x across triangles round a hole of radius 1.3.
    inline SolidMesh TorusMesh(int around, int across)
    {
        SolidMesh mesh;
        for (int i = 0; i < around; ++i)
            for (int j = 0; j < across; ++j)
            {
                const float u = 6.2831853f * i / around, v = 6.2831853f * j / across;
                const float r = 2.0f + 0.7f * std::cos(v);
                mesh.points.emplace_back(r * std::cos(u), 0.7f * std::sin(v), r * std::sin(u));
                const int a = i * across + j, b = ((i + 1) % around) * across + j;
                const int c = i * across + (j + 1) % across, d = ((i + 1) % around) * across + (j + 1) % across;
                mesh.triangles.insert(mesh.triangles.end(), {a, c, b, b, c, d});
            }
        return mesh;
    }
}
