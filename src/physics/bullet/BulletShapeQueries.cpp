// Picks, sweeps and triangle queries of a Bullet shape. Each query runs on
// the shape's first collision through a collision object made for the call;
// the shapes are never put into a stepped world.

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

            btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool normalInWorldSpace) override
            {
                // Bullet reports a hit only when it is closer than the best
                // one so far, so the last report is the closest.
                triangle = result.m_localShapeInfo ? result.m_localShapeInfo->m_triangleIndex : -1;
                return ClosestRayResultCallback::addSingleResult(result, normalInWorldSpace);
            }

            int triangle = -1;
        };

        // Collects the triangles whose bounds meet a box.
        struct TrianglesInBox : btTriangleCallback
        {
            TrianglesInBox(const btVector3& low, const btVector3& high) : low(low), high(high) {}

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

    bool BulletShape::Pick(const Vec3& p0, const Vec3& p1, PickInfo& pick, const Vec3& radius, bool closest)
    {
        // Bullet's bounding-volume trees convert coordinates to integers.
        if (!Finite(p0) || !Finite(p1) || !Finite(radius)) return false;
        if (radius.x != 0.0f || radius.y != 0.0f || radius.z != 0.0f)
        {
            btConvexShape* sphere = CastSphere(radius);
            if (!sphere) return false;
            btTransform from = btTransform::getIdentity(), to = btTransform::getIdentity();
            from.setOrigin(ToBullet(p0));
            to.setOrigin(ToBullet(p1));
            return Cast(sphere, from, to, pick, closest);
        }
        if (collisions.empty() || !collisions[0].shape) return false;
        const BulletCollision& collision = collisions[0];
        btVector3 from = ToBullet(p0), to = ToBullet(p1);
        btCollisionObject object;
        object.setCollisionShape(collision.shape.get());
        object.setWorldTransform(collision.offset);
        ClosestRay result(from, to);
        btTransform fromtransform = btTransform::getIdentity(), totransform = btTransform::getIdentity();
        fromtransform.setOrigin(from);
        totransform.setOrigin(to);
        btCollisionWorld::rayTestSingle(fromtransform, totransform, &object, collision.shape.get(),
                                        collision.offset, result);
        if (!result.hasHit()) return false;
        float t = result.m_closestHitFraction;
        pick.position = p0 * (1.0f - t) + p1 * t;
        pick.normal = FromBullet(result.m_hitNormalWorld.normalized());
        pick.triangle = result.triangle;
        return true;
    }

    bool BulletShape::Sweep(Shape* moving, const Vec3& from, const Vec3& to, PickInfo& pick, bool closest)
    {
        if (kind == EmptyShape || !moving || moving->kind == EmptyShape || moving->kind == PolyMeshShape)
            return false;
        if (!Finite(from) || !Finite(to)) return false;
        auto* other = dynamic_cast<BulletShape*>(moving);
        if (!other || other->collisions.empty() || !other->collisions[0].IsConvex()) return false;
        const BulletCollision& cast = other->collisions[0];
        btTransform start = btTransform::getIdentity(), end = btTransform::getIdentity();
        start.setOrigin(ToBullet(from));
        end.setOrigin(ToBullet(to));
        return Cast(static_cast<btConvexShape*>(cast.shape.get()), start * cast.offset, end * cast.offset, pick,
                    closest);
    }

    bool BulletShape::Cast(btConvexShape* cast, const btTransform& from, const btTransform& to, PickInfo& pick,
                           bool closest)
    {
        if (collisions.empty() || !collisions[0].shape) return false;
        const BulletCollision& collision = collisions[0];
        btCollisionObject object;
        object.setCollisionShape(collision.shape.get());
        object.setWorldTransform(collision.offset);
        btCollisionWorld::ClosestConvexResultCallback result(from.getOrigin(), to.getOrigin());
        btCollisionWorld::objectQuerySingle(cast, from, to, &object, collision.shape.get(), collision.offset,
                                            result, 0);
        if (!result.hasHit()) return false;
        if (!closest) return true;
        pick.position = FromBullet(result.m_hitPointWorld);
        pick.normal = FromBullet(result.m_hitNormalWorld.normalized());
        return true;
    }

    btConvexShape* BulletShape::CastSphere(const Vec3& radius)
    {
        auto* bullet = dynamic_cast<BulletPhysicsDriver*>(driver);
        return bullet ? bullet->GetCastSphere(radius) : nullptr;
    }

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
        std::sort(inside.found.begin(), inside.found.end());
        inside.found.erase(std::unique(inside.found.begin(), inside.found.end()), inside.found.end());
        Surface* result = Surface::Create();
        Debug::Assert(result != nullptr);
        const std::vector<float>& v = data.vertices;
        for (size_t n = 0; n < v.size(); n += 3) result->AddVertex(Vec3(v[n], v[n + 1], v[n + 2]));
        for (int triangle : inside.found)
        {
            size_t i = static_cast<size_t>(triangle) * 3;
            result->AddTriangle(data.indices[i], data.indices[i + 1], data.indices[i + 2]);
        }
        return result;
    }
}
