// Picks, sweeps and triangle queries of a Bullet shape. Each query runs on
// the shape's first collision (every hull of a convex decomposition) through
// a collision object made for the call; the shapes are never put into a
// stepped world. Sphere picks and sweeps answer where the moving sphere or
// shape is when it first touches, ray picks where the ray meets the shape.

#include "physics/bullet/BulletShape.h"

#include "foundation/Debug.h"
#include "geometry/Surface.h"
#include "graphics/GraphicsDriver.h"
#include "physics/bullet/BulletMath.h"
#include "physics/bullet/BulletPhysicsDriver.h"
#include "scene/PickInfo.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Quorvane
{
    namespace
    {
        bool Finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

        // The closest hit of a ray and the triangle it lies on.
        struct ClosestRay : btCollisionWorld::ClosestRayResultCallback
        {
            ClosestRay(const btVector3& from, const btVector3& to) : ClosestRayResultCallback(from, to) {}

            // The triangle index is copied here because the shape info is lent for the duration of
            // this call only. Hits without shape info leave -1, which the caller must not use as
            // an index.
            btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool normalInWorldSpace) override
            {
                // Bullet reports a hit only when it is closer than the best
                // one so far, so the last report is the closest.
                triangle = result.m_localShapeInfo ? result.m_localShapeInfo->m_triangleIndex : -1;
                // The base class stores the hit and returns its fraction, which becomes the new
                // limit for the rest of the ray test. Without this call farther triangles would be
                // reported later and overwrite the index.
                return ClosestRayResultCallback::addSingleResult(result, normalInWorldSpace);
            }

            int triangle = -1;
        };

        // Collects the triangles whose bounds meet a box.
        struct TrianglesInBox : btTriangleCallback
        {
            TrianglesInBox(const btVector3& low, const btVector3& high) : low(low), high(high) {}

            // Compares the bounds of the triangle, not the triangle itself, so a large slanted one
            // can be listed without crossing the box. Touching counts as meeting: for a box from 0
            // to 1 on x, a triangle spanning 1 to 2 is kept and one spanning 1.1 to 2 is dropped.
            void processTriangle(btVector3* triangle, int, int index) override
            {
                btVector3 lo = triangle[0], hi = triangle[0];
                for (int c = 1; c < 3; ++c)
                {
                    lo.setMin(triangle[c]);
                    hi.setMax(triangle[c]);
                }
                // The tree's quantised bounds are generous: test exactly.
                if (lo.x() > high.x() || lo.y() > high.y() || lo.z() > high.z() || hi.x() < low.x() ||
                    hi.y() < low.y() || hi.z() < low.z())
                    return;
                found.push_back(index);
            }

            btVector3 low, high;
            std::vector<int> found;
        };
    }

    // The upper bound of the query loops here. A compound shape offers all its collisions, another
    // shape its first one, and a shape without collisions gives 0, so the loops need no test for
    // emptiness.
    size_t BulletShape::CountQueried() const { return compound ? collisions.size() : std::min<size_t>(collisions.size(), 1); }

    // Takes one of two paths: a radius with a nonzero component goes through Cast with a sphere,
    // and a zero radius runs a ray test against each queried collision. On a miss pick keeps
    // whatever it held before.
    bool BulletShape::Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, const Vec3& radius, bool closest)
    {
        // Bullet's bounding-volume trees convert coordinates to integers.
        if (!Finite(p0) || !Finite(p1) || !Finite(radius)) return false;
        if (radius.x != 0.0f || radius.y != 0.0f || radius.z != 0.0f)
        {
            // A sphere pick answers where the sphere's centre is when it
            // first touches the shape, as an entity's pick sphere does.
            btConvexShape* sphere = CastSphere(radius);
            if (!sphere) return false;
            btTransform from = btTransform::getIdentity(), to = btTransform::getIdentity();
            from.setOrigin(ToBullet(p0));
            to.setOrigin(ToBullet(p1));
            // Cast writes the fraction and the normal only when it hits, so these starting values
            // are never read after a miss.
            btScalar t = 1;
            btVector3 normal(0, 0, 0);
            if (!Cast(sphere, from, to, !closest, t, normal)) return false;
            // A caller that only asks whether something is in the way gets the answer alone; pick
            // is not filled in.
            if (!closest) return true;
            // The fraction runs along the path from p0 to p1: with x going from 0 to 10 and t at
            // 0.25, the sphere's centre is at 2.5.
            pick.position = p0 * (1.0f - t) + p1 * t;
            pick.normal = FromBullet(normal);
            return true;
        }
        const btVector3 from = ToBullet(p0), to = ToBullet(p1);
        btTransform fromtransform = btTransform::getIdentity(), totransform = btTransform::getIdentity();
        fromtransform.setOrigin(from);
        totransform.setOrigin(to);
        bool hit = false;
        btScalar nearest = 1;
        btVector3 normal(0, 0, 0);
        int triangle = 0;
        for (size_t n = 0; n < CountQueried(); ++n)
        {
            const BulletCollision& collision = collisions[n];
            if (!collision.shape) continue;
            // A temporary object that borrows the shape and places it by the collision's offset.
            // The offset is the only transform applied, so p0 and p1 are read in the shape's own
            // space.
            btCollisionObject object;
            object.setCollisionShape(collision.shape.get());
            object.setWorldTransform(collision.offset);
            // Each collision gets a fresh result, so its fraction is independent of the others and
            // has to be compared with the nearest one below.
            ClosestRay result(from, to);
            btCollisionWorld::rayTestSingle(fromtransform, totransform, &object, collision.shape.get(),
                                            collision.offset, result);
            // A tie keeps the earlier collision. With hits at 0.6, 0.4 and 0.4, the second
            // replaces the first and the third is passed over.
            if (!result.hasHit() || (hit && result.m_closestHitFraction >= nearest)) continue;
            hit = true;
            nearest = result.m_closestHitFraction;
            normal = result.m_hitNormalWorld.normalized();
            // A convex collision is one piece: its triangle is 0. A mesh
            // names the surface's own triangle, whatever was left out.
            triangle = collision.mesh ? std::max(collision.mesh->Original(result.triangle), 0) : 0;
        }
        if (!hit) return false;
        pick.position = p0 * (1.0f - nearest) + p1 * nearest;
        pick.normal = FromBullet(normal);
        pick.triangle = triangle;
        return true;
    }

    // Casts each convex collision of the moving shape against this one and keeps the smallest
    // fraction. Both shapes keep their orientation, since the start and end transforms carry a
    // position only.
    bool BulletShape::Sweep(Shape* moving, const Vec3& from, const Vec3& to, PickInfo& pick, bool closest)
    {
        // Bullet can cast only convex shapes, so a moving triangle mesh is refused; this shape may
        // be a mesh.
        if (kind == EmptyShape || !moving || moving->kind == EmptyShape || moving->kind == PolyMeshShape)
            return false;
        if (!Finite(from) || !Finite(to)) return false;
        auto* other = dynamic_cast<BulletShape*>(moving);
        if (!other) return false;
        btTransform start = btTransform::getIdentity(), end = btTransform::getIdentity();
        start.setOrigin(ToBullet(from));
        end.setOrigin(ToBullet(to));
        bool hit = false;
        btScalar nearest = 1;
        btVector3 normal(0, 0, 0);
        for (size_t n = 0; n < other->CountQueried(); ++n)
        {
            const BulletCollision& cast = other->collisions[n];
            // This test is what makes the cast to btConvexShape below valid.
            if (!cast.IsConvex()) continue;
            btScalar t = 1;
            btVector3 facing(0, 0, 0);
            // The offset puts the piece where it sits within the moving shape. Both ends shift
            // alike, so fractions of different pieces compare directly: a piece offset by 1 on a
            // path from 0 to 10 travels from 1 to 11, and a hit at 0.5 still means that the moving
            // shape's origin is at 5.
            if (!Cast(static_cast<const btConvexShape*>(cast.shape.get()), start * cast.offset, end * cast.offset,
                      !closest, t, facing))
                continue;
            if (!closest) return true;
            if (hit && t >= nearest) continue;
            hit = true;
            nearest = t;
            normal = facing;
        }
        if (!hit) return false;
        // Where the moving shape is when it first touches this one.
        pick.position = from * (1.0f - nearest) + to * nearest;
        pick.normal = FromBullet(normal);
        return true;
    }

    // Shared by sphere picks and sweeps. The fraction and normal are written only on a hit. With
    // first set, the result belongs to the first collision in the list that is hit, which need not
    // be the nearest.
    bool BulletShape::Cast(const btConvexShape* cast, const btTransform& from, const btTransform& to, bool first,
                           btScalar& fraction, btVector3& normal)
    {
        bool hit = false;
        for (size_t n = 0; n < CountQueried(); ++n)
        {
            const BulletCollision& collision = collisions[n];
            if (!collision.shape) continue;
            btCollisionObject object;
            object.setCollisionShape(collision.shape.get());
            object.setWorldTransform(collision.offset);
            btCollisionWorld::ClosestConvexResultCallback result(from.getOrigin(), to.getOrigin());
            btCollisionWorld::objectQuerySingle(cast, from, to, &object, collision.shape.get(), collision.offset,
                                                result, 0);
            // The caller's fraction is compared only once there is a hit, so its initial value
            // does not matter.
            if (!result.hasHit() || (hit && result.m_closestHitFraction >= fraction)) continue;
            hit = true;
            fraction = result.m_closestHitFraction;
            normal = result.m_hitNormalWorld.normalized();
            if (first) break;
        }
        return hit;
    }

    // Returns null when the shape's driver is not the Bullet one, which Pick treats as a miss.
    // Pick uses the sphere for one cast and does not delete it.
    btConvexShape* BulletShape::CastSphere(const Vec3& radius)
    {
        auto* bullet = dynamic_cast<BulletPhysicsDriver*>(driver);
        return bullet ? bullet->GetCastSphere(radius) : nullptr;
    }

    // Returns a newly created surface, or null when the shape is not a mesh, has no mesh data or
    // has no triangle whose bounds meet the box.
    Surface* BulletShape::GetTrianglesInAABB(const AABB& box)
    {
        if (kind != PolyMeshShape) return nullptr;
        Debug::Assert(GraphicsDriver::GetCurrent() != nullptr);
        auto mesh = std::find_if(collisions.begin(), collisions.end(), [](const BulletCollision& collision) {
            return collision.type == BulletCollision::Mesh && collision.mesh;
        });
        if (mesh == collisions.end()) return nullptr;
        const BulletMesh& data = *mesh->mesh;
        TrianglesInBox inside(ToBullet(box.min), ToBullet(box.max));
        data.shape->processAllTriangles(&inside, inside.low, inside.high);
        if (inside.found.empty()) return nullptr;
        // Sorting puts equal indices side by side, as unique needs, and makes the triangle order
        // independent of the order in which the tree is walked.
        std::sort(inside.found.begin(), inside.found.end());
        inside.found.erase(std::unique(inside.found.begin(), inside.found.end()), inside.found.end());
        Surface* result = Surface::Create();
        Debug::Assert(result != nullptr);
        const std::vector<float>& v = data.vertices;
        // All vertices are copied, used or not, so the mesh's indices stay valid in the new
        // surface without renumbering.
        for (size_t n = 0; n < v.size(); n += 3) result->AddVertex(Vec3(v[n], v[n + 1], v[n + 2]));
        for (int triangle : inside.found)
        {
            // These are the mesh's own triangle numbers, which is what its index list is ordered
            // by, so Original is not applied as it is in Pick. Triangle 4 reads entries 12, 13 and
            // 14.
            size_t i = static_cast<size_t>(triangle) * 3;
            result->AddTriangle(data.indices[i], data.indices[i + 1], data.indices[i + 2]);
        }
        return result;
    }

    // Reads the corners of the triangle a query reported, in the space of the shape with its
    // scaling applied. When it returns false, some corners may already have been written and must
    // not be used.
    bool TriangleCorners(const btCollisionShape* shape, const btCollisionWorld::LocalShapeInfo* info,
                         btVector3 (&corners)[3])
    {
        btVector3 scaling(1, 1, 1);
        // A scaled mesh is a wrapper: its scaling is kept for later and the mesh it wraps is read
        // instead.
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
        // From here the mesh data is locked, so failures clear the read flag instead of returning,
        // and the unlock at the end is reached on each path.
        arrays->getLockedReadOnlyVertexIndexBase(&vertexbase, vertexcount, vertextype, vertexstride, &indexbase,
                                                 indexstride, facecount, indextype, info->m_shapePart);
        bool read = vertexbase && indexbase && info->m_triangleIndex >= 0 && info->m_triangleIndex < facecount &&
                    (vertextype == PHY_FLOAT || vertextype == PHY_DOUBLE) &&
                    (indextype == PHY_INTEGER || indextype == PHY_SHORT || indextype == PHY_UCHAR);
        for (int c = 0; read && c < 3; ++c)
        {
            // Strides are in bytes: with a stride of 12, triangle 5 starts at byte 60.
            const unsigned char* triangle = indexbase + static_cast<size_t>(info->m_triangleIndex) * indexstride;
            // Short indices are read as unsigned, so vertex 40000 does not turn negative.
            const int index = indextype == PHY_INTEGER ? reinterpret_cast<const int*>(triangle)[c]
                              : indextype == PHY_SHORT ? reinterpret_cast<const unsigned short*>(triangle)[c]
                                                       : triangle[c];
            // An index outside the vertex array would make the read below run past its end.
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
            // The mesh's scaling and the wrapper's multiply per axis: 2 and 3 on x stretch that
            // coordinate by 6.
            corners[c] *= arrays->getScaling() * scaling;
        }
        arrays->unLockReadOnlyVertexBase(info->m_shapePart);
        return read;
    }
}
