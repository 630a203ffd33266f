#include "physics/bullet/BulletEdgeContacts.h"

#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <BulletCollision/CollisionShapes/btScaledBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btTriangleInfoMap.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>

#include <algorithm>

namespace Quorvane
{
    namespace
    {
        // How far a turned normal may lean against what it must not push
        // into (a hundredth: about half a degree), for rounding.
        constexpr btScalar Lean = btScalar(0.01);

        const btBvhTriangleMeshShape* MeshOf(const btCollisionObjectWrapper* triangle)
        {
            const btCollisionShape* whole = triangle->getCollisionObject()->getCollisionShape();
            if (whole->getShapeType() == SCALED_TRIANGLE_MESH_SHAPE_PROXYTYPE)
                return static_cast<const btScaledBvhTriangleMeshShape*>(whole)->getChildShape();
            if (whole->getShapeType() == TRIANGLE_MESH_SHAPE_PROXYTYPE)
                return static_cast<const btBvhTriangleMeshShape*>(whole);
            return nullptr;
        }

        // The normal (in the mesh's space) of the triangle across the edge
        // nearest the point, which is the edge Bullet's adjustment turns the
        // contact about, from the edge information as Bullet reads it.
        bool NormalAcross(const btCollisionObjectWrapper* triangle, int part, int index, const btVector3& point,
                          btVector3& normal)
        {
            const btBvhTriangleMeshShape* mesh = MeshOf(triangle);
            const btTriangleInfoMap* edges = mesh ? mesh->getTriangleInfoMap() : nullptr;
            if (!edges) return false;
            // Bullet's key of a triangle in the map: the part above the
            // triangle's number (parts take the top 10 bits).
            const btTriangleInfo* info = edges->find(btHashInt((part << 21) | index));
            if (!info) return false;
            const auto* shape = static_cast<const btTriangleShape*>(triangle->getCollisionShape());
            const btVector3* corner = shape->m_vertices1;
            const btScalar angles[3] = {info->m_edgeV0V1Angle, info->m_edgeV1V2Angle, info->m_edgeV2V0Angle};
            const int swapped[3] = {TRI_INFO_V0V1_SWAP_NORMALB, TRI_INFO_V1V2_SWAP_NORMALB, TRI_INFO_V2V0_SWAP_NORMALB};
            int nearest = -1;
            btScalar distance = BT_LARGE_FLOAT;
            for (int e = 0; e < 3; ++e)
            {
                if (btFabs(angles[e]) >= edges->m_maxEdgeAngleThreshold) continue;
                const btVector3& from = corner[e];
                const btVector3 along = corner[(e + 1) % 3] - from;
                const btScalar length2 = along.length2();
                const btScalar t =
                    length2 > 0 ? std::clamp((point - from).dot(along) / length2, btScalar(0), btScalar(1)) : 0;
                const btScalar d = (point - (from + along * t)).length();
                if (d < distance)
                {
                    distance = d;
                    nearest = e;
                }
            }
            if (nearest < 0) return false;
            btVector3 own;
            shape->calcNormal(own);
            const btVector3 edge = corner[nearest] - corner[(nearest + 1) % 3];
            normal = quatRotate(btQuaternion(edge, angles[nearest]), own);
            if (info->m_flags & swapped[nearest]) normal = -normal;
            return true;
        }
    }

    void AdjustEdgeContact(btManifoldPoint& point, const btCollisionObjectWrapper* triangle,
                           const btCollisionObjectWrapper* convex, int part, int index)
    {
        btManifoldPoint turned = point;
        btAdjustInternalEdgeContacts(turned, triangle, convex, part, index, BT_TRIANGLE_CONVEX_DOUBLE_SIDED);
        const btVector3& normal = turned.m_normalWorldOnB;
        if (normal == point.m_normalWorldOnB) return;
        const auto* shape = static_cast<const btTriangleShape*>(triangle->getCollisionShape());
        const btTransform& placement = triangle->getWorldTransform();
        const btVector3* corner = shape->m_vertices1;
        btVector3 facing = placement.getBasis() * (corner[1] - corner[0]).cross(corner[2] - corner[0]);
        if (facing.length2() <= 0) return;
        facing.normalize();
        // The side of the triangle's plane the body's centre is on: the
        // turned normal must not push it towards the other.
        const btScalar side = (convex->getWorldTransform().getOrigin() - placement * corner[0]).dot(facing);
        if (normal.dot(facing) * (side >= 0 ? 1 : -1) < -Lean) return;
        btVector3 across;
        if (NormalAcross(triangle, part, index, point.m_localPointB, across) &&
            normal.dot(placement.getBasis() * across) < -Lean)
            return;
        point = turned;
    }
}
