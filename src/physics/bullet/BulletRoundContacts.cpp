#include "physics/bullet/BulletRoundContacts.h"

#include <BulletCollision/CollisionDispatch/btCollisionDispatcher.h>
#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btConeShape.h>
#include <BulletCollision/CollisionShapes/btConvexPolyhedron.h>
#include <BulletCollision/CollisionShapes/btCylinderShape.h>
#include <BulletCollision/CollisionShapes/btPolyhedralConvexShape.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkPairDetector.h>
#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>
#include <BulletCollision/NarrowPhaseCollision/btPointCollector.h>
#include <BulletCollision/NarrowPhaseCollision/btPolyhedralContactClipping.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>

#include <cmath>
#include <new>

namespace Quorvane
{
    namespace
    {
        // A flat end or a straight side faces the contact while its normal
        // lies within this angle (its cosine) of the contact's.
        const btScalar Facing = std::cos(btScalar(15) * SIMD_PI / 180);

        // The end or the side of a cylinder or a cone facing direction d (in
        // the shape's space): four points of the rim of an end, the two ends
        // of a side, or nothing.
        void RoundFeature(const btConvexShape* shape, const btVector3& d, btVertexArray& points)
        {
            int up;
            btScalar top, bottom, radiustop, radiusbottom;
            if (shape->getShapeType() == CYLINDER_SHAPE_PROXYTYPE)
            {
                const auto* cylinder = static_cast<const btCylinderShape*>(shape);
                up = cylinder->getUpAxis();
                const btVector3 half = cylinder->getHalfExtentsWithMargin();
                top = half[up];
                bottom = -half[up];
                radiustop = radiusbottom = half[(up + 1) % 3];
            }
            else
            {
                const auto* cone = static_cast<const btConeShape*>(shape);
                up = cone->getConeUpIndex();
                top = cone->getHeight() / 2;
                bottom = -top;
                radiustop = 0;
                radiusbottom = cone->getRadius();
            }
            btVector3 axis(0, 0, 0);
            axis[up] = 1;
            const btScalar along = d.dot(axis);
            const btVector3 radial = d - axis * along;
            const btScalar across = radial.length();
            for (int end = 0; end < 2; ++end)
            {
                const btScalar sign = end == 0 ? 1 : -1;
                const btScalar radius = end == 0 ? radiustop : radiusbottom;
                if (radius <= 0 || along * sign < Facing) continue;
                // Four points of the rim, the first where it reaches
                // furthest along d (fixed axes while the end faces d
                // squarely).
                btVector3 first;
                if (across > btScalar(0.02))
                    first = radial / across;
                else
                {
                    first.setZero();
                    first[(up + 1) % 3] = 1;
                }
                const btVector3 second = axis.cross(first);
                const btVector3 centre = axis * (end == 0 ? top : bottom);
                points.push_back(centre + first * radius);
                points.push_back(centre + second * radius);
                points.push_back(centre - first * radius);
                points.push_back(centre - second * radius);
                return;
            }
            if (across <= 0) return;
            // The side: the segment from the top rim to the bottom rim where
            // they reach furthest along d, when its normal faces d.
            const btVector3 out = radial / across;
            const btVector3 high = axis * top + out * radiustop, low = axis * bottom + out * radiusbottom;
            const btVector3 normal = axis.cross(out).cross(high - low).normalized();
            if (normal.dot(d) < Facing) return;
            points.push_back(high);
            points.push_back(low);
        }

        // The face of a polyhedron that faces direction d most (in its
        // space).
        void PolyhedronFeature(const btConvexPolyhedron& polyhedron, const btVector3& d, btVertexArray& points)
        {
            int best = -1;
            btScalar most = -BT_LARGE_FLOAT;
            for (int f = 0; f < polyhedron.m_faces.size(); ++f)
            {
                const btScalar* plane = polyhedron.m_faces[f].m_plane;
                const btScalar facing = btVector3(plane[0], plane[1], plane[2]).dot(d);
                if (facing > most)
                {
                    most = facing;
                    best = f;
                }
            }
            if (best < 0) return;
            const btFace& face = polyhedron.m_faces[best];
            for (int n = 0; n < face.m_indices.size(); ++n) points.push_back(polyhedron.m_vertices[face.m_indices[n]]);
        }

        bool Round(const btCollisionShape* shape) { return BulletRoundContacts::RoundType(shape->getShapeType()); }

        const btConvexPolyhedron* Polyhedron(const btCollisionShape* shape)
        {
            return shape->isPolyhedral() ? static_cast<const btPolyhedralConvexShape*>(shape)->getConvexPolyhedron()
                                         : nullptr;
        }
    }

    void FaceContacts::Find(const btConvexShape* shape, const btTransform& placement,
                            const btPolyhedralConvexShape* faced, const btTransform& facedplacement,
                            const btVector3& normal, btScalar reach)
    {
        count = 0;
        const btConvexPolyhedron* faces = faced->getConvexPolyhedron();
        if (!faces) return;
        const btVector3 d = -normal * placement.getBasis();
        btVertexArray feature, clipped;
        if (Round(shape))
            RoundFeature(shape, d, feature);
        else if (const btConvexPolyhedron* polyhedron = Polyhedron(shape))
            PolyhedronFeature(*polyhedron, d, feature);
        if (feature.size() == 0)
        {
            // A point, doubled: clipping takes polygons of two corners or
            // more.
            const btVector3 deepest = shape->localGetSupportingVertex(d);
            feature.push_back(deepest);
            feature.push_back(deepest);
        }
        for (int n = 0; n < feature.size(); ++n) feature[n] = placement(feature[n]);
        btPolyhedralContactClipping::clipFaceAgainstHull(-normal, *faces, facedplacement, feature, clipped,
                                                         -BT_LARGE_FLOAT, reach, *this);
    }

    void FaceContacts::addContactPoint(const btVector3&, const btVector3& point, btScalar depth)
    {
        // A doubled point comes twice.
        if (count > 0 && points[count - 1] == point) return;
        if (count == Most) return;
        points[count] = point;
        distances[count] = depth;
        ++count;
    }

    BulletRoundContacts::BulletRoundContacts(btPersistentManifold* manifold,
                                             const btCollisionAlgorithmConstructionInfo& info,
                                             const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b,
                                             btConvexPenetrationDepthSolver* solver, bool swapped)
        : btActivatingCollisionAlgorithm(info, a, b), manifold(manifold), ownmanifold(false), solver(solver),
          swapped(swapped)
    {
    }

    BulletRoundContacts::~BulletRoundContacts()
    {
        if (ownmanifold && manifold) m_dispatcher->releaseManifold(manifold);
    }

    bool BulletRoundContacts::RoundType(int type)
    {
        return type == CYLINDER_SHAPE_PROXYTYPE || type == CONE_SHAPE_PROXYTYPE;
    }

    bool BulletRoundContacts::FacedType(int type)
    {
        return type == BOX_SHAPE_PROXYTYPE || type == CONVEX_HULL_SHAPE_PROXYTYPE || type == TRIANGLE_SHAPE_PROXYTYPE;
    }

    void BulletRoundContacts::processCollision(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b,
                                               const btDispatcherInfo& info, btManifoldResult* result)
    {
        if (!manifold)
        {
            manifold = m_dispatcher->getNewManifold(a->getCollisionObject(), b->getCollisionObject());
            ownmanifold = true;
        }
        result->setPersistentManifold(manifold);
        const btCollisionObjectWrapper* round = swapped ? b : a;
        const btCollisionObjectWrapper* other = swapped ? a : b;
        const auto* roundshape = static_cast<const btConvexShape*>(round->getCollisionShape());
        const auto* othershape = static_cast<const btPolyhedralConvexShape*>(other->getCollisionShape());
        const btTransform& roundplacement = round->getWorldTransform();
        const btTransform& otherplacement = other->getWorldTransform();

        // The closest points: the normal points from the other shape to the
        // round one.
        btVoronoiSimplexSolver simplex;
        btGjkPairDetector gjk(roundshape, othershape, &simplex, solver);
        btGjkPairDetector::ClosestPointInput input;
        const btScalar threshold = manifold->getContactBreakingThreshold();
        const btScalar reach =
            roundshape->getMargin() + othershape->getMargin() + threshold + result->m_closestPointDistanceThreshold;
        input.m_maximumDistanceSquared = reach * reach;
        input.m_transformA = roundplacement;
        input.m_transformB = otherplacement;
        btPointCollector closest;
        gjk.getClosestPoints(input, closest, info.m_debugDraw);
        // Of the closest points' normal and the other shape's face normals,
        // the direction along which the shapes part furthest (or overlap
        // least). (GJK finds
        // nothing when its penetration search fails, as it may for a flat
        // triangle: the faces still tell; clipping keeps only points over
        // the face, so a direction along which the shapes do not meet
        // gives none.)
        auto gap = [&](const btVector3& axis) {
            const btVector3 low = roundplacement(roundshape->localGetSupportingVertex(-axis * roundplacement.getBasis()));
            const btVector3 high =
                otherplacement(othershape->localGetSupportingVertex(axis * otherplacement.getBasis()));
            return (low - high).dot(axis);
        };
        btVector3 normal(0, 0, 0);
        btScalar apart = -BT_LARGE_FLOAT;
        if (closest.m_hasResult && !closest.m_normalOnBInWorld.fuzzyZero())
        {
            // Once the shapes overlap, only the faces tell: a body deep in
            // a triangle overlaps it least sideways, across an edge, but it
            // came in through the face.
            normal = closest.m_normalOnBInWorld;
            apart = gap(normal);
            if (apart < 0) apart = -BT_LARGE_FLOAT;
        }
        const btConvexPolyhedron& faces = *othershape->getConvexPolyhedron();
        for (int f = 0; f < faces.m_faces.size(); ++f)
        {
            const btScalar* plane = faces.m_faces[f].m_plane;
            const btVector3 out = otherplacement.getBasis() * btVector3(plane[0], plane[1], plane[2]);
            const btScalar distance = gap(out);
            if (distance > apart)
            {
                apart = distance;
                normal = out;
            }
        }
        if (apart <= threshold && !normal.fuzzyZero())
        {
            FaceContacts found;
            found.Find(roundshape, roundplacement, othershape, otherplacement, normal, threshold);
            // Reported as the pair's order has it: the normal from the
            // second shape to the first, the point on the second.
            for (int n = 0; n < found.count; ++n)
            {
                const btVector3& onround = found.points[n];
                const btScalar distance = found.distances[n];
                if (swapped)
                    result->addContactPoint(-normal, onround, distance);
                else
                    result->addContactPoint(normal, onround - normal * distance, distance);
            }
        }
        if (ownmanifold) result->refreshContactPoints();
    }

    btScalar BulletRoundContacts::calculateTimeOfImpact(btCollisionObject*, btCollisionObject*, const btDispatcherInfo&,
                                                        btManifoldResult*)
    {
        return 1;
    }

    void BulletRoundContacts::getAllContactManifolds(btManifoldArray& manifolds)
    {
        if (manifold && ownmanifold) manifolds.push_back(manifold);
    }

    btCollisionAlgorithm* BulletRoundContacts::CreateFunc::CreateCollisionAlgorithm(
        btCollisionAlgorithmConstructionInfo& info, const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b)
    {
        const btCollisionShape* faced = (m_swapped ? a : b)->getCollisionShape();
        if (!Polyhedron(faced)) return otherwise->CreateCollisionAlgorithm(info, a, b);
        void* memory = info.m_dispatcher1->allocateCollisionAlgorithm(sizeof(BulletRoundContacts));
        return new (memory) BulletRoundContacts(info.m_manifold, info, a, b, solver, m_swapped);
    }
}
