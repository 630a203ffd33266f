#include "physics/bullet/BulletCharacterMeshSweep.h"

#include <BulletCollision/CollisionShapes/btScaledBvhTriangleMeshShape.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>

#include <algorithm>
#include <cmath>

namespace Quorvane
{
    namespace
    {
        // How far past the cylinder's bounds a triangle may lie and still be
        // met: the library stops its casts short of a touch by less.
        constexpr btScalar Slack = btScalar(0.01);

        // Reports each triangle's hit to the result callback as the
        // library's own sweep of a concave shape does.
        struct Bridge : btTriangleConvexcastCallback
        {
            Bridge(const btConvexShape* shape, const btTransform& from, const btTransform& to,
                   btCollisionWorld::ConvexResultCallback& result, const btCollisionObject* object,
                   const btTransform& toworld, btScalar margin)
                : btTriangleConvexcastCallback(shape, from, to, toworld, margin), result(result), object(object)
            {
            }

            btScalar reportHit(const btVector3& normal, const btVector3& point, btScalar fraction, int part,
                               int index) override
            {
                btCollisionWorld::LocalShapeInfo info;
                info.m_shapePart = part;
                info.m_triangleIndex = index;
                if (!(fraction <= result.m_closestHitFraction)) return fraction;
                btCollisionWorld::LocalConvexResult hit(object, &info, normal, point, fraction);
                return result.addSingleResult(hit, true);
            }

            btCollisionWorld::ConvexResultCallback& result;
            const btCollisionObject* object;
        };

        // The squared distance of a point from a segment, on the ground plane
        // (x, z).
        btScalar PointSegment(btScalar px, btScalar pz, btScalar ax, btScalar az, btScalar bx, btScalar bz)
        {
            const btScalar dx = bx - ax, dz = bz - az;
            const btScalar length = dx * dx + dz * dz;
            btScalar t = length > 0 ? ((px - ax) * dx + (pz - az) * dz) / length : 0;
            t = std::clamp(t, btScalar(0), btScalar(1));
            const btScalar ex = ax + dx * t - px, ez = az + dz * t - pz;
            return ex * ex + ez * ez;
        }

        btScalar Cross(btScalar ax, btScalar az, btScalar bx, btScalar bz, btScalar px, btScalar pz)
        {
            return (bx - ax) * (pz - az) - (bz - az) * (px - ax);
        }

        // Whether two segments of the ground plane cross.
        bool Crossing(const btScalar* a, const btScalar* b, const btScalar* c, const btScalar* d)
        {
            const btScalar c1 = Cross(a[0], a[1], b[0], b[1], c[0], c[1]);
            const btScalar c2 = Cross(a[0], a[1], b[0], b[1], d[0], d[1]);
            const btScalar c3 = Cross(c[0], c[1], d[0], d[1], a[0], a[1]);
            const btScalar c4 = Cross(c[0], c[1], d[0], d[1], b[0], b[1]);
            return ((c1 > 0 && c2 < 0) || (c1 < 0 && c2 > 0)) && ((c3 > 0 && c4 < 0) || (c3 < 0 && c4 > 0));
        }

        // Passes on to the library's cast only the triangles the swept
        // cylinder may touch.
        struct Culler : btTriangleCallback
        {
            void processTriangle(btVector3* triangle, int part, int index) override
            {
                btVector3 corners[3];
                for (int c = 0; c < 3; ++c) corners[c] = toworld * triangle[c];
                if (Reachable(corners)) cast->processTriangle(triangle, part, index);
            }

            bool Reachable(const btVector3* corners) const
            {
                // Along the way: not all behind the cylinder's start, not
                // all past where a touch still counts.
                if (length > 0)
                {
                    btScalar low = BT_LARGE_FLOAT, high = -BT_LARGE_FLOAT;
                    for (int c = 0; c < 3; ++c)
                    {
                        const btScalar along = (corners[c] - start).dot(way);
                        low = std::min(low, along);
                        high = std::max(high, along);
                    }
                    if (high < -extent - Slack) return false;
                    if (low > std::min(*reach, btScalar(1)) * length + extent + Slack) return false;
                }
                // Across: the part of the triangle within the heights the
                // cylinder sweeps, on the ground plane, within the radius of
                // the line its axis sweeps.
                btScalar polygon[2][9][3];
                int count = 3;
                for (int c = 0; c < 3; ++c)
                {
                    polygon[0][c][0] = corners[c].x();
                    polygon[0][c][1] = corners[c].y();
                    polygon[0][c][2] = corners[c].z();
                }
                int from = 0;
                for (int side = 0; side < 2 && count > 0; ++side)
                {
                    // Keeps y >= bottom, then y <= top.
                    const btScalar level = side == 0 ? bottom : top;
                    const btScalar sign = side == 0 ? 1 : -1;
                    const int to = 1 - from;
                    int kept = 0;
                    for (int k = 0; k < count; ++k)
                    {
                        const btScalar* p = polygon[from][k];
                        const btScalar* q = polygon[from][(k + 1) % count];
                        const btScalar dp = (p[1] - level) * sign, dq = (q[1] - level) * sign;
                        if (dp >= 0)
                        {
                            std::copy(p, p + 3, polygon[to][kept++]);
                        }
                        if ((dp >= 0) != (dq >= 0))
                        {
                            const btScalar t = dp / (dp - dq);
                            for (int a = 0; a < 3; ++a) polygon[to][kept][a] = p[a] + (q[a] - p[a]) * t;
                            ++kept;
                        }
                    }
                    count = kept;
                    from = to;
                }
                if (count == 0) return false;
                const btScalar(*points)[3] = polygon[from];
                const btScalar a[2] = {start.x(), start.z()}, b[2] = {end.x(), end.z()};
                const btScalar reach2 = (radius + Slack) * (radius + Slack);
                // The start of the line inside the polygon.
                bool inside = count >= 3;
                btScalar turn = 0;
                for (int k = 0; k < count && inside; ++k)
                {
                    const btScalar* p = points[k];
                    const btScalar* q = points[(k + 1) % count];
                    const btScalar s = Cross(p[0], p[2], q[0], q[2], a[0], a[1]);
                    if (s == 0) continue;
                    if (turn == 0) turn = s;
                    else if ((s > 0) != (turn > 0)) inside = false;
                }
                if (inside && turn != 0) return true;
                for (int k = 0; k < count; ++k)
                {
                    const btScalar* p = points[k];
                    const btScalar* q = points[(k + 1) % count];
                    const btScalar pp[2] = {p[0], p[2]}, qq[2] = {q[0], q[2]};
                    if (PointSegment(p[0], p[2], a[0], a[1], b[0], b[1]) <= reach2) return true;
                    if (count > 1 && (PointSegment(a[0], a[1], pp[0], pp[1], qq[0], qq[1]) <= reach2 ||
                                      PointSegment(b[0], b[1], pp[0], pp[1], qq[0], qq[1]) <= reach2 ||
                                      Crossing(a, b, pp, qq)))
                        return true;
                }
                return false;
            }

            btTriangleCallback* cast = nullptr;
            btTransform toworld;
            btVector3 start, end, way;
            btScalar length = 0, extent = 0, radius = 0, bottom = 0, top = 0;
            const btScalar* reach = nullptr;
        };
    }

    bool SweepCylinderAgainstMesh(const btCylinderShape* cylinder, const btTransform& from, const btTransform& to,
                                  const btCollisionObject* object, btCollisionWorld::ConvexResultCallback& callback,
                                  const btScalar* reach)
    {
        const btCollisionShape* shape = object ? object->getCollisionShape() : nullptr;
        if (!cylinder || !shape || shape->getShapeType() != SCALED_TRIANGLE_MESH_SHAPE_PROXYTYPE) return false;
        // As the library sweeps a concave shape other than a bare mesh: its
        // triangles under the box the cast shape covers on its way, in the
        // shape's own space.
        const auto* mesh = static_cast<const btConcaveShape*>(shape);
        const btTransform& placement = object->getWorldTransform();
        const btTransform toobject = placement.inverse();
        const btVector3 fromlocal = toobject * from.getOrigin();
        const btVector3 tolocal = toobject * to.getOrigin();
        const btTransform turn(toobject.getBasis() * to.getBasis());
        Bridge cast(cylinder, from, to, callback, object, placement, mesh->getMargin());
        cast.m_hitFraction = callback.m_closestHitFraction;
        cast.m_allowedPenetration = 0;
        btVector3 boxlow, boxhigh;
        cylinder->getAabb(turn, boxlow, boxhigh);
        btVector3 low = fromlocal, high = fromlocal;
        low.setMin(tolocal);
        high.setMax(tolocal);
        low += boxlow;
        high += boxhigh;

        // The upright cylinder's sweep in the world.
        Culler culler;
        culler.cast = &cast;
        culler.toworld = placement;
        culler.start = from.getOrigin();
        culler.end = to.getOrigin();
        const btVector3 way = culler.end - culler.start;
        culler.length = way.length();
        const btVector3 half = cylinder->getHalfExtentsWithMargin();
        culler.radius = std::max(half.x(), half.z());
        if (culler.length > btScalar(1e-6))
        {
            culler.way = way / culler.length;
            const btScalar across = std::sqrt(culler.way.x() * culler.way.x() + culler.way.z() * culler.way.z());
            culler.extent = std::fabs(culler.way.y()) * half.y() + across * culler.radius;
        }
        else
        {
            culler.length = 0;
        }
        // A triangle's margin widens it every way.
        const btScalar margin = mesh->getMargin();
        culler.extent += margin;
        culler.radius += margin;
        culler.bottom = std::min(culler.start.y(), culler.end.y()) - half.y() - margin - Slack;
        culler.top = std::max(culler.start.y(), culler.end.y()) + half.y() + margin + Slack;
        culler.reach = reach;
        static const btScalar whole = 1;
        if (!culler.reach) culler.reach = &whole;
        mesh->processAllTriangles(&culler, low, high);
        return true;
    }
}
