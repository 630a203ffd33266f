#pragma once

// Shared helpers of the navigation tests: a world with a headless graphics
// driver and a Bullet physics driver, floors and boxes made of collision
// shapes, and a loop that runs the mesh until every queued tile is merged.

#include "foundation/Hook.h"
#include "foundation/System.h"
#include "foundation/Thread.h"
#include "geometry/Surface.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "navigation/NavMesh.h"
#include "navigation/NavTile.h"
#include "physics/Shape.h"
#include "physics/bullet/BulletPhysicsDriver.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Quorvane::Testing
{
    // Triangles as world-space corner triples, in the engine's winding.
    using Triangles = std::vector<Vec3>;

    // A horizontal rectangle at height y, facing up.
    inline Triangles Quad(float x0, float z0, float x1, float z1, float y)
    {
        const Vec3 a(x0, y, z0), b(x1, y, z0), c(x1, y, z1), d(x0, y, z1);
        return {a, c, b, a, d, c};
    }

    // The six faces of a box.
    inline Triangles Box(float x0, float y0, float z0, float x1, float y1, float z1)
    {
        Triangles t = Quad(x0, z0, x1, z1, y1);
        const Vec3 p[8] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1},
                           {x0, y1, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}};
        const int sides[5][4] = {{0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}, {0, 3, 2, 1}};
        for (const auto& s : sides)
            for (int k : {s[0], s[1], s[2], s[0], s[2], s[3]}) t.push_back(p[k]);
        return t;
    }

    inline void Append(Triangles& to, const Triangles& from) { to.insert(to.end(), from.begin(), from.end()); }

    inline int merges = 0;
    inline void CountMerge() { ++merges; }

    class NavigationTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The debug drawing loads the navigation material from there.
            ASSERT_EQ(chdir(QUORVANE_ASSETS_DIR), 0);
            graphics = new HeadlessGraphicsDriver;
            physics = BulletPhysicsDriver::Create();
            PhysicsDriver::SetCurrent(physics);
            world = World::Create();
            mesh = world->navmesh;
            merges = 0;
            System::AddHook(Hook::NavMeshHook, &CountMerge);
        }

        void TearDown() override
        {
            delete world;
            for (Shape* shape : shapes) shape->Release();
            System::RemoveHook(Hook::NavMeshHook, &CountMerge);
        }

        // A navigation-enabled entity whose collision shape holds the
        // triangles (placed at the origin, so local space is world space).
        Entity* AddGeometry(const Triangles& triangles, bool navigation = true)
        {
            Surface* surface = Surface::Create();
            Vec3 lo(1e9f), hi(-1e9f);
            for (size_t v = 0; v < triangles.size(); ++v)
            {
                surface->AddVertex(triangles[v]);
                lo = Vec3(std::min(lo.x, triangles[v].x), std::min(lo.y, triangles[v].y), std::min(lo.z, triangles[v].z));
                hi = Vec3(std::max(hi.x, triangles[v].x), std::max(hi.y, triangles[v].y), std::max(hi.z, triangles[v].z));
            }
            for (int t = 0; t + 2 < static_cast<int>(triangles.size()); t += 3) surface->AddTriangle(t, t + 1, t + 2);
            Shape* shape = Shape::PolyMesh(surface);
            surface->Release();
            shape->BuildSurfaces();
            shapes.push_back(shape);
            Pivot* entity = Pivot::Create();
            entity->SetShape(shape);
            // Until entities keep shapes of their own the test hands it over
            // without a reference (the fixture releases it).
            if (!entity->shape) entity->shape = shape;
            entity->localaabb = AABB(lo, hi);
            entity->UpdateAABB(Entity::GlobalAABB);
            // The exact box, not the cube around its bounding sphere: the
            // tests count the tiles it queues.
            entity->aabb = AABB(lo, hi);
            entity->SetNavigationMode(navigation);
            // Placed in the octree now: placing it later would report it as
            // moved once more.
            world->UpdateOctree();
            return entity;
        }

        // Queues the tiles under the moved entities, as the world's update
        // does, without running the mesh.
        void QueueMoved()
        {
            world->movedlist.ForEach([this](Entity* entity) {
                entity->movedqueued = false;
                world->movedlist.Remove(entity);
                world->InvalidateNavigation(entity);
            });
        }

        // Queues the tiles under the moved entities and runs the mesh until
        // nothing is queued or building (bounded).
        void BuildAll()
        {
            world->UpdateNavigation();
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while ((!mesh->dirtytiles.empty() || !mesh->buildingtiles.empty()) &&
                   std::chrono::steady_clock::now() < limit)
            {
                mesh->Update();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            ASSERT_TRUE(mesh->dirtytiles.empty() && mesh->buildingtiles.empty());
        }

        // Blocks until every started build has ended (without merging).
        void WaitForBuilds()
        {
            for (NavTile* tile : mesh->buildingtiles)
                if (tile->thread) tile->thread->Wait();
        }

        HeadlessGraphicsDriver* graphics = nullptr;
        BulletPhysicsDriver* physics = nullptr;
        World* world = nullptr;
        NavMesh* mesh = nullptr;
        std::vector<Shape*> shapes;
    };
}
