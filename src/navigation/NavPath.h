#pragma once

#include "foundation/math/Vec3.h"

#include <list>
#include <vector>

namespace Quorvane
{
    class NavMesh;
    class Surface;

    // The corners of one path found on a navigation mesh, one unit above the
    // polygons, and a line surface of its segments (none when no graphics
    // driver was current). The points are copies: later changes to the mesh
    // do not touch them.
    class NavPath
    {
    public:
        // Deletes the surface and leaves the mesh's path list.
        virtual ~NavPath();

        // Null once the mesh has been destroyed.
        NavMesh* navmesh = nullptr;
        Surface* surface = nullptr;
        std::vector<Vec3> points;
        std::list<NavPath*>::iterator link;
    };
}
