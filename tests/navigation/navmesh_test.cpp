// The navigation mesh: which tiles a box queues, how updates start and merge
// tile builds, what a build makes of floors, slopes and walls, and how the
// mesh survives failed merges and its own destruction mid-build.

#include "navigation/NavMeshDebugger.h"
#include "navigation/NavMeshTesting.h"

#include "support/CaptureOutput.h"

#include <DetourCrowd.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>

#include <cmath>
#include <tuple>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Grid coordinates of the queued tiles, in queue order.
    std::vector<std::pair<int, int>> Queued(NavMesh* mesh)
    {
        std::vector<std::pair<int, int>> out;
        for (NavTile* tile : mesh->dirtytiles) out.emplace_back(tile->gridx, tile->gridz);
        return out;
    }

    // True when the point lies on a walkable polygon of the mesh.
    bool Walkable(NavMesh* mesh, const Vec3& p)
    {
        dtQueryFilter filter;
        filter.setIncludeFlags(1);
        const float extents[3] = {0.1f, 2.0f, 0.1f};
        dtPolyRef ref = 0;
        float nearest[3];
        mesh->query->findNearestPoly(&p.x, extents, &filter, &ref, nearest);
        return ref != 0;
    }
}

TEST(NavMeshCreate, ConfigurationFollowsTheAgent)
{
    HeadlessGraphicsDriver graphics;
    NavMesh* mesh = NavMesh::Create(nullptr, 1.0f, 2.0f, 3.0f, 10.0f, 0.0f, -20.0f, 0.5f, 1.8f, 0.5f);
    // The sizes are ignored: always a 1024 cube around the centre.
    EXPECT_EQ(mesh->aabb.min, Vec3(-502.0f, -512.0f, -532.0f));
    EXPECT_EQ(mesh->aabb.max, Vec3(522.0f, 512.0f, 492.0f));
    const rcConfig& c = mesh->config;
    EXPECT_EQ(std::make_tuple(c.walkableHeight, c.walkableClimb, c.walkableRadius, c.maxEdgeLen, c.borderSize, c.width),
              std::make_tuple(8, 2, 2, 48, 3, 134));
    EXPECT_FLOAT_EQ(c.detailSampleDist, 1.5f);
    NavTile* tile = mesh->GetTile(31, 0);
    EXPECT_EQ(tile->aabb.min, Vec3(-502.0f + 31 * 32.0f, -512.0f, -532.0f));
    EXPECT_EQ(tile->aabb.max, Vec3(522.0f, 512.0f, -500.0f));
    EXPECT_EQ(mesh->GetTile(32, 0), nullptr);
    EXPECT_EQ(mesh->navmesh->getParams()->maxTiles, 1024);
    EXPECT_EQ(mesh->crowd->getAgentCount(), 64);
    EXPECT_EQ(mesh->crowd->getObstacleAvoidanceParams(3)->adaptiveRings, 3);
    EXPECT_FLOAT_EQ(mesh->crowd->getObstacleAvoidanceParams(2)->velBias, 0.5f);
    delete mesh;
}

TEST_F(NavigationTest, BoxQueuesTheTilesItTouchesGrownOnXAndZOnly)
{
    // Tile 16 spans 0 to 32 on x and z; twice the agent radius is 1.
    struct Case
    {
        AABB box;
        std::vector<std::pair<int, int>> tiles;
    };
    const Case cases[] = {
        {AABB(1.5f, 0.0f, 1.5f, 2.0f, 1.0f, 2.0f), {{16, 16}}},
        {AABB(0.9f, 0.0f, 1.5f, 2.0f, 1.0f, 2.0f), {{15, 16}, {16, 16}}},
        {AABB(1.5f, 0.0f, 0.9f, 2.0f, 1.0f, 2.0f), {{16, 15}, {16, 16}}},
        {AABB(1.5f, 0.0f, 1.5f, 31.5f, 1.0f, 31.5f), {{16, 16}, {16, 17}, {17, 16}, {17, 17}}},
        // Above the mesh by less than the growth: y is never grown.
        {AABB(1.5f, 512.5f, 1.5f, 2.0f, 513.0f, 2.0f), {}},
    };
    for (const Case& c : cases)
    {
        for (NavTile* tile : mesh->dirtytiles) tile->dirty = false, tile->queued = 0;
        mesh->dirtytiles.clear();
        mesh->Invalidate(c.box);
        EXPECT_EQ(Queued(mesh), c.tiles) << c.box.min.x << " " << c.box.min.z;
    }
    // Queuing again changes nothing: each tile is in the list once.
    mesh->Invalidate(cases[3].box);
    mesh->GetTile(16, 16)->Invalidate();
    EXPECT_EQ(Queued(mesh), cases[3].tiles);
}

TEST_F(NavigationTest, AWorldBoxRebuildsOnlyTheTilesItTouches)
{
    // A floor across tiles 16 and 17 of row 16 that the mesh has not heard of.
    AddGeometry(Quad(2.0f, 2.0f, 62.0f, 14.0f, 0.0f));
    world->movedlist.ForEach([this](Entity* entity) {
        entity->movedqueued = false;
        world->movedlist.Remove(entity);
    });
    world->InvalidateNavigation(AABB(4.0f, -1.0f, 4.0f, 10.0f, 1.0f, 10.0f));
    EXPECT_EQ(Queued(mesh), (std::vector<std::pair<int, int>>{{16, 16}}));
    BuildAll();
    EXPECT_EQ(merges, 1);
    EXPECT_TRUE(Walkable(mesh, Vec3(8.0f, 0.0f, 8.0f)));
    EXPECT_FALSE(Walkable(mesh, Vec3(50.0f, 0.0f, 8.0f)));

    world->InvalidateNavigation(AABB(40.0f, -1.0f, 4.0f, 60.0f, 1.0f, 10.0f));
    EXPECT_EQ(Queued(mesh), (std::vector<std::pair<int, int>>{{17, 16}}));
    BuildAll();
    EXPECT_EQ(merges, 2);
    EXPECT_TRUE(Walkable(mesh, Vec3(50.0f, 0.0f, 8.0f)));
}

TEST_F(NavigationTest, UpdatesStartOneBuildEachInQueueOrderAndMergeTheEarliestFinished)
{
    AddGeometry(Quad(-40.0f, 2.0f, 70.0f, 10.0f, 0.0f));
    QueueMoved();
    // The floor crosses tiles 14 to 18 on x in row 16.
    ASSERT_EQ(Queued(mesh), (std::vector<std::pair<int, int>>{{14, 16}, {15, 16}, {16, 16}, {17, 16}, {18, 16}}));
    NavTile* a = mesh->GetTile(14, 16);
    NavTile* b = mesh->GetTile(15, 16);
    NavTile* c = mesh->GetTile(16, 16);
    for (int n = 0; n < 3; ++n) mesh->StartBuild();
    EXPECT_EQ(mesh->buildingtiles, (std::list<NavTile*>{a, b, c}));
    EXPECT_TRUE(a->thread && b->thread && c->thread);
    EXPECT_EQ(Queued(mesh), (std::vector<std::pair<int, int>>{{17, 16}, {18, 16}}));
    EXPECT_FALSE(a->dirty || a->queued);

    WaitForBuilds();
    mesh->MergeBuild();
    EXPECT_EQ(merges, 1);
    EXPECT_NE(a->tileref, 0u);
    EXPECT_EQ(b->tileref, 0u);
    EXPECT_EQ(a->thread, nullptr);
    EXPECT_EQ(mesh->buildingtiles, (std::list<NavTile*>{b, c}));
    EXPECT_FALSE(mesh->Update());
    EXPECT_NE(b->tileref, 0u);
    BuildAll();
    EXPECT_EQ(merges, 5);
    EXPECT_TRUE(Walkable(mesh, Vec3(-20.0f, 0.0f, 5.0f)));
    EXPECT_TRUE(Walkable(mesh, Vec3(60.0f, 0.0f, 5.0f)));
    EXPECT_TRUE(world->GetNavigationReady());
}

TEST_F(NavigationTest, NavigationIsReadyOnlyOnceNoTileIsDirtyOrBuilding)
{
    EXPECT_TRUE(world->GetNavigationReady());
    AddGeometry(Quad(6.0f, 6.0f, 14.0f, 14.0f, 0.0f));
    QueueMoved();
    NavTile* tile = mesh->GetTile(16, 16);
    ASSERT_EQ(mesh->dirtytiles, (std::list<NavTile*>{tile}));
    EXPECT_FALSE(world->GetNavigationReady()) << "dirty";
    // A started build leaves the dirty list; the tile is not ready until its
    // result is merged, even once the worker has finished.
    mesh->StartBuild();
    ASSERT_TRUE(mesh->dirtytiles.empty());
    ASSERT_NE(tile->thread, nullptr);
    EXPECT_FALSE(world->GetNavigationReady()) << "building";
    WaitForBuilds();
    EXPECT_FALSE(world->GetNavigationReady()) << "built, not merged";
    mesh->MergeBuild();
    EXPECT_EQ(merges, 1);
    EXPECT_TRUE(world->GetNavigationReady());
}

TEST_F(NavigationTest, TileQueuedWhileBuildingIsRebuiltAfterTheMerge)
{
    // Small enough that the moved entity's box (the cube around its
    // bounding sphere) stays inside the tile.
    Entity* floor = AddGeometry(Quad(6.0f, 6.0f, 14.0f, 14.0f, 0.0f));
    QueueMoved();
    NavTile* tile = mesh->GetTile(16, 16);
    ASSERT_EQ(mesh->dirtytiles, (std::list<NavTile*>{tile}));
    mesh->StartBuild();
    Thread* first = tile->thread;
    ASSERT_NE(first, nullptr);
    // The floor moves while the build runs: queued again at once, but no
    // second build starts while the first has its thread.
    floor->SetPosition(6.0f, 0.0f, 0.0f);
    QueueMoved();
    EXPECT_EQ(mesh->dirtytiles, (std::list<NavTile*>{tile}));
    EXPECT_TRUE(tile->dirty);
    mesh->StartBuild();
    EXPECT_EQ(mesh->buildingtiles, (std::list<NavTile*>{tile}));
    WaitForBuilds();
    mesh->MergeBuild();
    EXPECT_EQ(merges, 1);
    EXPECT_TRUE(Walkable(mesh, Vec3(8.0f, 0.0f, 10.0f)));
    BuildAll();
    EXPECT_EQ(merges, 2);
    // The second build saw the floor at its new place.
    EXPECT_FALSE(Walkable(mesh, Vec3(8.0f, 0.0f, 10.0f)));
    EXPECT_TRUE(Walkable(mesh, Vec3(18.0f, 0.0f, 10.0f)));
}

TEST_F(NavigationTest, EmptyRegionIsClearedWithoutAThread)
{
    Entity* floor = AddGeometry(Quad(2.0f, 2.0f, 14.0f, 14.0f, 0.0f));
    BuildAll();
    NavTile* tile = mesh->GetTile(16, 16);
    ASSERT_NE(tile->tileref, 0u);
    EXPECT_FALSE(tile->debugger->surfaces.empty());
    EXPECT_EQ(floor->navtiles, std::vector<NavTile*>{tile});
    const int before = merges;
    delete floor;
    EXPECT_EQ(mesh->dirtytiles, (std::list<NavTile*>{tile}));
    mesh->StartBuild();
    EXPECT_EQ(tile->thread, nullptr);
    EXPECT_TRUE(mesh->buildingtiles.empty());
    EXPECT_EQ(merges, before + 1);
    EXPECT_EQ(tile->tileref, 0u);
    EXPECT_TRUE(tile->debugger->surfaces.empty());
    EXPECT_FALSE(Walkable(mesh, Vec3(8.0f, 0.0f, 8.0f)));
}

TEST_F(NavigationTest, GeometryComesOnlyFromNavigationEntitiesWithShapes)
{
    AddGeometry(Quad(2.0f, 2.0f, 14.0f, 14.0f, 0.0f), false);
    Entity* parent = AddGeometry(Quad(18.0f, 2.0f, 30.0f, 14.0f, 0.0f));
    Entity* child = AddGeometry(Quad(2.0f, 18.0f, 14.0f, 30.0f, 0.0f));
    child->SetParent(parent);
    mesh->Invalidate(AABB(1.0f, -1.0f, 1.0f, 31.0f, 1.0f, 31.0f));
    BuildAll();
    EXPECT_FALSE(Walkable(mesh, Vec3(8.0f, 0.0f, 8.0f)));
    EXPECT_TRUE(Walkable(mesh, Vec3(24.0f, 0.0f, 8.0f)));
    EXPECT_FALSE(Walkable(mesh, Vec3(8.0f, 0.0f, 24.0f)));
}

TEST_F(NavigationTest, SlopesBelowFortyFiveDegreesAreWalkable)
{
    // Ramps rising along x at the given angle, side by side on z.
    const float angles[] = {44.9f, 45.0f};
    for (int r = 0; r < 2; ++r)
    {
        const float rise = static_cast<float>(std::tan(angles[r] * 3.14159265358979 / 180.0));
        const float z0 = 2.0f + 14.0f * r, z1 = z0 + 12.0f;
        const Vec3 a(4.0f, 0.0f, z0), b(20.0f, 16.0f * rise, z0), c(20.0f, 16.0f * rise, z1), d(4.0f, 0.0f, z1);
        AddGeometry({a, c, b, a, d, c});
    }
    BuildAll();
    const float mid = 8.0f;
    EXPECT_TRUE(Walkable(mesh, Vec3(12.0f, mid * std::tan(44.9f * 3.14159265f / 180.0f), 8.0f)));
    EXPECT_FALSE(Walkable(mesh, Vec3(12.0f, mid, 22.0f)));
}

TEST_F(NavigationTest, AddTileThatFailsKeepsTheOldPolygons)
{
    AddGeometry(Quad(2.0f, 2.0f, 14.0f, 14.0f, 0.0f));
    BuildAll();
    NavTile* tile = mesh->GetTile(16, 16);
    ASSERT_NE(tile->tileref, 0u);
    // A second tile for the same grid cell: Detour refuses its data.
    NavTile* twin = tile->Copy();
    twin->AllocBuildData();
    for (const Triangles& t : {Quad(2.0f, 2.0f, 14.0f, 14.0f, 0.0f)})
    {
        Surface* s = Surface::Create();
        for (const Vec3& v : t) s->AddVertex(v);
        s->AddTriangle(0, 1, 2);
        s->AddTriangle(3, 4, 5);
        twin->Rasterize(s, Mat4());
        s->Release();
    }
    ASSERT_TRUE(twin->Build());
    CapturePrint prints;
    EXPECT_FALSE(twin->AddToNavMesh());
    EXPECT_TRUE(prints.Contains("Error: dtNavMesh::addTile failed"));
    EXPECT_EQ(twin->tileref, 0u);
    EXPECT_TRUE(twin->debugger->surfaces.empty());
    EXPECT_TRUE(Walkable(mesh, Vec3(8.0f, 0.0f, 8.0f)));
    delete twin;
    EXPECT_TRUE(Walkable(mesh, Vec3(8.0f, 0.0f, 8.0f)));
}

TEST_F(NavigationTest, FailedBuildPrintsAndKeepsTheOldTile)
{
    AddGeometry(Quad(2.0f, 2.0f, 14.0f, 14.0f, 0.0f));
    BuildAll();
    NavTile* tile = mesh->GetTile(16, 16);
    const unsigned int ref = tile->tileref;
    tile->builderror = "Error: Navigation tile (16, 16) has 2000 polygons, more than 1024.";
    CapturePrint prints;
    EXPECT_FALSE(tile->AddToNavMesh());
    EXPECT_TRUE(prints.Contains("has 2000 polygons"));
    EXPECT_EQ(tile->tileref, ref);
    EXPECT_FALSE(tile->debugger->surfaces.empty());
    EXPECT_TRUE(Walkable(mesh, Vec3(8.0f, 0.0f, 8.0f)));
}

TEST_F(NavigationTest, DestroyingTheWorldMidBuildWaitsForTheBuilds)
{
    Triangles level;
    for (int i = 0; i < 6; ++i) Append(level, Quad(-90.0f + 32.0f * i, 2.0f, -62.0f + 32.0f * i, 30.0f, 0.0f));
    AddGeometry(level);
    QueueMoved();
    for (int n = 0; n < 7; ++n) mesh->StartBuild();
    EXPECT_EQ(mesh->buildingtiles.size(), 7u);
    delete world;
    world = World::Create();
    mesh = world->navmesh;
}
