#pragma once

#include "foundation/Object.h"
#include "foundation/math/AABB.h"
#include "foundation/math/Vec3.h"

#include <Recast.h>

#include <list>

class dtNavMesh;
class dtNavMeshQuery;
class dtCrowd;

namespace Quorvane
{
    class Agent;
    class Entity;
    class NavPath;
    class NavTile;
    class World;

    // The walkable polygons of one world: a cube of 1024 units around a
    // centre, cut into 32 by 32 tiles on x and z, each spanning the full
    // height. Tiles are voxelised on worker threads from the collision
    // shapes of navigation-enabled entities and merged into one tiled
    // Detour mesh on the main thread, at most one start and one merge per
    // Update. A Detour query answers path requests; a crowd moves agents.
    //
    // Everything here runs on the main thread. A build thread works on its
    // tile's own copies of the triangles and configuration and reads no
    // other engine data.
    class NavMesh : public Object
    {
    public:
        static constexpr int TilesPerSide = 32;
        static constexpr int TileCells = 128;
        static constexpr int MaxAgents = 64;
        // Detour's 32-bit references: 10 bits for the 1024 tiles leave 10
        // for the polygons of one tile.
        static constexpr int MaxTilePolygons = 1024;

        // The size arguments are ignored: the box is always 1024 on each
        // axis around the centre. A failure to make the Detour objects is a
        // runtime error.
        static NavMesh* Create(World* world, float sizex, float sizey, float sizez, float centrex, float centrey,
                               float centrez, float agentradius, float agentheight, float maxclimb);

        // Waits for every running build before its tile is deleted; paths
        // and agents still alive are detached (they keep their points and
        // positions and take part in nothing).
        ~NavMesh() noexcept(false) override;

        // Starts the build of the first dirty tile without a thread, then
        // merges the earliest finished build. False in every case.
        virtual bool Update();
        // Advances the crowd and copies every agent's new position back.
        virtual void UpdateAgents(float seconds);
        // Queues every tile under the box grown by twice the agent radius on
        // x and z (never on y).
        virtual void Invalidate(const AABB& box);
        virtual bool GetValid();
        // The corners of the shortest walkable path, lifted one unit; null
        // when no complete path exists. The caller owns the path.
        virtual NavPath* FindPath(const Vec3& start, const Vec3& end);

        // The world's region query callback while a tile is prepared.
        static void GatherGeometryCallback(Entity* entity, void* tile);
        // Entry of a build thread.
        static int BuildTileThread(void* tile);

        // Null outside the grid.
        NavTile* GetTile(int x, int z);
        // True while any tile waits for its build (dirty) or is being built
        // (a started build leaves the dirty list and stays in the building
        // list until it is merged).
        bool HasPendingBuilds();

        std::list<Agent*> agents;
        float maxslope = 45.0f;
        float agentheight = 0.0f;
        float maxclimb = 0.0f;
        AABB aabb;
        float agentradius = 0.0f;
        rcContext* context = nullptr;
        rcConfig config = {};
        NavTile* tiles[TilesPerSide][TilesPerSide] = {};
        int tilesperside = TilesPerSide;
        int tilecells = TileCells;
        World* world = nullptr;
        dtNavMesh* navmesh = nullptr;
        dtNavMeshQuery* query = nullptr;
        float cellsize = 0.25f;
        std::list<NavPath*> paths;
        dtCrowd* crowd = nullptr;
        std::list<NavTile*> dirtytiles;
        std::list<NavTile*> buildingtiles;

        // The two halves of Update: starts the build of the first dirty
        // tile without a thread (an empty region is merged at once, without
        // one); merges the earliest-started build that has finished.
        // Each fires the navigation hooks when it merges a tile, and answers
        // false when a hook destroyed the mesh (with its world): nothing of
        // it is touched then.
        bool StartBuild();
        bool MergeBuild();
        // The hooks, then the merge; false when a hook destroyed the mesh.
        bool MergeTile(NavTile* tile);

    protected:
        // Engine-internal, like its tiles: kept out of the registry of live
        // objects.
        NavMesh() : Object(ValueTag{}) {}
    };
}
