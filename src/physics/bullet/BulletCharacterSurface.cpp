#include "physics/bullet/BulletCharacterSurface.h"

#include "physics/bullet/BulletMath.h"
#include "physics/bullet/BulletShape.h"

#include <BulletCollision/CollisionShapes/btConvexPolyhedron.h>
#include <BulletCollision/CollisionShapes/btPolyhedralConvexShape.h>

#include <cmath>

namespace Quorvane
{
    namespace
    {
        // How far from a face's plane a touch may lie and still be on it.
        constexpr btScalar OnPlane = btScalar(0.005);
        // A face whose normal is this close to square with a touch's normal
        // is met edge-on, not on its face.
        constexpr btScalar EdgeOn = btScalar(0.01);

        // The unit face of a triangle turned into world space by the basis
        // and towards the side the normal points to; false when it has no
        // area.
        bool Facing(const btVector3* corners, const btMatrix3x3& basis, const btVector3& normal, btVector3& face)
        {
            face = basis * (corners[1] - corners[0]).cross(corners[2] - corners[0]);
            if (!(face.length2() > btScalar(1e-12))) return false;
            face.normalize();
            if (face.dot(normal) < 0) face = -face;
            return true;
        }

        // Of the triangles of a mesh through a point (shape space), the face
        // facing most upwards among those the touch's normal meets (not
        // edge-on).
        struct Through : btTriangleCallback
        {
            void processTriangle(btVector3* triangle, int, int) override
            {
                if ((NearestOnTriangle(point, triangle[0], triangle[1], triangle[2]) - point).length2() > OnPlane * OnPlane)
                    return;
                btVector3 face;
                if (!Facing(triangle, *basis, normal, face) || !(face.dot(normal) > EdgeOn)) return;
                if (face.y() > best.y()) best = face;
            }

            btVector3 point;
            const btMatrix3x3* basis = nullptr;
            btVector3 normal;
            btVector3 best;
        };

        // The surface of a mesh met at a point, in world space: the face of
        // the triangle touched, or where the touch is on one of its edges or
        // corners, of the triangles through the point the one facing most
        // upwards that the touch does not meet edge-on (at the edge of a
        // top, the top, as on a box). The library reports any of the
        // triangles meeting there, and which one depends on their sizes.
        bool MeshFace(const btCollisionObject* object, const btCollisionShape* shape,
                      const btCollisionWorld::LocalShapeInfo* info, const btVector3& point, const btVector3& normal,
                      btVector3& face)
        {
            btVector3 corners[3];
            if (!TriangleCorners(shape, info, corners)) return false;
            const btTransform& transform = object->getWorldTransform();
            if (!Facing(corners, transform.getBasis(), normal, face)) return false;
            const btVector3 local = transform.invXform(point);
            const btVector3 nearest = NearestOnTriangle(local, corners[0], corners[1], corners[2]);
            // Inside the triangle, away from its edges: its own face.
            const btScalar inset = OnPlane;
            bool inside = true;
            for (int k = 0; k < 3 && inside; ++k)
            {
                const btVector3 edge = corners[(k + 1) % 3] - corners[k];
                const btScalar length = edge.length();
                if (!(length > btScalar(0))) continue;
                const btVector3 offset = nearest - corners[k];
                inside = (offset - edge * (offset.dot(edge) / (length * length))).length2() > inset * inset;
            }
            if (inside) return true;
            Through through;
            through.point = local;
            through.basis = &transform.getBasis();
            through.normal = normal;
            // The triangle reported counts only where the touch meets it
            // (not edge-on, as the side of the cylinder meets the top
            // edge of a riser): as any other through the point.
            const bool met = face.dot(normal) > EdgeOn;
            through.best = met ? face : btVector3(0, -BT_LARGE_FLOAT, 0);
            const btVector3 reach(OnPlane, OnPlane, OnPlane);
            static_cast<const btConcaveShape*>(shape)->processAllTriangles(&through, local - reach, local + reach);
            if (!met && !(through.best.y() > -BT_LARGE_FLOAT)) return false;
            face = through.best;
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
            return MeshFace(object, shape, info, point, normal, face);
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
