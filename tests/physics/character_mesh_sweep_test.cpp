// The character's sweep of its cylinder against a triangle mesh passes by
// triangles it cannot reach, and must find exactly what the library's own
// sweep of the mesh finds: the same hits of the same triangles, in the same
// order, with the same fractions, points and normals. Sweeps of every kind
// (along the ground, down, up, slanting, long and short) over a fine bumpy
// ground with thin posts, scaled and turned as a body carries its mesh.

#include "physics/bullet/BulletCharacterMeshSweep.h"

#include <BulletCollision/CollisionShapes/btScaledBvhTriangleMeshShape.h>
#include <btBulletCollisionCommon.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace Quorvane;

namespace
{
    // A ground of 0.25 cells with bumps and steps, and posts of 0.05 by 0.05
    // standing on it every metre.
    struct Ground
    {
        Ground()
        {
            // With 40 cells of 0.25 centred on the origin, x and z run from -5 to 5 before the
            // body's scale is applied.
            const int cells = 40;
            const float size = 0.25f;
            // The 0.35 step begins only above x 2, and a column of vertices lies exactly at 2.0,
            // so the rise is spread over the cell from 2.0 to 2.25 as a steep slope, not a
            // vertical wall.
            auto height = [](float x, float z) {
                return 0.3f * std::sin(1.7f * x) * std::cos(1.3f * z) + (x > 2.0f ? 0.35f : 0.0f);
            };
            for (int j = 0; j <= cells; ++j)
                for (int i = 0; i <= cells; ++i)
                {
                    const float x = (i - cells / 2) * size, z = (j - cells / 2) * size;
                    Vertex(x, height(x, z), z);
                }
            for (int j = 0; j < cells; ++j)
                for (int i = 0; i < cells; ++i)
                {
                    // A row holds cells + 1 vertices, so the neighbour in the next row is 41
                    // further on: for i 3 and j 2 the corners are 85, 86, 127 and 126.
                    const int a = j * (cells + 1) + i;
                    Quad(a, a + 1, a + cells + 2, a + cells + 1);
                }
            // Posts land at -3.5, -1.5, 0.5, 2.5 and 4.5 on both axes, 25 in all.
            for (int px = -4; px <= 4; px += 2)
                for (int pz = -4; pz <= 4; pz += 2)
                {
                    // The foot is sunk 0.1 below the ground's height at the post's centre, which
                    // leaves 1.1 standing above it.
                    const float x = px + 0.5f, z = pz + 0.5f, low = height(x, z) - 0.1f, high = low + 1.2f;
                    // Taken before the corners are added, so that it is the index of the post's
                    // corner 0.
                    const int first = static_cast<int>(vertices.size() / 3);
                    // The bits of c choose the corner: 1 for +x, 2 for +z, 4 for the top. Corner 5
                    // is thus +x, -z, top.
                    for (int c = 0; c < 8; ++c)
                        Vertex(x + (c & 1 ? 0.025f : -0.025f), c & 4 ? high : low, z + (c & 2 ? 0.025f : -0.025f));
                    // Each side goes along its bottom edge and back along the top one. The sunken
                    // underside gets no face.
                    const int sides[4][4] = {{0, 1, 5, 4}, {1, 3, 7, 5}, {3, 2, 6, 7}, {2, 0, 4, 6}};
                    for (const auto& s : sides) Quad(first + s[0], first + s[1], first + s[2], first + s[3]);
                    Quad(first + 4, first + 5, first + 7, first + 6);
                }
            // Bullet keeps these pointers and does not copy the data, so both vectors must be
            // complete here and must not grow afterwards.
            arrays = std::make_unique<btTriangleIndexVertexArray>(
                static_cast<int>(indices.size() / 3), indices.data(), 3 * static_cast<int>(sizeof(int)),
                static_cast<int>(vertices.size() / 3), vertices.data(), 3 * static_cast<int>(sizeof(float)));
            mesh = std::make_unique<btBvhTriangleMeshShape>(arrays.get(), true);
            // The scale differs on each axis, so a post's 0.05 by 0.05 section becomes 0.065 by
            // 0.055.
            scaled = std::make_unique<btScaledBvhTriangleMeshShape>(mesh.get(), btVector3(1.3f, 0.9f, 1.1f));
            object.setCollisionShape(scaled.get());
            object.setWorldTransform(btTransform(btQuaternion(btVector3(0, 1, 0), 0.4f), btVector3(0.3f, -0.2f, 0.1f)));
        }

        void Vertex(float x, float y, float z) { vertices.insert(vertices.end(), {x, y, z}); }

        // The corners must go round the outline, since the two triangles share the diagonal from a
        // to c.
        void Quad(int a, int b, int c, int d) { indices.insert(indices.end(), {a, b, c, a, c, d}); }

        // Members are destroyed in reverse order, so this order lets each one go before the data
        // or shape it points to.
        std::vector<float> vertices;
        std::vector<int> indices;
        std::unique_ptr<btTriangleIndexVertexArray> arrays;
        std::unique_ptr<btBvhTriangleMeshShape> mesh;
        std::unique_ptr<btScaledBvhTriangleMeshShape> scaled;
        btCollisionObject object;
    };

    struct Hit
    {
        int triangle;
        btScalar fraction;
        btVector3 point;
        btVector3 normal;
    };

    // Every hit, or with nearest only nearer ones (the library then passes
    // by what cannot be nearer).
    struct Hits : btCollisionWorld::ConvexResultCallback
    {
        explicit Hits(bool nearest) : nearest(nearest) {}

        btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool) override
        {
            hits.push_back({result.m_localShapeInfo ? result.m_localShapeInfo->m_triangleIndex : -1,
                            result.m_hitFraction, result.m_hitPointLocal, result.m_hitNormalLocal});
            // Without nearest the fraction stays at its initial 1, so a farther hit found later is
            // still reported.
            if (nearest) m_closestHitFraction = result.m_hitFraction;
            return m_closestHitFraction;
        }

        bool nearest;
        std::vector<Hit> hits;
    };

    TEST(CharacterMeshSweepTest, FindsWhatTheLibrarysSweepFinds)
    {
        const Ground ground;
        const btCylinderShape cylinder(btVector3(0.4f, 0.9f, 0.4f));
        // The fixed seed repeats the sweeps from run to run, so the sweep number in a failure
        // message can be looked up again.
        unsigned seed = 12345;
        auto random = [&](float low, float high) {
            // Sixteen middle bits of the state are scaled so that 0 gives low and 65535 gives
            // high.
            seed = seed * 1103515245u + 12345u;
            return low + (high - low) * static_cast<float>((seed >> 8) & 0xffff) / 65535.0f;
        };
        int withhits = 0;
        for (int n = 0; n < 3000; ++n)
        {
            const btVector3 from(random(-4, 4), random(0.4f, 2.0f), random(-4, 4));
            btVector3 way;
            // Each kind gets 750 of the 3000 sweeps.
            switch (n % 4)
            {
            case 0: way = btVector3(random(-1, 1), 0, random(-1, 1)); break;
            case 1: way = btVector3(0, -random(0.01f, 1.5f), 0); break;
            case 2: way = btVector3(0, random(0.01f, 0.6f), 0); break;
            default: way = btVector3(random(-2, 2), random(-1.5f, 0.5f), random(-2, 2)); break;
            }
            const btTransform start(btMatrix3x3::getIdentity(), from);
            const btTransform end(btMatrix3x3::getIdentity(), from + way);
            for (bool nearest : {false, true})
            {
                Hits library(nearest), ours(nearest);
                btCollisionWorld::objectQuerySingle(&cylinder, start, end, const_cast<btCollisionObject*>(&ground.object),
                                                    ground.object.getCollisionShape(),
                                                    ground.object.getWorldTransform(), library, 0);
                // The pointer is to the callback's own field, which addSingleResult lowers as hits
                // come in, not to a copy of its starting value.
                ASSERT_TRUE(SweepCylinderAgainstMesh(&cylinder, start, end, &ground.object, ours,
                                                     nearest ? &ours.m_closestHitFraction : nullptr));
                // This has to stop the test on a mismatch, because the loop below indexes both
                // lists with one counter.
                ASSERT_EQ(ours.hits.size(), library.hits.size()) << "sweep " << n << (nearest ? ", nearest" : "");
                for (size_t h = 0; h < ours.hits.size(); ++h)
                {
                    EXPECT_EQ(ours.hits[h].triangle, library.hits[h].triangle) << "sweep " << n;
                    EXPECT_EQ(ours.hits[h].fraction, library.hits[h].fraction) << "sweep " << n;
                    EXPECT_EQ(ours.hits[h].point, library.hits[h].point) << "sweep " << n;
                    EXPECT_EQ(ours.hits[h].normal, library.hits[h].normal) << "sweep " << n;
                }
                // Counted only in the pass that keeps every hit, so a sweep adds at most one.
                if (!nearest && !library.hits.empty()) ++withhits;
            }
        }
        // Most sweeps meet something: the comparison is not of empty lists.
        EXPECT_GT(withhits, 1500);
    }

    TEST(CharacterMeshSweepTest, LeavesOtherShapesToTheLibrary)
    {
        const btCylinderShape cylinder(btVector3(0.4f, 0.9f, 0.4f));
        btBoxShape box(btVector3(1, 1, 1));
        btCollisionObject object;
        object.setCollisionShape(&box);
        Hits hits(false);
        // The cylinder's base starts at 2.1 and would meet the box's top at 1 after 1.1 of the 3
        // units, so an empty list cannot come from a sweep that simply missed.
        const btTransform start(btMatrix3x3::getIdentity(), btVector3(0, 3, 0));
        const btTransform end(btMatrix3x3::getIdentity(), btVector3(0, 0, 0));
        EXPECT_FALSE(SweepCylinderAgainstMesh(&cylinder, start, end, &object, hits, nullptr));
        // A declined sweep must leave the callback untouched, so that the caller can still hand it
        // to the library.
        EXPECT_TRUE(hits.hits.empty());
    }
}
