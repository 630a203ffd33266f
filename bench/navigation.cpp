// Navigation tile builds.
//
// BM_TileThroughEngine / BM_TileDirect: one 48x48-cell tile (12 x 12 units
// with a border of 3 cells) cut out of a rolling level of 20,000 triangles.
// The engine path is what a build costs a tile: fresh build data, the copy
// of the level's triangles into world space with their walkable areas (main
// thread), then the whole Recast pipeline and dtCreateNavMeshData (worker).
// The direct path makes the same Recast calls on the same world-space
// triangles, already in one array, with rcMarkWalkableTriangles for the
// areas. Compare the two "Time" columns; their ratio is the engine's
// overhead.
//
// BM_RebuildAfterMovedBox: a full 128-cell tile of the same level with a box
// standing on it; each iteration moves the box and runs the world's
// navigation update until the tile is merged again: gather, copy, a build on
// a worker thread and the merge into the Detour mesh.
//
// BM_NavigatingCharacterFrame: one physics frame (the crowd update, the
// controllers' steps and the placing of their entities) of the 64
// characters a crowd moves, on an 8 x 8 grid, each walking to and fro
// between its place and a point six units on; every second each of them is
// sent to the other end with GoToPoint.

#include "geometry/Surface.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "navigation/NavMesh.h"
#include "navigation/NavTile.h"
#include "physics/Shape.h"
#include "physics/bullet/BulletPhysicsDriver.h"
#include "physics/bullet/BulletSimulation.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include <DetourAlloc.h>
#include <DetourNavMeshBuilder.h>
#include <Recast.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <thread>
#include <vector>

using namespace Quorvane;

namespace
{
    constexpr int Quads = 100; // 2 x 100 x 100 = 20,000 triangles
    constexpr float Spacing = 0.6f;
    constexpr int SmallCells = 48;

    // Hills with faces too steep to walk here and there, so that a tile has
    // many regions and polygons.
    float Height(float x, float z) { return 1.5f * std::sin(x * 0.9f) * std::cos(z * 0.7f); }

    struct Level
    {
        HeadlessGraphicsDriver* graphics = nullptr;
        Surface* surface = nullptr;
        // The same vertices and triangles as plain arrays.
        std::vector<float> vertices;
        std::vector<int> indices;
    };

    // The level spans 0 to 60 on x and z, centred on the mesh tile (16, 16)
    // and its neighbours.
    Level& GetLevel()
    {
        static Level level = [] {
            Level l;
            l.graphics = new HeadlessGraphicsDriver;
            l.surface = Surface::Create();
            for (int j = 0; j <= Quads; ++j)
                for (int i = 0; i <= Quads; ++i)
                {
                    const float x = i * Spacing, z = j * Spacing;
                    l.surface->AddVertex(Vec3(x, Height(x, z), z));
                    l.vertices.insert(l.vertices.end(), {x, Height(x, z), z});
                }
            for (int j = 0; j < Quads; ++j)
                for (int i = 0; i < Quads; ++i)
                {
                    const int a = j * (Quads + 1) + i, b = a + 1, c = a + Quads + 2, d = a + Quads + 1;
                    // Facing up, which is the winding rcMarkWalkableTriangles
                    // expects too.
                    l.surface->AddTriangle(a, c, b);
                    l.surface->AddTriangle(a, d, c);
                    l.indices.insert(l.indices.end(), {a, c, b, a, d, c});
                }
            return l;
        }();
        return level;
    }

    rcConfig SmallConfig(NavMesh* mesh, const AABB& box)
    {
        rcConfig c = mesh->config;
        c.tileSize = SmallCells;
        c.width = c.height = SmallCells + 2 * c.borderSize;
        const float border = c.borderSize * c.cs;
        c.bmin[0] = box.min.x - border;
        c.bmin[1] = box.min.y;
        c.bmin[2] = box.min.z - border;
        c.bmax[0] = box.max.x + border;
        c.bmax[1] = box.max.y;
        c.bmax[2] = box.max.z + border;
        return c;
    }

    AABB SmallBox() { return AABB(Vec3(24.0f, -512.0f, 24.0f), Vec3(36.0f, 512.0f, 36.0f)); }

    void BM_TileThroughEngine(benchmark::State& state)
    {
        Level& level = GetLevel();
        NavMesh* mesh = NavMesh::Create(nullptr, 1024, 1024, 1024, 0, 0, 0, 0.5f, 1.8f, 0.5f);
        // A 48-cell tile in the engine's build path.
        mesh->config.tileSize = SmallCells;
        mesh->config.width = mesh->config.height = SmallCells + 2 * mesh->config.borderSize;
        NavTile* tile = mesh->GetTile(16, 16)->Copy();
        tile->aabb = SmallBox();
        for (auto _ : state)
        {
            tile->AllocBuildData();
            tile->Rasterize(level.surface, Mat4());
            tile->Build();
            benchmark::DoNotOptimize(tile->navdata);
            state.counters["polygons"] = tile->polymesh->npolys;
        }
        tile->FreeBuildData();
        delete tile;
        delete mesh;
    }
    BENCHMARK(BM_TileThroughEngine)->Unit(benchmark::kMillisecond);

    void BM_TileDirect(benchmark::State& state)
    {
        Level& level = GetLevel();
        NavMesh* mesh = NavMesh::Create(nullptr, 1024, 1024, 1024, 0, 0, 0, 0.5f, 1.8f, 0.5f);
        const AABB box = SmallBox();
        const rcConfig c = SmallConfig(mesh, box);
        rcContext context(false);
        const int nv = static_cast<int>(level.vertices.size() / 3);
        const int nt = static_cast<int>(level.indices.size() / 3);
        std::vector<unsigned char> areas(nt);
        for (auto _ : state)
        {
            rcHeightfield* hf = rcAllocHeightfield();
            rcCreateHeightfield(&context, *hf, c.width, c.height, c.bmin, c.bmax, c.cs, c.ch);
            std::fill(areas.begin(), areas.end(), 0);
            rcMarkWalkableTriangles(&context, c.walkableSlopeAngle, level.vertices.data(), nv, level.indices.data(),
                                    nt, areas.data());
            rcRasterizeTriangles(&context, level.vertices.data(), nv, level.indices.data(), areas.data(), nt, *hf, 1);
            rcFilterLowHangingWalkableObstacles(&context, c.walkableClimb, *hf);
            rcFilterLedgeSpans(&context, c.walkableHeight, c.walkableClimb, *hf);
            rcFilterWalkableLowHeightSpans(&context, c.walkableHeight, *hf);
            rcCompactHeightfield* chf = rcAllocCompactHeightfield();
            rcBuildCompactHeightfield(&context, c.walkableHeight, c.walkableClimb, *hf, *chf);
            rcErodeWalkableArea(&context, c.walkableRadius, *chf);
            rcBuildDistanceField(&context, *chf);
            rcBuildRegions(&context, *chf, c.borderSize, c.minRegionArea, c.mergeRegionArea);
            rcContourSet* cset = rcAllocContourSet();
            rcBuildContours(&context, *chf, c.maxSimplificationError, c.maxEdgeLen, *cset, RC_CONTOUR_TESS_WALL_EDGES);
            rcPolyMesh* pmesh = rcAllocPolyMesh();
            rcBuildPolyMesh(&context, *cset, c.maxVertsPerPoly, *pmesh);
            for (int i = 0; i < pmesh->npolys; ++i)
                if (pmesh->areas[i] == RC_WALKABLE_AREA) pmesh->flags[i] = 1;
            rcPolyMeshDetail* dmesh = rcAllocPolyMeshDetail();
            rcBuildPolyMeshDetail(&context, *pmesh, *chf, c.detailSampleDist, c.detailSampleMaxError, *dmesh);
            dtNavMeshCreateParams params = {};
            params.verts = pmesh->verts;
            params.vertCount = pmesh->nverts;
            params.polys = pmesh->polys;
            params.polyFlags = pmesh->flags;
            params.polyAreas = pmesh->areas;
            params.polyCount = pmesh->npolys;
            params.nvp = pmesh->nvp;
            params.detailMeshes = dmesh->meshes;
            params.detailVerts = dmesh->verts;
            params.detailVertsCount = dmesh->nverts;
            params.detailTris = dmesh->tris;
            params.detailTriCount = dmesh->ntris;
            params.tileX = 16;
            params.tileY = 16;
            params.bmin[0] = box.min.x;
            params.bmin[1] = box.min.y;
            params.bmin[2] = box.min.z;
            params.bmax[0] = box.max.x;
            params.bmax[1] = box.max.y;
            params.bmax[2] = box.max.z;
            params.walkableHeight = 1.8f;
            params.walkableRadius = 0.5f;
            params.walkableClimb = 0.5f;
            params.cs = c.cs;
            params.ch = c.ch;
            params.buildBvTree = true;
            unsigned char* data = nullptr;
            int size = 0;
            dtCreateNavMeshData(&params, &data, &size);
            state.counters["polygons"] = pmesh->npolys;
            benchmark::DoNotOptimize(data);
            dtFree(data);
            rcFreePolyMeshDetail(dmesh);
            rcFreePolyMesh(pmesh);
            rcFreeContourSet(cset);
            rcFreeCompactHeightfield(chf);
            rcFreeHeightField(hf);
        }
        delete mesh;
    }
    BENCHMARK(BM_TileDirect)->Unit(benchmark::kMillisecond);

    void BM_RebuildAfterMovedBox(benchmark::State& state)
    {
        Level& level = GetLevel();
        PhysicsDriver::SetCurrent(BulletPhysicsDriver::Create());
        World* world = World::Create();
        NavMesh* mesh = world->navmesh;
        Shape* ground = Shape::PolyMesh(level.surface);
        ground->BuildSurfaces();
        Pivot* floor = Pivot::Create();
        floor->shape = ground;
        floor->localaabb = AABB(Vec3(0.0f, -1.0f, 0.0f), Vec3(60.0f, 1.0f, 60.0f));
        floor->UpdateAABB(Entity::GlobalAABB);
        floor->SetNavigationMode(true);
        Shape* crate = Shape::Box(0, 0, 0, 0, 0, 0, 2.0f, 2.0f, 2.0f);
        crate->BuildSurfaces();
        Pivot* box = Pivot::Create();
        box->shape = crate;
        box->localaabb = AABB(Vec3(-1.0f), Vec3(1.0f));
        box->SetPosition(10.0f, 1.0f, 10.0f);
        box->SetNavigationMode(true);
        const auto settle = [&] {
            world->UpdateNavigation();
            while (!mesh->dirtytiles.empty() || !mesh->buildingtiles.empty())
            {
                mesh->Update();
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        };
        settle();
        int step = 0;
        for (auto _ : state)
        {
            // Stays inside tile (16, 16) away from its borders.
            box->SetPosition(10.0f + (step++ % 10), 1.0f, 10.0f);
            settle();
        }
        delete world;
        ground->Release();
        crate->Release();
    }
    BENCHMARK(BM_RebuildAfterMovedBox)->Unit(benchmark::kMillisecond);

    void BM_NavigatingCharacterFrame(benchmark::State& state)
    {
        constexpr int Side = 8, Count = Side * Side;
        constexpr int FramesPerLeg = 60;
        // The level's headless graphics driver gives the floor's shape its
        // triangles.
        GetLevel();
        PhysicsDriver::SetCurrent(BulletPhysicsDriver::Create());
        World* world = World::Create();
        auto* simulation = static_cast<BulletSimulation*>(world->simulation);
        Shape* slab = Shape::Box(0, 0, 0, 0, 0, 0, 40.0f, 1.0f, 40.0f);
        slab->BuildSurfaces();
        Pivot* floor = Pivot::Create();
        floor->SetShape(slab);
        floor->SetPosition(0.0f, -0.5f, 0.0f);
        floor->SetNavigationMode(true);
        NavMesh* mesh = world->navmesh;
        world->UpdateNavigation();
        while (!mesh->dirtytiles.empty() || !mesh->buildingtiles.empty())
        {
            mesh->Update();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        std::vector<Entity*> walkers;
        std::vector<Vec3> homes;
        for (int n = 0; n < Count; ++n)
        {
            Pivot* walker = Pivot::Create();
            homes.push_back(Vec3(-10.5f + 3.0f * (n % Side), 0.0f, -12.0f + 3.0f * (n / Side)));
            walker->SetPosition(homes.back());
            walker->SetMass(1.0f);
            walker->SetPhysicsMode(Entity::CharacterPhysics);
            walkers.push_back(walker);
        }
        int frame = 0;
        int refused = 0;
        for (auto _ : state)
        {
            if (frame % FramesPerLeg == 0)
            {
                const float along = (frame / FramesPerLeg) % 2 ? 0.0f : 6.0f;
                for (int n = 0; n < Count; ++n)
                    refused += !walkers[static_cast<size_t>(n)]->GoToPoint(homes[static_cast<size_t>(n)].x, 0.0f,
                                                                          homes[static_cast<size_t>(n)].z + along,
                                                                          3.0f, 8.0f);
            }
            simulation->BeginStep();
            simulation->Advance();
            simulation->EndStep();
            simulation->UpdateEntities(true);
            ++frame;
        }
        state.counters["refused"] = refused;
        world->Release();
        slab->Release();
    }
    BENCHMARK(BM_NavigatingCharacterFrame)->Unit(benchmark::kMicrosecond);
}
