#pragma once

#include "foundation/Object.h"
#include "foundation/math/AABB.h"
#include "foundation/math/Mat4.h"

#include <Recast.h>

#include <list>
#include <string>
#include <vector>

namespace Quorvane
{
    class NavMesh;
    class NavMeshDebugger;
    class Surface;
    class Thread;

    // One geometry item of a tile: the debug triangle surface of an entity's
    // collision shape (one reference held while the item is in a tile's
    // list; copies of the item take none) and the entity's global matrix
    // when it was gathered.
    class NavGeom
    {
    public:
        NavGeom(Surface* surface, const Mat4& matrix);
        virtual ~NavGeom() = default;

        Surface* surface = nullptr;
        Mat4 matrix;
    };

    // One cell of a navigation mesh's grid. A build is prepared on the main
    // thread (fresh heightfield, gathered geometry and a copy of its world
    // triangles), runs Recast on a worker thread and is merged into the
    // Detour mesh on the main thread.
    class NavTile : public Object
    {
    public:
        NavTile();
        // Waits for a running build before anything is freed.
        ~NavTile() noexcept(false) override;

        // Queues the tile in its mesh's dirty list once.
        virtual void Invalidate();
        // Main thread, once the build has ended: fires the navigation hooks,
        // gives back the geometry, then replaces the tile's Detour polygons
        // by the new ones. A build that ended in an error prints it and
        // keeps the previous polygons. True when new polygons were added.
        virtual bool AddToNavMesh();
        // AddToNavMesh after the hooks: what the mesh runs once the hooks
        // left it alive.
        bool Merge();
        virtual void FreeBuildData();
        // Frees the Recast stages between the heightfield and the detail
        // mesh (what the Detour data is made from).
        void FreeRecastData();
        // A new tile with the same box, grid position and mesh.
        virtual NavTile* Copy();
        // Main thread: frees the last build and makes a fresh configuration
        // and heightfield. False when the heightfield cannot be made.
        virtual bool AllocBuildData();
        // Main thread: copies the item's triangles near the tile into world
        // space, with their walkable area, for the worker.
        virtual void Rasterize(Surface* surface, Mat4 matrix);
        // Worker thread: voxelises the copied triangles and builds the
        // Detour tile data. False when nothing could be built.
        virtual bool Build();

        int gridx = 0;
        int gridz = 0;
        AABB aabb;
        rcHeightfield* heightfield = nullptr;
        rcConfig config = {};
        rcContext* context = nullptr;
        rcCompactHeightfield* compactheightfield = nullptr;
        rcContourSet* contourset = nullptr;
        rcPolyMesh* polymesh = nullptr;
        rcPolyMeshDetail* detailmesh = nullptr;
        NavMesh* navmesh = nullptr;
        NavMeshDebugger* debugger = nullptr;
        unsigned char* navdata = nullptr;
        int navdatasize = 0;
        Thread* thread = nullptr;
        int queued = 0;
        unsigned int tileref = 0;
        std::list<NavGeom> geometry;
        bool dirty = false;
        // The data of the polygons in the Detour mesh, owned by the tile
        // (the Detour mesh is handed it without taking ownership).
        unsigned char* tiledata = nullptr;
        // The world-space corners of the triangles to rasterise, nine floats
        // each in the order handed to Recast, and their areas; copied on the
        // main thread so the worker reads no live engine data.
        std::vector<float> triangles;
        std::vector<unsigned char> areas;
        // Set by the worker when the build failed in a way that must keep
        // the previous polygons; printed by the merge on the main thread.
        std::string builderror;
        // Copies of the mesh's fixed values that the worker needs.
        float agentradius = 0.0f;
        float agentheight = 0.0f;
        float maxclimb = 0.0f;
        float maxslope = 45.0f;
    };
}
