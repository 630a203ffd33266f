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
}
