#include "physics/bullet/BulletCharacterMeshSweep.h"

#include <BulletCollision/CollisionShapes/btScaledBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btConvexPolyhedron.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>
#include <LinearMath/btAabbUtil2.h>

#include <algorithm>
#include <cmath>

namespace Quorvane
{
    namespace
    {
        // How far past the cylinder's bounds a triangle may lie and still be
        // met: the library stops its casts short of a touch by less.
        constexpr btScalar Slack = btScalar(0.01);
        // The library's casts read a face imprecisely far from its corners
        // (a cylinder standing on a quad 1,000 wide sank 0.05 into it):
        // ground reaching further than this beyond the part a sweep may
        // touch is cut to that part before the cast.
        constexpr btScalar Far = btScalar(8);

        // The part a sweep may touch, as a box: the shape's bounds at
        // both ends, widened by their size (at least a unit) every way.
        void Reach(const btConvexShape* shape, const btTransform& from, const btTransform& to, btVector3& low,
                   btVector3& high)
        {
            btVector3 low2, high2;
            shape->getAabb(from, low, high);
            shape->getAabb(to, low2, high2);
            low.setMin(low2);
            high.setMax(high2);
            const btScalar widen = std::max((high - low).length(), btScalar(1));
            low -= btVector3(widen, widen, widen);
            high += btVector3(widen, widen, widen);
        }

        // The box the library's cast of a concave shape reads triangles
        // under: the cast shape's bounds on its way, in the shape's own
        // space (toobject).
        void CastBounds(const btConvexShape* shape, const btTransform& from, const btTransform& to,
                        const btTransform& toobject, btVector3& low, btVector3& high)
        {
            btVector3 boxlow, boxhigh;
            shape->getAabb(btTransform(toobject.getBasis() * to.getBasis()), boxlow, boxhigh);
            const btVector3 fromlocal = toobject * from.getOrigin();
            const btVector3 tolocal = toobject * to.getOrigin();
            low = fromlocal;
            high = fromlocal;
            low.setMin(tolocal);
            high.setMax(tolocal);
            low += boxlow;
            high += boxhigh;
        }

        // Whether points reach further than Far outside the box.
        bool Beyond(const btVector3* points, int count, const btVector3& low, const btVector3& high)
        {
            const btVector3 far(Far, Far, Far);
            const btVector3 a = low - far, b = high + far;
            for (int n = 0; n < count; ++n)
                for (int axis = 0; axis < 3; ++axis)
                    if (points[n][axis] < a[axis] || points[n][axis] > b[axis]) return true;
            return false;
        }

        // Cuts a convex polygon to the box (Sutherland-Hodgman): its corners
        // in place, their count returned. Room for 9 corners beyond count.
        int Cut(btVector3* polygon, int count, const btVector3& low, const btVector3& high)
        {
            btVector3 kept[32];
            for (int plane = 0; plane < 6 && count > 0; ++plane)
            {
                const int axis = plane / 2;
                const btScalar sign = plane % 2 == 0 ? 1 : -1;
                const btScalar level = plane % 2 == 0 ? low[axis] : high[axis];
                int n = 0;
                for (int k = 0; k < count; ++k)
                {
                    const btVector3& p = polygon[k];
                    const btVector3& q = polygon[(k + 1) % count];
                    const btScalar dp = (p[axis] - level) * sign, dq = (q[axis] - level) * sign;
                    if (dp >= 0) kept[n++] = p;
                    if ((dp >= 0) != (dq >= 0))
                    {
                        kept[n] = p + (q - p) * (dp / (dp - dq));
                        // Exactly on the plane cut along.
                        kept[n++][axis] = level;
                    }
                }
                count = n;
                for (int k = 0; k < count; ++k) polygon[k] = kept[k];
            }
            return count;
        }

        // Reports each triangle's hit to the result callback as the
        // library's own sweep of a concave shape does.
        struct Bridge : btTriangleConvexcastCallback
        {
            Bridge(const btConvexShape* shape, const btTransform& from, const btTransform& to,
                   btCollisionWorld::ConvexResultCallback& result, const btCollisionObject* object,
                   const btTransform& toworld, btScalar margin)
                : btTriangleConvexcastCallback(shape, from, to, toworld, margin), result(result), object(object)
            {
                // Nothing beyond what the callback already holds counts, and
                // no sinking in is allowed.
                m_hitFraction = result.m_closestHitFraction;
                m_allowedPenetration = 0;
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

        // Passes each triangle on to the library's cast, a long one as the
        // pieces of it within reach, each reported as the triangle itself.
        struct Pieces : btTriangleCallback
        {
            void processTriangle(btVector3* triangle, int part, int index) override
            {
                if (!Beyond(triangle, 3, low, high))
                {
                    cast->processTriangle(triangle, part, index);
                    return;
                }
                btVector3 polygon[12] = {triangle[0], triangle[1], triangle[2]};
                const int count = Cut(polygon, 3, low, high);
                for (int k = 1; k + 1 < count; ++k)
                {
                    btVector3 piece[3] = {polygon[0], polygon[k], polygon[k + 1]};
                    cast->processTriangle(piece, part, index);
                }
            }

            btTriangleCallback* cast = nullptr;
            // What the sweep may touch, in the mesh's own space.
            btVector3 low, high;
        };

        // Passes on to the library's cast only the triangles the swept
        // cylinder may touch, a long one as the pieces of it within reach.
        struct Culler : Pieces
        {
            void processTriangle(btVector3* triangle, int part, int index) override
            {
                btVector3 corners[3];
                for (int c = 0; c < 3; ++c) corners[c] = toworld * triangle[c];
                if (!Reachable(corners)) return;
                // One the cylinder stands in at the start (ground it is
                // being pushed out of) does not hold it there.
                if (inside > 0 && Passed(corners)) return;
                Pieces::processTriangle(triangle, part, index);
            }

            // Of the triangles of a mesh the cylinder is pushed out of:
            // those it stands in, and those it only touches at the start
            // and moves away from or along (the underside of a wall it
            // stands beside, whose touch would stop any move at once). One
            // it touches and moves into (the floor under it, pushed down by
            // a ceiling) holds it.
            bool Passed(const btVector3* corners) const
            {
                if (Across(corners, start.y() - inside, start.y() + inside, start, start, insideradius * insideradius))
                    return true;
                if (!(length > 0)) return false;
                const btScalar reach2 = (radius + Slack) * (radius + Slack);
                if (!Across(corners, start.y() - height - Slack, start.y() + height + Slack, start, start, reach2))
                    return false;
                btVector3 normal = (corners[1] - corners[0]).cross(corners[2] - corners[0]);
                if (!(normal.length2() > btScalar(1e-12))) return true;
                normal.normalize();
                if (normal.dot(start - corners[0]) < 0) normal = -normal;
                return normal.dot(way) >= btScalar(-1e-3);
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
                return Across(corners, bottom, top, start, end, (radius + Slack) * (radius + Slack));
            }

            // Whether the part of the triangle between the heights, on the
            // ground plane, lies within the radius (squared) of the line
            // from a to b.
            static bool Across(const btVector3* corners, btScalar bottom, btScalar top, const btVector3& start,
                               const btVector3& end, btScalar reach2)
            {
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

            btTransform toworld;
            btVector3 start, end, way;
            btScalar length = 0, extent = 0, radius = 0, bottom = 0, top = 0;
            const btScalar* reach = nullptr;
            // Triangles within this half height and radius of the start are
            // passed by (none when 0).
            btScalar inside = 0, insideradius = 0, height = 0;
        };
    }

    bool SweepCylinderAgainstMesh(const btCylinderShape* cylinder, const btTransform& from, const btTransform& to,
                                  const btCollisionObject* object, btCollisionWorld::ConvexResultCallback& callback,
                                  const btScalar* reach, btScalar inset)
    {
        const btCollisionShape* shape = object ? object->getCollisionShape() : nullptr;
        if (!cylinder || !shape || shape->getShapeType() != SCALED_TRIANGLE_MESH_SHAPE_PROXYTYPE) return false;
        // As the library sweeps a concave shape other than a bare mesh: its
        // triangles under the box the cast shape covers on its way, in the
        // shape's own space.
        const auto* mesh = static_cast<const btConcaveShape*>(shape);
        const btTransform& placement = object->getWorldTransform();
        const btTransform toobject = placement.inverse();
        Bridge cast(cylinder, from, to, callback, object, placement, mesh->getMargin());
        btVector3 low, high;
        CastBounds(cylinder, from, to, toobject, low, high);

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
        if (inset > 0)
        {
            culler.inside = std::max(half.y() - inset, btScalar(0));
            culler.insideradius = std::max(std::max(half.x(), half.z()) - inset, btScalar(0));
            culler.height = half.y();
        }
        btVector3 reachlow, reachhigh;
        Reach(cylinder, from, to, reachlow, reachhigh);
        btTransformAabb(reachlow, reachhigh, 0, toobject, culler.low, culler.high);
        static const btScalar whole = 1;
        if (!culler.reach) culler.reach = &whole;
        mesh->processAllTriangles(&culler, low, high);
        return true;
    }

    bool SweepCylinderAgainstLargeConvex(const btCylinderShape* cylinder, const btTransform& from,
                                         const btTransform& to, const btCollisionObject* object,
                                         btCollisionWorld::ConvexResultCallback& callback)
    {
        const btCollisionShape* shape = object ? object->getCollisionShape() : nullptr;
        if (!cylinder || !shape) return false;
        const int type = shape->getShapeType();
        if (type != BOX_SHAPE_PROXYTYPE && type != CONVEX_HULL_SHAPE_PROXYTYPE) return false;
        const auto* polyhedral = static_cast<const btPolyhedralConvexShape*>(shape);
        const btConvexPolyhedron* polyhedron = polyhedral->getConvexPolyhedron();
        if (!polyhedron || polyhedron->m_vertices.size() == 0 || polyhedral->getMargin() != btScalar(0)) return false;
        const btTransform& placement = object->getWorldTransform();
        btVector3 reachlow, reachhigh, low, high;
        Reach(cylinder, from, to, reachlow, reachhigh);
        btTransformAabb(reachlow, reachhigh, 0, placement.inverse(), low, high);
        if (!Beyond(&polyhedron->m_vertices[0], polyhedron->m_vertices.size(), low, high)) return false;
        // The part within reach: each face cut to the box, and the box's
        // corners inside the solid.
        btAlignedObjectArray<btVector3> points;
        for (int f = 0; f < polyhedron->m_faces.size(); ++f)
        {
            const btFace& face = polyhedron->m_faces[f];
            const int corners = face.m_indices.size();
            if (corners < 3 || corners > 20) continue;
            btVector3 polygon[32];
            for (int c = 0; c < corners; ++c) polygon[c] = polyhedron->m_vertices[face.m_indices[c]];
            const int count = Cut(polygon, corners, low, high);
            for (int c = 0; c < count; ++c) points.push_back(polygon[c]);
        }
        for (int corner = 0; corner < 8; ++corner)
        {
            const btVector3 p(corner & 1 ? high.x() : low.x(), corner & 2 ? high.y() : low.y(),
                              corner & 4 ? high.z() : low.z());
            bool inside = true;
            for (int f = 0; f < polyhedron->m_faces.size() && inside; ++f)
            {
                const btScalar* plane = polyhedron->m_faces[f].m_plane;
                inside = plane[0] * p.x() + plane[1] * p.y() + plane[2] * p.z() + plane[3] <= 0;
            }
            if (inside) points.push_back(p);
        }
        // Nothing of it within reach: nothing to meet.
        if (points.size() < 4) return true;
        btConvexHullShape part(&points[0].x(), points.size(), sizeof(btVector3));
        part.setMargin(0);
        btCollisionWorld::objectQuerySingle(cylinder, from, to, const_cast<btCollisionObject*>(object), &part,
                                            placement, callback, 0);
        return true;
    }

    bool SweepConvexAgainstMesh(const btConvexShape* shape, const btTransform& from, const btTransform& to,
                                const btCollisionObject* object, btCollisionWorld::ConvexResultCallback& callback)
    {
        const btCollisionShape* whole = object ? object->getCollisionShape() : nullptr;
        if (!shape || !whole ||
            (whole->getShapeType() != SCALED_TRIANGLE_MESH_SHAPE_PROXYTYPE &&
             whole->getShapeType() != TRIANGLE_MESH_SHAPE_PROXYTYPE))
            return false;
        const auto* mesh = static_cast<const btConcaveShape*>(whole);
        const btTransform& placement = object->getWorldTransform();
        const btTransform toobject = placement.inverse();
        Bridge cast(shape, from, to, callback, object, placement, mesh->getMargin());
        btVector3 low, high;
        CastBounds(shape, from, to, toobject, low, high);
        Pieces pieces;
        pieces.cast = &cast;
        btVector3 reachlow, reachhigh;
        Reach(shape, from, to, reachlow, reachhigh);
        btTransformAabb(reachlow, reachhigh, 0, toobject, pieces.low, pieces.high);
        mesh->processAllTriangles(&pieces, low, high);
        return true;
    }
}
