#include "navigation/NavTile.h"

#include "foundation/Debug.h"
#include "foundation/System.h"
#include "foundation/Thread.h"
#include "geometry/Surface.h"
#include "navigation/NavMesh.h"
#include "navigation/NavMeshDebugger.h"

#include <DetourAlloc.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <RecastDebugDraw.h>

#include <algorithm>
#include <cmath>

namespace Quorvane
{
    NavGeom::NavGeom(Surface* surface, const Mat4& matrix) : surface(surface), matrix(matrix)
    {
        if (surface) surface->AddRef();
    }

    // An engine-internal object: a world has 1024 tiles, which stay out of
    // the registry of live objects.
    NavTile::NavTile() : Object(ValueTag{})
    {
        debugger = new NavMeshDebugger();
        context = new rcContext(false);
    }

    NavTile::~NavTile() noexcept(false)
    {
        if (thread)
        {
            thread->Wait();
            thread->Release();
            thread = nullptr;
        }
        FreeBuildData();
        // The Detour mesh refers to the tile's data until the tile leaves it.
        if (tileref && navmesh && navmesh->navmesh) navmesh->navmesh->removeTile(tileref, nullptr, nullptr);
        tileref = 0;
        dtFree(tiledata);
        tiledata = nullptr;
        delete debugger;
        debugger = nullptr;
        delete context;
        context = nullptr;
    }

    void NavTile::Invalidate()
    {
        if (dirty) return;
        dirty = true;
        queued = 1;
        if (navmesh) navmesh->dirtytiles.push_back(this);
    }

    namespace
    {
        // Degrees. A face at exactly the maximum slope must not count as
        // walkable, whichever way single-precision rounding tips it.
        constexpr double SlopeTolerance = 1e-4;

        // Angle of the face normal from straight up, in degrees, worked out
        // in double precision from the corners.
        double Slope(const Vec3& a, const Vec3& b, const Vec3& c)
        {
            const double e1[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
            const double e2[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
            const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                 e1[0] * e2[1] - e1[1] * e2[0]};
            const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            if (length <= 0.0) return 180.0;
            return std::acos(std::clamp(n[1] / length, -1.0, 1.0)) * 180.0 / 3.14159265358979323846;
        }

        void ReleaseGeometry(std::list<NavGeom>& geometry)
        {
            for (NavGeom& item : geometry)
                if (item.surface) item.surface->Release();
            geometry.clear();
        }
    }

    void NavTile::FreeBuildData()
    {
        dtFree(navdata);
        navdata = nullptr;
        navdatasize = 0;
        rcFreeCompactHeightfield(compactheightfield);
        compactheightfield = nullptr;
        rcFreeHeightField(heightfield);
        heightfield = nullptr;
        rcFreeContourSet(contourset);
        contourset = nullptr;
        rcFreePolyMesh(polymesh);
        polymesh = nullptr;
        rcFreePolyMeshDetail(detailmesh);
        detailmesh = nullptr;
        ReleaseGeometry(geometry);
        triangles.clear();
        triangles.shrink_to_fit();
        areas.clear();
        areas.shrink_to_fit();
        builderror.clear();
    }

    NavTile* NavTile::Copy()
    {
        NavTile* tile = new NavTile();
        tile->aabb = aabb;
        tile->gridx = gridx;
        tile->gridz = gridz;
        tile->navmesh = navmesh;
        tile->agentradius = agentradius;
        tile->agentheight = agentheight;
        tile->maxclimb = maxclimb;
        tile->maxslope = maxslope;
        return tile;
    }

    bool NavTile::AllocBuildData()
    {
        FreeBuildData();
        if (navmesh) config = navmesh->config;
        const float border = config.borderSize * config.cs;
        config.bmin[0] = aabb.min.x - border;
        config.bmin[1] = aabb.min.y;
        config.bmin[2] = aabb.min.z - border;
        config.bmax[0] = aabb.max.x + border;
        config.bmax[1] = aabb.max.y;
        config.bmax[2] = aabb.max.z + border;
        heightfield = rcAllocHeightfield();
        if (!heightfield) return false;
        if (!rcCreateHeightfield(context, *heightfield, config.width, config.height, config.bmin, config.bmax,
                                 config.cs, config.ch))
        {
            rcFreeHeightField(heightfield);
            heightfield = nullptr;
            return false;
        }
        compactheightfield = rcAllocCompactHeightfield();
        contourset = rcAllocContourSet();
        polymesh = rcAllocPolyMesh();
        detailmesh = rcAllocPolyMeshDetail();
        return true;
    }

    void NavTile::Rasterize(Surface* surface, Mat4 matrix)
    {
        Debug::Assert(surface && surface->GetRefCount() > 0, "Assert failed.");
        const float margin = 2.0f * agentradius;
        const int count = surface->CountTriangles();
        triangles.reserve(triangles.size() + static_cast<size_t>(count) * 9);
        areas.reserve(areas.size() + static_cast<size_t>(count));
        for (int t = 0; t < count; ++t)
        {
            Vec3 v[3];
            for (int k = 0; k < 3; ++k) v[k] = matrix * surface->GetVertexPosition(surface->GetTriangleVertex(t, k));
            AABB box;
            box.min = Vec3(std::min({v[0].x, v[1].x, v[2].x}) - margin, std::min({v[0].y, v[1].y, v[2].y}),
                           std::min({v[0].z, v[1].z, v[2].z}) - margin);
            box.max = Vec3(std::max({v[0].x, v[1].x, v[2].x}) + margin, std::max({v[0].y, v[1].y, v[2].y}),
                           std::max({v[0].z, v[1].z, v[2].z}) + margin);
            box.Update();
            if (!box.IntersectsAABB(aabb, 0.0f)) continue;
            areas.push_back(Slope(v[0], v[1], v[2]) < maxslope - SlopeTolerance ? RC_WALKABLE_AREA : 0);
            // Recast wants the opposite winding of the surface.
            for (int k : {0, 2, 1})
            {
                triangles.push_back(v[k].x);
                triangles.push_back(v[k].y);
                triangles.push_back(v[k].z);
            }
        }
    }

    bool NavTile::Build()
    {
        if (!heightfield || !compactheightfield || !contourset || !polymesh || !detailmesh) return false;
        const size_t count = areas.size();
        for (size_t t = 0; t < count; ++t)
        {
            const float* v = &triangles[t * 9];
            rcRasterizeTriangle(context, v, v + 3, v + 6, areas[t], *heightfield, 1);
        }
        rcFilterLowHangingWalkableObstacles(context, config.walkableClimb, *heightfield);
        rcFilterLedgeSpans(context, config.walkableHeight, config.walkableClimb, *heightfield);
        rcFilterWalkableLowHeightSpans(context, config.walkableHeight, *heightfield);
        if (!rcBuildCompactHeightfield(context, config.walkableHeight, config.walkableClimb, *heightfield,
                                       *compactheightfield))
            return false;
        if (!rcErodeWalkableArea(context, config.walkableRadius, *compactheightfield)) return false;
        if (!rcBuildDistanceField(context, *compactheightfield)) return false;
        if (!rcBuildRegions(context, *compactheightfield, config.borderSize, config.minRegionArea,
                            config.mergeRegionArea))
            return false;
        if (!rcBuildContours(context, *compactheightfield, config.maxSimplificationError, config.maxEdgeLen,
                             *contourset, RC_CONTOUR_TESS_WALL_EDGES))
            return false;
        if (contourset->nconts == 0) return false;
        if (!rcBuildPolyMesh(context, *contourset, config.maxVertsPerPoly, *polymesh)) return false;
        // Polygon references keep 10 bits for the polygons of a tile.
        if (polymesh->npolys > NavMesh::MaxTilePolygons)
        {
            builderror = "Error: Navigation tile (" + std::to_string(gridx) + ", " + std::to_string(gridz) +
                         ") has " + std::to_string(polymesh->npolys) + " polygons, more than " +
                         std::to_string(NavMesh::MaxTilePolygons) + ".";
            return false;
        }
        for (int i = 0; i < polymesh->npolys; ++i)
            if (polymesh->areas[i] == RC_WALKABLE_AREA) polymesh->flags[i] = 1;
        if (!rcBuildPolyMeshDetail(context, *polymesh, *compactheightfield, config.detailSampleDist,
                                   config.detailSampleMaxError, *detailmesh))
            return false;

        dtNavMeshCreateParams params = {};
        params.verts = polymesh->verts;
        params.vertCount = polymesh->nverts;
        params.polys = polymesh->polys;
        params.polyFlags = polymesh->flags;
        params.polyAreas = polymesh->areas;
        params.polyCount = polymesh->npolys;
        params.nvp = polymesh->nvp;
        params.detailMeshes = detailmesh->meshes;
        params.detailVerts = detailmesh->verts;
        params.detailVertsCount = detailmesh->nverts;
        params.detailTris = detailmesh->tris;
        params.detailTriCount = detailmesh->ntris;
        params.tileX = gridx;
        params.tileY = gridz;
        params.tileLayer = 0;
        params.bmin[0] = aabb.min.x;
        params.bmin[1] = aabb.min.y;
        params.bmin[2] = aabb.min.z;
        params.bmax[0] = aabb.max.x;
        params.bmax[1] = aabb.max.y;
        params.bmax[2] = aabb.max.z;
        params.walkableHeight = agentheight;
        params.walkableRadius = agentradius;
        params.walkableClimb = maxclimb;
        params.cs = config.cs;
        params.ch = config.ch;
        params.buildBvTree = true;
        if (!dtCreateNavMeshData(&params, &navdata, &navdatasize))
        {
            navdata = nullptr;
            navdatasize = 0;
        }
        return true;
    }

    bool NavTile::AddToNavMesh()
    {
        System::CallHooks(Hook::NavMeshHook);
        ReleaseGeometry(geometry);
        triangles.clear();
        triangles.shrink_to_fit();
        areas.clear();
        areas.shrink_to_fit();
        dtNavMesh* detour = navmesh ? navmesh->navmesh : nullptr;

        // A failed build keeps the polygons the tile had.
        if (!builderror.empty())
        {
            Print(builderror);
            FreeBuildData();
            return false;
        }

        debugger->Clear();
        // The Detour mesh does not own the data: the old tile's data comes
        // back on removal and can be put back should the new data be
        // refused.
        unsigned char* olddata = nullptr;
        int olddatasize = 0;
        if (tileref && detour)
        {
            detour->removeTile(tileref, &olddata, &olddatasize);
            tileref = 0;
        }
        if (olddata != tiledata) dtFree(olddata);
        olddata = tiledata;
        tiledata = nullptr;
        if (!navdata || !detour)
        {
            dtFree(olddata);
            FreeBuildData();
            return false;
        }
        duDebugDrawPolyMesh(debugger, *polymesh);
        rcFreeHeightField(heightfield);
        heightfield = nullptr;
        rcFreeCompactHeightfield(compactheightfield);
        compactheightfield = nullptr;
        rcFreeContourSet(contourset);
        contourset = nullptr;
        rcFreePolyMesh(polymesh);
        polymesh = nullptr;
        rcFreePolyMeshDetail(detailmesh);
        detailmesh = nullptr;

        dtTileRef reference = 0;
        if (dtStatusFailed(detour->addTile(navdata, navdatasize, 0, 0, &reference)))
        {
            Print("Error: dtNavMesh::addTile failed");
            dtFree(navdata);
            navdata = nullptr;
            navdatasize = 0;
            debugger->Clear();
            if (olddata)
            {
                dtTileRef restored = 0;
                if (dtStatusSucceed(detour->addTile(olddata, olddatasize, 0, 0, &restored)))
                {
                    tileref = restored;
                    tiledata = olddata;
                }
                else
                {
                    dtFree(olddata);
                }
            }
            return false;
        }
        dtFree(olddata);
        tiledata = navdata;
        navdata = nullptr;
        navdatasize = 0;
        tileref = reference;
        return true;
    }
}
