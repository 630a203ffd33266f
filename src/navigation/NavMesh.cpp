/*
 * Keeps a fixed grid of navigation tiles in step with the world's collision geometry and owns the
 * Detour mesh, query and crowd that go with it. Invalidate queues tiles, StartBuild gathers the
 * geometry for one and starts its thread, and MergeBuild later picks up a finished tile. The dirty
 * and building lists carry tiles between these steps, and a tile can be in both when it is
 * invalidated during its own build. Hooks run just before a merge and may destroy the mesh, so a
 * false result must end all use of it.
 */
#include "navigation/NavMesh.h"

#include "foundation/Debug.h"
#include "foundation/System.h"
#include "foundation/Thread.h"
#include "navigation/Agent.h"
#include "navigation/NavPath.h"
#include "navigation/NavTile.h"
#include "physics/Shape.h"
#include "scene/Entity.h"
#include "scene/World.h"

#include <DetourCrowd.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>

#include <algorithm>
#include <cmath>

namespace Quorvane
{
    namespace
    {
        // The box grown by twice the agent radius on x and z only.
        AABB GrowForAgents(AABB box, float agentradius)
        {
            const float margin = 2.0f * agentradius;
            box.min.x -= margin;
            box.min.z -= margin;
            box.max.x += margin;
            box.max.z += margin;
            box.Update();
            return box;
        }
    }

    NavMesh* NavMesh::Create(World* world, float, float, float, float centrex, float centrey, float centrez,
                             float agentradius, float agentheight, float maxclimb)
    {
        NavMesh* mesh = new NavMesh();
        mesh->world = world;
        mesh->agentheight = agentheight;
        mesh->agentradius = agentradius;
        mesh->maxclimb = maxclimb;
        mesh->tilesperside = TilesPerSide;
        mesh->tilecells = TileCells;
        mesh->maxslope = 45.0f;
        mesh->cellsize = 0.25f;
        mesh->context = new rcContext(false);

        // 32 tiles of 128 cells at 0.25 units give 1024, so one tile covers 32 units.
        const float size = mesh->tilesperside * mesh->cellsize * mesh->tilecells;
        const Vec3 centre(centrex, centrey, centrez);
        mesh->aabb.min = centre - Vec3(size * 0.5f);
        mesh->aabb.max = centre + Vec3(size * 0.5f);
        mesh->aabb.Update();

        rcConfig& c = mesh->config;
        c = rcConfig{};
        c.cs = mesh->cellsize;
        c.ch = mesh->cellsize;
        c.walkableSlopeAngle = mesh->maxslope;
        // Rounding leans to the strict side: height and radius go up to whole cells, climb goes
        // down. A height of 1.8 gives 8 cells, a radius of 0.4 gives 2 and a climb of 0.6 gives 2.
        c.walkableHeight = static_cast<int>(std::ceil(agentheight / c.ch));
        c.walkableClimb = static_cast<int>(std::floor(maxclimb / c.ch));
        c.walkableRadius = static_cast<int>(std::ceil(agentradius / c.cs));
        c.maxEdgeLen = static_cast<int>(12.0f / c.cs);
        c.maxSimplificationError = 1.3f;
        c.minRegionArea = 8 * 8;
        c.mergeRegionArea = 20 * 20;
        c.maxVertsPerPoly = 6;
        c.tileSize = mesh->tilecells;
        // The padding lets a tile see geometry past its edge, so erosion by the agent radius
        // starts outside the tile and not at its seam. A radius of 2 cells gives a border of 3 and
        // a field of 134 by 134 cells.
        c.borderSize = c.walkableRadius + 1;
        c.width = c.tileSize + c.borderSize * 2;
        c.height = c.tileSize + c.borderSize * 2;
        const float sampledist = 6.0f;
        c.detailSampleDist = sampledist < 0.9f ? 0.0f : c.cs * sampledist;
        c.detailSampleMaxError = c.ch * 1.0f;

        // A float divisor keeps i / n from being an integer division, which would give 0 for every
        // column. Around a centre of 0, tile 16 runs from 0 to 32 on its axis.
        const float n = static_cast<float>(mesh->tilesperside);
        for (int i = 0; i < mesh->tilesperside; ++i)
        {
            for (int j = 0; j < mesh->tilesperside; ++j)
            {
                NavTile* tile = new NavTile();
                mesh->tiles[i][j] = tile;
                tile->navmesh = mesh;
                tile->gridx = i;
                tile->gridz = j;
                tile->agentradius = agentradius;
                tile->agentheight = agentheight;
                tile->maxclimb = maxclimb;
                tile->maxslope = mesh->maxslope;
                tile->aabb.min = Vec3(mesh->aabb.min.x + (i / n) * mesh->aabb.size.x, mesh->aabb.min.y,
                                      mesh->aabb.min.z + (j / n) * mesh->aabb.size.z);
                tile->aabb.max = Vec3(mesh->aabb.min.x + ((i + 1) / n) * mesh->aabb.size.x, mesh->aabb.max.y,
                                      mesh->aabb.min.z + ((j + 1) / n) * mesh->aabb.size.z);
                tile->aabb.Update();
            }
        }

        mesh->navmesh = dtAllocNavMesh();
        if (!mesh->navmesh)
        {
            delete mesh;
            Debug::Error("Could not allocate navmesh.");
        }
        dtNavMeshParams params = {};
        params.orig[0] = mesh->aabb.min.x;
        params.orig[1] = mesh->aabb.min.y;
        params.orig[2] = mesh->aabb.min.z;
        params.tileWidth = mesh->tilecells * mesh->cellsize;
        params.tileHeight = mesh->tilecells * mesh->cellsize;
        params.maxTiles = mesh->tilesperside * mesh->tilesperside;
        // Detour rounds this up to a power of two when it lays out its references: 640 needs ten
        // bits, as do the 1024 tiles, which leaves 12 of the 32 for the salt.
        params.maxPolys = 640;
        const dtStatus status = mesh->navmesh->init(&params);
        if (dtStatusFailed(status))
        {
            if (status & DT_OUT_OF_MEMORY) Print("Error: Out of memory.");
            if (status & DT_INVALID_PARAM) Print("Error: Invalid parameter.");
            delete mesh;
            Debug::Error("Could not init navmesh.");
        }

        mesh->query = dtAllocNavMeshQuery();
        if (!mesh->query || dtStatusFailed(mesh->query->init(mesh->navmesh, 2048)))
        {
            delete mesh;
            Debug::Error("Could not init Detour navmesh query");
        }

        mesh->crowd = dtAllocCrowd();
        if (!mesh->crowd || !mesh->crowd->init(MaxAgents, agentradius, mesh->navmesh))
        {
            delete mesh;
            Debug::Error("Could not init Detour crowd");
        }
        // Slot 0 is read before the loop overwrites it, so all four presets start from the crowd's
        // defaults. Agent asks for type 0 and so gets 5 divisions, 2 rings and a depth of 1.
        const dtObstacleAvoidanceParams base = *mesh->crowd->getObstacleAvoidanceParams(0);
        const unsigned char presets[4][3] = {{5, 2, 1}, {5, 2, 2}, {7, 2, 3}, {7, 3, 3}};
        for (int p = 0; p < 4; ++p)
        {
            dtObstacleAvoidanceParams preset = base;
            preset.velBias = 0.5f;
            preset.adaptiveDivs = presets[p][0];
            preset.adaptiveRings = presets[p][1];
            preset.adaptiveDepth = presets[p][2];
            mesh->crowd->setObstacleAvoidanceParams(p, &preset);
        }
        return mesh;
    }

    NavMesh::~NavMesh() noexcept(false)
    {
        // Each tile waits for its own running build first.
        for (auto& column : tiles)
        {
            for (NavTile*& tile : column)
            {
                delete tile;
                tile = nullptr;
            }
        }
        dirtytiles.clear();
        buildingtiles.clear();
        delete context;
        context = nullptr;
        // Agents and paths are not ours; those still alive keep their data
        // but no longer refer to the mesh.
        for (Agent* agent : agents)
        {
            // The null pointer keeps a later Agent destructor from erasing its link out of a list
            // that no longer holds it.
            agent->navmesh = nullptr;
            agent->index = -1;
        }
        agents.clear();
        for (NavPath* path : paths) path->navmesh = nullptr;
        paths.clear();
        dtFreeCrowd(crowd);
        crowd = nullptr;
        dtFreeNavMesh(navmesh);
        navmesh = nullptr;
        dtFreeNavMeshQuery(query);
        query = nullptr;
        world = nullptr;
    }

    NavTile* NavMesh::GetTile(int x, int z)
    {
        if (x < 0 || z < 0 || x >= tilesperside || z >= tilesperside) return nullptr;
        return tiles[x][z];
    }

    bool NavMesh::HasPendingBuilds() { return !dirtytiles.empty() || !buildingtiles.empty(); }

    bool NavMesh::GetValid() { return true; }

    void NavMesh::Invalidate(const AABB& box)
    {
        // StartBuild gathers geometry from a tile box grown by the same margin, so a change just
        // outside a tile can still alter its polygons.
        const AABB grown = GrowForAgents(box, agentradius);
        for (int i = 0; i < tilesperside; ++i)
        {
            for (int j = 0; j < tilesperside; ++j)
            {
                NavTile* tile = tiles[i][j];
                // A queued tile is already due for a rebuild. One that is being built has queued
                // at 0, so it can be queued again for the newer state.
                if (tile->queued) continue;
                if (tile->aabb.IntersectsAABB(grown, 0.0f)) tile->Invalidate();
            }
        }
    }

    bool NavMesh::Update()
    {
        // StartBuild can itself merge an empty tile and so run the hooks; after a false result the
        // mesh is gone and MergeBuild must not be called on it.
        if (StartBuild()) MergeBuild();
        return false;
    }

    bool NavMesh::MergeTile(NavTile* tile)
    {
        // The guard watches this mesh across the hooks. After a failed check neither the tile nor
        // a member may be read, since the tiles die with the mesh.
        CallGuard guard(this);
        if (!System::CallHooks(guard, Hook::NavMeshHook).Survived()) return false;
        tile->Merge();
        return true;
    }

    bool NavMesh::StartBuild()
    {
        for (auto it = dirtytiles.begin(); it != dirtytiles.end(); ++it)
        {
            NavTile* tile = *it;
            // A tile invalidated during its own build waits here until MergeBuild clears its
            // thread; meanwhile the tiles behind it get their turn.
            if (tile->thread) continue;
            const AABB box = GrowForAgents(tile->aabb, agentradius);
            tile->AllocBuildData();
            if (world) world->ForEachEntityInAABBDo(box, &NavMesh::GatherGeometryCallback, tile);
            // Leave the queue first: an invalidation from here on queues the
            // tile again and rebuilds it after this build.
            tile->queued = 0;
            tile->dirty = false;
            // This invalidates the iterator, so every path below has to return before the loop
            // would advance it.
            dirtytiles.erase(it);
            if (!tile->geometry.empty())
            {
                // The worker reads only the tile's own copies of the
                // triangles, taken here on the main thread.
                for (const NavGeom& item : tile->geometry) tile->Rasterize(item.surface, item.matrix);
                tile->thread = Thread::Create(&NavMesh::BuildTileThread, tile);
                if (tile->thread)
                {
                    buildingtiles.push_back(tile);
                }
                else
                {
                    // The previous polygons stay; the tile is rebuilt when
                    // something invalidates it again.
                    Print("Error: Could not start a navigation tile build thread.");
                    tile->FreeBuildData();
                }
            }
            else
            {
                tile->FreeBuildData();
                return MergeTile(tile);
            }
            return true;
        }
        return true;
    }

    bool NavMesh::MergeBuild()
    {
        for (auto it = buildingtiles.begin(); it != buildingtiles.end(); ++it)
        {
            NavTile* tile = *it;
            if (!tile->thread)
            {
                Debug::Error("Error: Navtile has no thread");
            }
            // A nonzero state counts as still running. The tile is passed over, so the main thread
            // does not wait and a tile started later can be merged first.
            if (tile->thread->GetState() != 0) continue;
            // The thread and the list entry go before MergeTile, because its hooks may destroy the
            // mesh. A queued rebuild of this tile can also start only once thread is null.
            tile->thread->Release();
            tile->thread = nullptr;
            buildingtiles.erase(it);
            return MergeTile(tile);
        }
        return true;
    }

    void NavMesh::GatherGeometryCallback(Entity* entity, void* extra)
    {
        NavTile* tile = static_cast<NavTile*>(extra);
        if (!entity->navigationmode || !entity->shape) return;
        Surface* surface = entity->shape->GetSurface();
        if (!surface) return;
        // Added even when the entity already lists this tile, because each build gathers its
        // geometry afresh.
        tile->geometry.emplace_back(surface, entity->GetMatrix(true));
        // Once per tile, however often the tile is rebuilt while the entity
        // stays put.
        if (std::find(entity->navtiles.begin(), entity->navtiles.end(), tile) == entity->navtiles.end())
            entity->navtiles.push_back(tile);
    }

    int NavMesh::BuildTileThread(void* tile)
    {
        static_cast<NavTile*>(tile)->Build();
        return 0;
    }
}
