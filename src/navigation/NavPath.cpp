/*
 * Turns two points into a walkable path through successive Detour queries: the nearest polygons,
 * the corridor between them and the corners of the straight path through it. A failure in any of
 * them returns null before a path is allocated. The finished path is listed in the mesh, which
 * clears the path's navmesh pointer if it is destroyed first.
 */
#include "navigation/NavPath.h"

#include "geometry/Surface.h"
#include "navigation/NavMesh.h"

#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>

namespace Quorvane
{
    NavPath::~NavPath()
    {
        if (surface) surface->Release();
        surface = nullptr;
        // link is valid only while the mesh lives, as the mesh's destructor empties the list.
        if (navmesh) navmesh->paths.erase(link);
        navmesh = nullptr;
    }

    NavPath* NavMesh::FindPath(const Vec3& start, const Vec3& end)
    {
        constexpr int MaxPolygons = 256;
        dtQueryFilter filter;
        filter.setIncludeFlags(1);
        const float extents[3] = {2.01f * agentradius, 2.01f * agentheight, 2.01f * agentradius};
        dtPolyRef startref = 0, endref = 0;
        if (dtStatusFailed(query->findNearestPoly(&start.x, extents, &filter, &startref, nullptr)) || !startref)
            return nullptr;
        if (dtStatusFailed(query->findNearestPoly(&end.x, extents, &filter, &endref, nullptr)) || !endref)
            return nullptr;
        dtPolyRef corridor[MaxPolygons];
        int count = 0;
        // Detour can report success for a corridor that ends at the closest polygon it reached.
        // Comparing the last polygon with the goal catches that, and also routes that need more
        // than 256 polygons.
        if (dtStatusFailed(query->findPath(startref, endref, &start.x, &end.x, &filter, corridor, &count,
                                           MaxPolygons)))
            return nullptr;
        // A partial corridor is no path.
        if (count == 0 || corridor[count - 1] != endref) return nullptr;
        float corners[MaxPolygons * 3];
        unsigned char flags[MaxPolygons];
        dtPolyRef polygons[MaxPolygons];
        int cornercount = 0;
        if (dtStatusFailed(query->findStraightPath(&start.x, &end.x, corridor, count, corners, flags, polygons,
                                                   &cornercount, MaxPolygons)) ||
            cornercount == 0)
            return nullptr;

        NavPath* path = new NavPath();
        paths.push_front(path);
        path->link = paths.begin();
        path->navmesh = this;
        // Without a graphics driver the path keeps its points only.
        path->surface = Surface::Create();
        if (path->surface) path->surface->primitivetype = Surface::Lines;
        for (int i = 0; i < cornercount; ++i)
        {
            const Vec3 p(corners[i * 3], corners[i * 3 + 1] + 1.0f, corners[i * 3 + 2]);
            path->points.push_back(p);
            if (!path->surface) continue;
            path->surface->AddVertex(p, Vec3(0.0f), Vec2(0.0f), Vec2(0.0f), Vec4(1.0f));
            // Each line takes two vertices, so inner corners go in twice: A, B, C becomes A, B, B,
            // C, two segments from three points.
            if (i > 0 && i < cornercount - 1) path->surface->AddVertex(p, Vec3(0.0f), Vec2(0.0f), Vec2(0.0f), Vec4(1.0f));
        }
        return path;
    }
}
