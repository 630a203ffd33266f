#include "physics/bullet/BulletCharacterSurface.h"

#include <BulletCollision/CollisionShapes/btConvexPolyhedron.h>
#include <BulletCollision/CollisionShapes/btPolyhedralConvexShape.h>

#include <cmath>

namespace Quorvane
{
    namespace
    {
        // How far from a face's plane a touch may lie and still be on it.
        constexpr btScalar OnPlane = btScalar(0.005);

        // The face of one triangle of a mesh, in world space.
        bool TriangleFace(const btCollisionObject* object, const btCollisionShape* shape,
                          const btCollisionWorld::LocalShapeInfo* info, btVector3& face)
        {
            btVector3 scaling(1, 1, 1);
            if (shape->getShapeType() == SCALED_TRIANGLE_MESH_SHAPE_PROXYTYPE)
            {
                const auto* scaled = static_cast<const btScaledBvhTriangleMeshShape*>(shape);
                scaling = scaled->getLocalScaling();
                shape = scaled->getChildShape();
            }
            if (!info || !shape || shape->getShapeType() != TRIANGLE_MESH_SHAPE_PROXYTYPE) return false;
            const btStridingMeshInterface* arrays = static_cast<const btTriangleMeshShape*>(shape)->getMeshInterface();
            if (!arrays || info->m_shapePart < 0 || info->m_shapePart >= arrays->getNumSubParts()) return false;
            const unsigned char* vertexbase = nullptr;
            const unsigned char* indexbase = nullptr;
            int vertexcount = 0, vertexstride = 0, indexstride = 0, facecount = 0;
            PHY_ScalarType vertextype = PHY_FLOAT, indextype = PHY_INTEGER;
            arrays->getLockedReadOnlyVertexIndexBase(&vertexbase, vertexcount, vertextype, vertexstride, &indexbase,
                                                     indexstride, facecount, indextype, info->m_shapePart);
            btVector3 corners[3];
            bool read = vertexbase && indexbase && info->m_triangleIndex >= 0 && info->m_triangleIndex < facecount &&
                        (vertextype == PHY_FLOAT || vertextype == PHY_DOUBLE) &&
                        (indextype == PHY_INTEGER || indextype == PHY_SHORT || indextype == PHY_UCHAR);
            for (int c = 0; read && c < 3; ++c)
            {
                const unsigned char* triangle = indexbase + static_cast<size_t>(info->m_triangleIndex) * indexstride;
                const int index = indextype == PHY_INTEGER ? reinterpret_cast<const int*>(triangle)[c]
                                  : indextype == PHY_SHORT ? reinterpret_cast<const unsigned short*>(triangle)[c]
                                                           : triangle[c];
                if (index < 0 || index >= vertexcount)
                {
                    read = false;
                    break;
                }
                const unsigned char* vertex = vertexbase + static_cast<size_t>(index) * vertexstride;
                if (vertextype == PHY_FLOAT)
                {
                    const float* v = reinterpret_cast<const float*>(vertex);
                    corners[c].setValue(v[0], v[1], v[2]);
                }
                else
                {
                    const double* v = reinterpret_cast<const double*>(vertex);
                    corners[c].setValue(btScalar(v[0]), btScalar(v[1]), btScalar(v[2]));
                }
                corners[c] *= arrays->getScaling() * scaling;
            }
            arrays->unLockReadOnlyVertexBase(info->m_shapePart);
            if (!read) return false;
            face = object->getWorldTransform().getBasis() * (corners[1] - corners[0]).cross(corners[2] - corners[0]);
            if (!(face.length2() > btScalar(1e-12))) return false;
            face.normalize();
            return true;
        }

        // Of the faces of a box or hull through the point, the one facing
        // most upwards, in world space.
        bool PolyhedronFace(const btCollisionShape* shape, const btTransform& transform, const btVector3& point,
                            const btVector3& normal, btVector3& face)
        {
            if (!shape->isPolyhedral()) return false;
            const btConvexPolyhedron* polyhedron = static_cast<const btPolyhedralConvexShape*>(shape)->getConvexPolyhedron();
            if (!polyhedron) return false;
            const btVector3 local = transform.invXform(point);
            bool found = false;
            for (int f = 0; f < polyhedron->m_faces.size(); ++f)
            {
                const btScalar* plane = polyhedron->m_faces[f].m_plane;
                const btVector3 n(plane[0], plane[1], plane[2]);
                if (std::fabs(n.dot(local) + plane[3]) > OnPlane) continue;
                const btVector3 world = transform.getBasis() * n;
                // A face turned away from the character is not met.
                if (world.dot(normal) <= 0) continue;
                if (!found || world.y() > face.y())
                {
                    face = world;
                    found = true;
                }
            }
            if (!found || !(face.length2() > btScalar(1e-12))) return false;
            face.normalize();
            return true;
        }
    }

    bool SurfaceMet(const btCollisionObject* object, const btCollisionWorld::LocalShapeInfo* info,
                    const btVector3& point, const btVector3& normal, btVector3& face)
    {
        const btCollisionShape* shape = object ? object->getCollisionShape() : nullptr;
        if (!shape) return false;
        if (shape->getShapeType() == TRIANGLE_MESH_SHAPE_PROXYTYPE ||
            shape->getShapeType() == SCALED_TRIANGLE_MESH_SHAPE_PROXYTYPE)
        {
            if (!TriangleFace(object, shape, info, face)) return false;
            // Met from the side the character is on.
            if (face.dot(normal) < 0) face = -face;
            return true;
        }
        btTransform transform = object->getWorldTransform();
        if (shape->isCompound())
        {
            // A convex piece of a compound is told by its index.
            const auto* compound = static_cast<const btCompoundShape*>(shape);
            if (!info || info->m_shapePart != -1 || info->m_triangleIndex < 0 ||
                info->m_triangleIndex >= compound->getNumChildShapes())
                return false;
            transform = transform * compound->getChildTransform(info->m_triangleIndex);
            shape = compound->getChildShape(info->m_triangleIndex);
        }
        return PolyhedronFace(shape, transform, point, normal, face);
    }
}
