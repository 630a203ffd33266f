#pragma once

// Seeded numbers and rays through a triangle model for the physics tests
// and benchmarks: how often a segment crosses the model, the first
// triangle it meets, and places inside an interior where a body can start.
// Bullet only: no engine, no test framework.

#include "physics/TestModels.h"

#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>
#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btTriangleIndexVertexArray.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace Quorvane::Testing
{
    // The same numbers on every machine: a xorshift generator.
    class SeededNumbers
    {
    public:
        explicit SeededNumbers(std::uint32_t seed) : state(seed ? seed : 1) {}
        float Between(float low, float high)
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return low + (high - low) * static_cast<float>(state & 0xFFFFFF) / float(0xFFFFFF);
        }
        // A uniform turn: a normalised quaternion of four normal numbers
        // (Box-Muller from the generator's uniform ones).
        btQuaternion Turn()
        {
            btScalar q[4];
            for (btScalar& component : q)
            {
                const float u = Between(1e-6f, 1), v = Between(0, 6.2831853f);
                component = std::sqrt(-2 * std::log(u)) * std::cos(v);
            }
            btQuaternion turn(q[0], q[1], q[2], q[3]);
            return turn.normalized();
        }

    private:
        std::uint32_t state;
    };

    // Counts how often segments cross the model's triangles (either side).
    class CrossingCounter
    {
    public:
        explicit CrossingCounter(const TestModel& model)
            : vertices(model.vertices), indices(model.indices),
              arrays(model.TriangleCount(), indices.data(), 3 * sizeof(int), model.VertexCount(), vertices.data(),
                     3 * sizeof(float)),
              shape(&arrays, true, true)
        {
            object.setCollisionShape(&shape);
        }

        // Distinct points where the segment meets a triangle: a point on an
        // edge or on repeated triangles counts once.
        int Crossings(const btVector3& from, const btVector3& to)
        {
            if ((to - from).length2() < 1e-12f) return 0;
            btCollisionWorld::AllHitsRayResultCallback hits(from, to);
            btCollisionWorld::rayTestSingle(btTransform::getIdentity() * btTransform(btQuaternion::getIdentity(), from),
                                            btTransform(btQuaternion::getIdentity(), to), &object, &shape,
                                            btTransform::getIdentity(), hits);
            std::vector<btScalar> at(hits.m_hitFractions.size());
            for (int n = 0; n < hits.m_hitFractions.size(); ++n) at[static_cast<size_t>(n)] = hits.m_hitFractions[n];
            std::sort(at.begin(), at.end());
            const btScalar apart = btScalar(1e-4) / std::max(btScalar(1e-4), (to - from).length());
            int count = 0;
            for (size_t n = 0; n < at.size(); ++n)
                if (n == 0 || at[n] - at[n - 1] > apart) ++count;
            return count;
        }

        // The first point where the segment meets a triangle, as a fraction
        // of the way, and the triangle's normal turned against the segment;
        // false where it meets none.
        bool First(const btVector3& from, const btVector3& to, btScalar& fraction, btVector3& normal)
        {
            if ((to - from).length2() < 1e-12f) return false;
            btCollisionWorld::ClosestRayResultCallback hit(from, to);
            btCollisionWorld::rayTestSingle(btTransform(btQuaternion::getIdentity(), from),
                                            btTransform(btQuaternion::getIdentity(), to), &object, &shape,
                                            btTransform::getIdentity(), hit);
            if (!hit.hasHit()) return false;
            fraction = hit.m_closestHitFraction;
            normal = hit.m_hitNormalWorld.dot(to - from) > 0 ? -hit.m_hitNormalWorld : hit.m_hitNormalWorld;
            return true;
        }

    private:
        std::vector<float> vertices;
        std::vector<int> indices;
        btTriangleIndexVertexArray arrays;
        btBvhTriangleMeshShape shape;
        btCollisionObject object;
    };

    // Places inside an interior (a room's model) that a body of unit size
    // can start from: within the model's bounds, clear of every triangle by
    // 0.9 in 26 directions, and inside the room rather than inside one of
    // its solids (a path straight up crosses the triangles an odd number of
    // times: the ceiling once, a pillar or an arch twice more).
    inline bool ClearInside(const TestModel& model, CrossingCounter& counter, const btVector3& at)
    {
        const btVector3 above(at.x(), model.high[1] + 1, at.z());
        if (counter.Crossings(at, above) % 2 == 0) return false;
        for (int x = -1; x <= 1; ++x)
            for (int y = -1; y <= 1; ++y)
                for (int z = -1; z <= 1; ++z)
                {
                    if (x == 0 && y == 0 && z == 0) continue;
                    const btVector3 way = btVector3(btScalar(x), btScalar(y), btScalar(z)).normalized();
                    if (counter.Crossings(at, at + way * btScalar(0.9)) > 0) return false;
                }
        return true;
    }
}
