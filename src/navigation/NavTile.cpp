/*
 * Turns the world triangles around one grid cell into Detour tile data and swaps that data into
 * the shared mesh. AllocBuildData has to come first, because it clears what the last build left;
 * Rasterize then appends triangles surface by surface, Build runs Recast over them, and Merge
 * installs the result. Build leaves its output in navdata, and Merge moves it to tiledata once
 * Detour has accepted it. That split lets the old polygons stay in use during a build and be put
 * back if the new ones are refused.
 */
#include "navigation/NavTile.h"

#include "foundation/Debug.h"
#include "foundation/System.h"
#include "foundation/Thread.h"
#include "foundation/Bank.h"
#include "geometry/IndiceArray.h"
#include "geometry/Surface.h"
#include "geometry/VertexArray.h"
#include "navigation/NavMesh.h"
#include "navigation/NavMeshDebugger.h"

#include <DetourAlloc.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <RecastDebugDraw.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace Quorvane
{
    NavGeom::NavGeom(Surface* surface, const Mat4& matrix) : surface(surface), matrix(matrix)
    {
        // The destructor does not give this reference back; ReleaseGeometry does, once for each
        // list item.
        if (surface) surface->AddRef();
    }

    // An engine-internal object: a world has 1024 tiles, which stay out of
    // the registry of live objects.
    NavTile::NavTile() : Object(ValueTag{})
    {
        debugger = new NavMeshDebugger();
        // False turns off Recast's logging and timers.
        context = new rcContext(false);
    }

    NavTile::~NavTile() noexcept(false)
    {
        // The worker writes to the Recast stages and navdata, so it must have ended before they
        // are freed.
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
        // The flag keeps a tile from entering the list twice. It is set even without a mesh, in
        // which case no list receives the tile.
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
        double Slope(const float* a, const float* b, const float* c)
        {
            // The cross product of two edges gives the normal, so the corner order decides which
            // way is up. Corners (0,0,0), (0,0,1), (1,0,0) give the normal (0,1,0) and 0 degrees;
            // swapping the last two gives 180.
            const double e1[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
            const double e2[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
            const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                 e1[0] * e2[1] - e1[1] * e2[0]};
            const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            // A triangle without area has no normal; 180 degrees keeps it from counting as
            // walkable.
            if (length <= 0.0) return 180.0;
            // Rounding can push the quotient just past 1, where acos would return NaN.
            return std::acos(std::clamp(n[1] / length, -1.0, 1.0)) * 180.0 / 3.14159265358979323846;
        }

        // References go back before the list is cleared, since destroying an item releases
        // nothing.
        void ReleaseGeometry(std::list<NavGeom>& geometry)
        {
            for (NavGeom& item : geometry)
                if (item.surface) item.surface->Release();
            geometry.clear();
        }
    }

    // Leaves tiledata, tileref and the debugger alone, so polygons already in the Detour mesh
    // survive a new build. The vectors are shrunk as well because clear alone keeps their memory.
    void NavTile::FreeBuildData()
    {
        dtFree(navdata);
        navdata = nullptr;
        navdatasize = 0;
        FreeRecastData();
        ReleaseGeometry(geometry);
        triangles.clear();
        triangles.shrink_to_fit();
        areas.clear();
        areas.shrink_to_fit();
        builderror.clear();
    }

    // The Recast free functions accept null, and each pointer is reset, so repeated calls do no
    // harm and Build can tell that the stages are gone.
    void NavTile::FreeRecastData()
    {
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
    }

    // Build results, tile reference and queue state are not taken over, so the copy starts with no
    // polygons in the Detour mesh.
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
        // Must precede the allocations below, which overwrite the stage pointers.
        FreeBuildData();
        if (navmesh) config = navmesh->config;
        // The border is counted in cells: 4 cells of size 0.25 widen the box by 1 unit on each
        // side in x and z. It lets geometry just outside the tile shape the result at its edges.
        // Height is not widened.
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
        // A null from these four is caught by the check at the start of Build.
        compactheightfield = rcAllocCompactHeightfield();
        contourset = rcAllocContourSet();
        polymesh = rcAllocPolyMesh();
        detailmesh = rcAllocPolyMeshDetail();
        return true;
    }

    // Appends to two arrays that stay in step, one area for every nine floats in triangles, so
    // several surfaces can be added one after another.
    void NavTile::Rasterize(Surface* surface, Mat4 matrix)
    {
        Debug::Assert(surface && surface->GetRefCount() > 0, "Assert failed.");
        const int vertexcount = surface->CountVertices();
        const int count = surface->CountTriangles();
        if (vertexcount <= 0 || count <= 0) return;

        // Every vertex into world space once, straight from the position
        // array when it holds plain floats.
        std::vector<float> world(static_cast<size_t>(vertexcount) * 3);
        VertexArray* positions = surface->positions;
        // A position is three 4-byte floats, so 100 vertices need at least 1200 bytes. Any other
        // layout is read through GetVertexPosition.
        const bool raw = positions && positions->data && positions->datatype == VertexArray::Float &&
                         positions->components == 3 && positions->data->GetSize() >= vertexcount * 12;
        // Three rows of four, each holding one coordinate of the three axes and the translation.
        // With identity axes and translation (10,0,0), the point (1,2,3) becomes (11,2,3).
        const float m[12] = {matrix.i.x, matrix.j.x, matrix.k.x, matrix.t.x, matrix.i.y, matrix.j.y,
                             matrix.k.y, matrix.t.y, matrix.i.z, matrix.j.z, matrix.k.z, matrix.t.z};
        const float* source = raw ? reinterpret_cast<const float*>(positions->data->GetData()) : nullptr;
        for (int v = 0; v < vertexcount; ++v)
        {
            float p[3];
            if (source)
            {
                p[0] = source[v * 3];
                p[1] = source[v * 3 + 1];
                p[2] = source[v * 3 + 2];
            }
            else
            {
                const Vec3 q = surface->GetVertexPosition(v);
                p[0] = q.x;
                p[1] = q.y;
                p[2] = q.z;
            }
            float* w = &world[v * 3];
            for (int r = 0; r < 3; ++r) w[r] = m[r * 4] * p[0] + m[r * 4 + 1] * p[1] + m[r * 4 + 2] * p[2] + m[r * 4 + 3];
        }

        IndiceArray* indices = surface->indices;
        const int width = surface->bytesperindice;
        // The direct read needs the whole index array present: 10 triangles with 2-byte indices
        // take 60 bytes.
        const bool rawindices = indices && indices->data && (width == 2 || width == 4) &&
                                indices->data->GetSize() >= count * 3 * width;
        const unsigned char* indexbytes = rawindices ? indices->data->GetData() : nullptr;
        // Geometry beside the tile can still narrow the walkable area inside it. With a radius of
        // 0.4, a tile from 0 to 32 takes triangles from -0.8 to 32.8.
        const float margin = 2.0f * agentradius;
        const float x0 = aabb.min.x - margin, x1 = aabb.max.x + margin;
        const float y0 = aabb.min.y, y1 = aabb.max.y;
        const float z0 = aabb.min.z - margin, z1 = aabb.max.z + margin;
        for (int t = 0; t < count; ++t)
        {
            int corner[3];
            for (int k = 0; k < 3; ++k)
            {
                if (rawindices)
                {
                    // The index is copied out with memcpy, which does not need the bytes to be
                    // aligned.
                    const unsigned char* at = indexbytes + (t * 3 + k) * width;
                    if (width == 2)
                    {
                        std::uint16_t i16;
                        std::memcpy(&i16, at, 2);
                        corner[k] = i16;
                    }
                    else
                    {
                        std::int32_t i32;
                        std::memcpy(&i32, at, 4);
                        corner[k] = i32;
                    }
                }
                else
                {
                    corner[k] = surface->GetTriangleVertex(t, k);
                }
            }
            // A corner outside the vertices makes no triangle.
            if (corner[0] < 0 || corner[1] < 0 || corner[2] < 0 || corner[0] >= vertexcount ||
                corner[1] >= vertexcount || corner[2] >= vertexcount)
                continue;
            const float* a = &world[corner[0] * 3];
            const float* b = &world[corner[1] * 3];
            const float* c = &world[corner[2] * 3];
            // The triangle's box grown by twice the agent radius on x and z
            // against the tile's box: the same test with the margin moved
            // onto the tile.
            if (std::max({a[0], b[0], c[0]}) < x0 || std::min({a[0], b[0], c[0]}) > x1) continue;
            if (std::max({a[2], b[2], c[2]}) < z0 || std::min({a[2], b[2], c[2]}) > z1) continue;
            // Height gets no margin. All three tests compare strictly, so a triangle whose box
            // only touches a limit is kept.
            if (std::max({a[1], b[1], c[1]}) < y0 || std::min({a[1], b[1], c[1]}) > y1) continue;
            // A triangle that is too steep is still added, with area 0, because it has to block
            // the space it fills. With a maximum of 45, a slope of 44.9 is walkable and 45 is not.
            areas.push_back(Slope(a, b, c) < maxslope - SlopeTolerance ? RC_WALKABLE_AREA : 0);
            // Recast wants the opposite winding of the surface.
            triangles.insert(triangles.end(), {a[0], a[1], a[2], c[0], c[1], c[2], b[0], b[1], b[2]});
        }
    }

    // Each stage reads the one before it, so the order is fixed. A false return without builderror
    // leaves navdata null, and Merge then removes the tile's old polygons.
    bool NavTile::Build()
    {
        if (!heightfield || !compactheightfield || !contourset || !polymesh || !detailmesh) return false;
        const size_t count = areas.size();
        for (size_t t = 0; t < count; ++t)
        {
            const float* v = &triangles[t * 9];
            // The last argument lets the walkable area win when merged spans have tops at most one
            // voxel apart.
            rcRasterizeTriangle(context, v, v + 3, v + 6, areas[t], *heightfield, 1);
        }
        // This filter can make low obstacles walkable, so it runs before the two that take
        // walkable spans away.
        rcFilterLowHangingWalkableObstacles(context, config.walkableClimb, *heightfield);
        rcFilterLedgeSpans(context, config.walkableHeight, config.walkableClimb, *heightfield);
        rcFilterWalkableLowHeightSpans(context, config.walkableHeight, *heightfield);
        if (!rcBuildCompactHeightfield(context, config.walkableHeight, config.walkableClimb, *heightfield,
                                       *compactheightfield))
            return false;
        // Pulls the walkable area back from walls by the agent's radius in cells, so that a path
        // along a polygon edge leaves room for the agent.
        if (!rcErodeWalkableArea(context, config.walkableRadius, *compactheightfield)) return false;
        // The region builder works from these distances, which must be taken after the erosion.
        if (!rcBuildDistanceField(context, *compactheightfield)) return false;
        if (!rcBuildRegions(context, *compactheightfield, config.borderSize, config.minRegionArea,
                            config.mergeRegionArea))
            return false;
        if (!rcBuildContours(context, *compactheightfield, config.maxSimplificationError, config.maxEdgeLen,
                             *contourset, RC_CONTOUR_TESS_WALL_EDGES))
            return false;
        // No contours means nothing to walk on. This is not recorded as an error, so the merge
        // empties the tile.
        if (contourset->nconts == 0) return false;
        if (!rcBuildPolyMesh(context, *contourset, config.maxVertsPerPoly, *polymesh)) return false;
        // Polygon references keep 10 bits for the polygons of a tile.
        if (polymesh->npolys > NavMesh::MaxTilePolygons)
        {
            // Setting builderror is what makes Merge keep the previous polygons for this failure.
            builderror = "Error: Navigation tile (" + std::to_string(gridx) + ", " + std::to_string(gridz) +
                         ") has " + std::to_string(polymesh->npolys) + " polygons, more than " +
                         std::to_string(NavMesh::MaxTilePolygons) + ".";
            return false;
        }
        // Recast leaves the polygon flags at zero, and Detour's default query filter passes only
        // polygons with a flag it includes.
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
        // Detour's second tile axis runs along z, so tileY takes gridz.
        params.tileX = gridx;
        params.tileY = gridz;
        params.tileLayer = 0;
        // The box without the border: Recast takes the border off the contour vertices, so polygon
        // vertices count from the tile's own corner.
        params.bmin[0] = aabb.min.x;
        params.bmin[1] = aabb.min.y;
        params.bmin[2] = aabb.min.z;
        params.bmax[0] = aabb.max.x;
        params.bmax[1] = aabb.max.y;
        params.bmax[2] = aabb.max.z;
        // These three are in world units, unlike the voxel counts of the same names in config.
        params.walkableHeight = agentheight;
        params.walkableRadius = agentradius;
        params.walkableClimb = maxclimb;
        params.cs = config.cs;
        params.ch = config.ch;
        params.buildBvTree = true;
        // On refusal navdata stays null, which Merge treats as a tile without polygons.
        if (!dtCreateNavMeshData(&params, &navdata, &navdatasize))
        {
            navdata = nullptr;
            navdatasize = 0;
        }
        return true;
    }

    bool NavTile::AddToNavMesh()
    {
        // A hook may destroy the mesh with its world, and this tile with it.
        CallGuard guard(this, navmesh);
        // When the guard reports a loss, the tile itself may be gone, so no member is touched
        // before returning.
        if (!System::CallHooks(guard, Hook::NavMeshHook).Survived()) return false;
        return Merge();
    }

    bool NavTile::Merge()
    {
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
            // Also clears builderror, so the message is printed once.
            FreeBuildData();
            return false;
        }

        // Comes after the error check, so a tile that keeps its polygons keeps their debug drawing
        // too.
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
        // Without a removal olddata is null, which dtFree accepts. From here on olddata stands for
        // the tile's previous data.
        if (olddata != tiledata) dtFree(olddata);
        olddata = tiledata;
        tiledata = nullptr;
        // Nothing to install: the old polygons have left the mesh by now, so their data can go as
        // well.
        if (!navdata || !detour)
        {
            dtFree(olddata);
            FreeBuildData();
            return false;
        }
        // Reads polymesh, so it must run before FreeRecastData. The Detour data in navdata is
        // complete without the Recast stages.
        duDebugDrawPolyMesh(debugger, *polymesh);
        FreeRecastData();

        dtTileRef reference = 0;
        // Flags of 0 leave ownership of navdata with the tile, so a refusal has to free it here.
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
                // Adding the old data again yields a new reference, so tileref must be set from
                // it. If this fails too, the tile ends with no polygons, a zero tileref and null
                // tiledata.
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
        // The old data was the fallback until the new tile was accepted.
        dtFree(olddata);
        tiledata = navdata;
        // Cleared so that the next FreeBuildData does not free data the Detour mesh is using.
        navdata = nullptr;
        navdatasize = 0;
        tileref = reference;
        return true;
    }
}
