#pragma once

#include "foundation/math/Mat4.h"
#include "foundation/math/Vec3.h"

#include <LinearMath/btTransform.h>
#include <LinearMath/btVector3.h>

namespace Quorvane
{
    // Conversions between the engine's values and Bullet's. The engine's
    // matrix rows i, j and k are the axes of the transformed space (a point
    // p goes to p.x i + p.y j + p.z k + t), Bullet's basis carries a point
    // as basis * p: each engine row is one basis column. Scale in the rows
    // is carried over as it is.
    inline btVector3 ToBullet(const Vec3& v) { return btVector3(v.x, v.y, v.z); }

    inline Vec3 FromBullet(const btVector3& v) { return Vec3(v.x(), v.y(), v.z()); }

    inline btTransform ToBullet(const Mat4& m)
    {
        btMatrix3x3 basis(m.i.x, m.j.x, m.k.x,
                          m.i.y, m.j.y, m.k.y,
                          m.i.z, m.j.z, m.k.z);
        return btTransform(basis, btVector3(m.t.x, m.t.y, m.t.z));
    }

    inline Mat4 FromBullet(const btTransform& transform)
    {
        const btMatrix3x3& b = transform.getBasis();
        const btVector3& o = transform.getOrigin();
        return Mat4(b[0][0], b[1][0], b[2][0], 0.0f,
                    b[0][1], b[1][1], b[2][1], 0.0f,
                    b[0][2], b[1][2], b[2][2], 0.0f,
                    o.x(), o.y(), o.z(), 1.0f);
    }

    // The point of the triangle a, b, c nearest to p; inside tells whether
    // it lies inside the triangle rather than on an edge or a corner. A
    // triangle without area answers a.
    inline btVector3 NearestOnTriangle(const btVector3& p, const btVector3& a, const btVector3& b, const btVector3& c,
                                       bool* inside = nullptr)
    {
        if (inside) *inside = false;
        const btVector3 ab = b - a, ac = c - a, ap = p - a;
        const btScalar d1 = ab.dot(ap), d2 = ac.dot(ap);
        if (d1 <= 0 && d2 <= 0) return a;
        const btVector3 bp = p - b;
        const btScalar d3 = ab.dot(bp), d4 = ac.dot(bp);
        if (d3 >= 0 && d4 <= d3) return b;
        const btScalar vc = d1 * d4 - d3 * d2;
        if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
        const btVector3 cp = p - c;
        const btScalar d5 = ab.dot(cp), d6 = ac.dot(cp);
        if (d6 >= 0 && d5 <= d6) return c;
        const btScalar vb = d5 * d2 - d1 * d6;
        if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
        const btScalar va = d3 * d6 - d5 * d4;
        if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
        if (inside) *inside = true;
        const btScalar sum = va + vb + vc;
        if (!(btFabs(sum) > 0)) return a;
        return a + ab * (vb / sum) + ac * (vc / sum);
    }
}
