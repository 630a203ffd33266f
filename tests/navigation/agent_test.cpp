// Paths and crowd agents on hand-made floors, and the debug drawing of
// the built polygons.

#include "navigation/Agent.h"
#include "navigation/NavMeshDebugger.h"
#include "navigation/NavMeshTesting.h"
#include "navigation/NavPath.h"

#include "support/CaptureOutput.h"

#include <cmath>
#include <memory>
#include <unistd.h>

using namespace Quorvane;
using namespace Quorvane::Testing;

// The floor spans only x and z 2 to 10 with nothing on it, so the straight line between the two
// points is the whole path and its start and end are the only corners. The floor lies at y 3 and
// the points are expected near y 4. The y tolerance is much wider than the one on x and z because
// Recast rounds heights to voxel cells.
TEST_F(NavigationTest, PathOnOnePolygonHasTwoCornersOneUnitUp)
{
    AddGeometry(Quad(2.0f, 2.0f, 10.0f, 10.0f, 3.0f));
    BuildAll();
    std::unique_ptr<NavPath> path(mesh->FindPath(Vec3(4.0f, 3.0f, 4.0f), Vec3(8.0f, 3.0f, 7.0f)));
    ASSERT_NE(path, nullptr);
    ASSERT_EQ(path->points.size(), 2u);
    EXPECT_NEAR(path->points[0].x, 4.0f, 1e-4f);
    EXPECT_NEAR(path->points[1].z, 7.0f, 1e-4f);
    for (const Vec3& p : path->points) EXPECT_NEAR(p.y, 4.0f, 0.3f);
    ASSERT_NE(path->surface, nullptr);
    EXPECT_EQ(path->surface->primitivetype, Surface::Lines);
    EXPECT_EQ(path->surface->CountVertices(), 2);
    EXPECT_EQ(mesh->paths.front(), path.get());
    // The caller owns the path, and its destructor takes it out of the mesh's list, so the list is
    // empty right after the reset.
    path.reset();
    EXPECT_TRUE(mesh->paths.empty());
}

TEST_F(NavigationTest, PathAroundAWallHasEveryInnerCornerTwice)
{
    Triangles level = Quad(0.0f, 0.0f, 20.0f, 20.0f, 0.0f);
    // The wall covers z 0 to 16 of a floor that ends at z 20, so the strip beyond z 16 is the only
    // way from one side to the other.
    Append(level, Box(9.0f, 0.0f, 0.0f, 11.0f, 3.0f, 16.0f));
    AddGeometry(level);
    BuildAll();
    std::unique_ptr<NavPath> path(mesh->FindPath(Vec3(4.0f, 0.0f, 4.0f), Vec3(16.0f, 0.0f, 4.0f)));
    ASSERT_NE(path, nullptr);
    const int n = static_cast<int>(path->points.size());
    ASSERT_GT(n, 2);
    // The surface is a list of separate lines: n points make n - 1 segments of two vertices each.
    // With 4 points that is 3 segments and 6 vertices, since each inner corner ends one segment
    // and starts the next.
    EXPECT_EQ(path->surface->CountVertices(), 2 * n - 2);
    // The path goes round the end of the wall.
    bool round = false;
    // Start and goal both have z 4, so a point beyond z 16 can only come from the detour.
    for (const Vec3& p : path->points) round = round || p.z > 16.0f;
    EXPECT_TRUE(round);
}

TEST_F(NavigationTest, SeparateIslandHasNoPath)
{
    Triangles level = Quad(2.0f, 2.0f, 10.0f, 10.0f, 0.0f);
    // The gap from x 10 to x 16 leaves the two floors without a shared polygon edge.
    Append(level, Quad(16.0f, 2.0f, 26.0f, 10.0f, 0.0f));
    AddGeometry(level);
    BuildAll();
    EXPECT_EQ(mesh->FindPath(Vec3(4.0f, 0.0f, 4.0f), Vec3(20.0f, 0.0f, 4.0f)), nullptr);
    // Far from any polygon: no path either.
    EXPECT_EQ(mesh->FindPath(Vec3(4.0f, 0.0f, 4.0f), Vec3(4.0f, 50.0f, 4.0f)), nullptr);
    // Both ends are on the second floor here, which shows that it is walkable by itself and that
    // the gap is what made the first query fail.
    std::unique_ptr<NavPath> path(mesh->FindPath(Vec3(17.0f, 0.0f, 3.0f), Vec3(25.0f, 0.0f, 9.0f)));
    EXPECT_NE(path, nullptr);
}

TEST_F(NavigationTest, AgentWalksAroundAWallAndArrives)
{
    Triangles level = Quad(0.0f, 0.0f, 20.0f, 20.0f, 0.0f);
    Append(level, Box(9.0f, 0.0f, 0.0f, 11.0f, 3.0f, 16.0f));
    AddGeometry(level);
    BuildAll();
    Agent agent(mesh, Vec3(4.0f, 0.0f, 4.0f));
    ASSERT_GE(agent.index, 0);
    ASSERT_TRUE(agent.GoToPoint(16.0f, 0.0f, 4.0f));
    EXPECT_TRUE(agent.hastarget);
    bool round = false;
    // At most 1800 steps of a sixtieth of a second, which is 30 simulated seconds.
    for (int step = 0; step < 60 * 30; ++step)
    {
        mesh->UpdateAgents(1.0f / 60.0f);
        // The band checked below grows the wall by 0.4 (9 becomes 8.6, 11 becomes 11.4, 16 becomes
        // 16.4). That is a little less than the mesh's agent radius of 0.5, so an agent brushing
        // along the edge of the mesh still passes.
        const Vec3 p = agent.position;
        // Never through the wall (grown by the agent's radius).
        ASSERT_FALSE(p.x > 8.6f && p.x < 11.4f && p.z < 16.4f) << p.x << " " << p.z;
        round = round || p.z > 16.0f;
        if (std::hypot(p.x - 16.0f, p.z - 4.0f) < 0.3f) break;
    }
    EXPECT_TRUE(round);
    EXPECT_NEAR(agent.position.x, 16.0f, 0.3f);
    EXPECT_NEAR(agent.position.z, 4.0f, 0.3f);
}

TEST_F(NavigationTest, AgentTargetsPositionAndStop)
{
    AddGeometry(Quad(0.0f, 0.0f, 20.0f, 20.0f, 0.0f));
    BuildAll();
    Agent agent(mesh, Vec3(4.0f, 0.0f, 4.0f));
    EXPECT_EQ(mesh->agents.front(), &agent);
    EXPECT_FLOAT_EQ(agent.params.collisionQueryRange, 6.0f);
    EXPECT_EQ(agent.params.updateFlags, 29);
    // Nothing walkable within 1.01 radius: no target.
    EXPECT_FALSE(agent.GoToPoint(22.0f, 0.0f, 4.0f));
    EXPECT_FALSE(agent.hastarget);
    ASSERT_TRUE(agent.GoToPoint(12.0f, 0.0f, 4.0f));
    const int index = agent.index;
    // Setting the position an agent on the mesh already has must keep its crowd slot.
    agent.SetPosition(agent.position.x, agent.position.y, agent.position.z);
    EXPECT_EQ(agent.index, index);
    agent.SetPosition(6.0f, 0.0f, 10.0f);
    EXPECT_EQ(agent.position, Vec3(6.0f, 0.0f, 10.0f));
    // Looked up after the move, so that it is the slot the agent holds now.
    const dtCrowdAgent* crowdagent = mesh->crowd->getAgent(agent.index);
    EXPECT_NEAR(crowdagent->npos[2], 10.0f, 1e-4f);
    // The pending target was requested again.
    EXPECT_TRUE(agent.hastarget);
    EXPECT_NEAR(crowdagent->targetPos[0], 12.0f, 1e-4f);
    agent.Stop();
    EXPECT_FALSE(agent.hastarget);
    // Stopping aims the crowd at the agent's own position: the target's z goes from the requested
    // 4 to the 10 where the agent stands.
    EXPECT_NEAR(crowdagent->targetPos[2], 10.0f, 1e-4f);
}

TEST_F(NavigationTest, AnAgentAddedBeforeItsTileIsBuiltIsPlacedAgainWhereItStands)
{
    AddGeometry(Quad(0.0f, 0.0f, 20.0f, 20.0f, 0.0f));
    // Queued, not built yet: the crowd has no polygon under the agent.
    Agent agent(mesh, Vec3(4.0f, 0.0f, 4.0f));
    EXPECT_TRUE(agent.OffMesh());
    BuildAll();
    // The target is on the mesh now, but the crowd never moves the agent.
    ASSERT_TRUE(agent.GoToPoint(12.0f, 0.0f, 4.0f));
    // One simulated second, enough for an agent that the crowd could move to leave x 4 visibly.
    for (int step = 0; step < 60; ++step) mesh->UpdateAgents(1.0f / 60.0f);
    EXPECT_TRUE(agent.OffMesh());
    EXPECT_NEAR(agent.position.x, 4.0f, 1e-4f);
    // Placed again at the same point, it walks to its pending target.
    agent.SetPosition(agent.position.x, agent.position.y, agent.position.z);
    EXPECT_FALSE(agent.OffMesh());
    // Ends on arrival or after ten simulated seconds; the checks below tell the two apart.
    for (int step = 0; step < 60 * 10 && std::hypot(agent.position.x - 12.0f, agent.position.z - 4.0f) > 0.3f; ++step)
        mesh->UpdateAgents(1.0f / 60.0f);
    EXPECT_NEAR(agent.position.x, 12.0f, 0.3f);
    EXPECT_NEAR(agent.position.z, 4.0f, 0.3f);
}

TEST_F(NavigationTest, FullCrowdAndDeadMeshLeaveAgentsAndPathsHarmless)
{
    AddGeometry(Quad(0.0f, 0.0f, 20.0f, 20.0f, 0.0f));
    BuildAll();
    std::vector<std::unique_ptr<Agent>> agents;
    // The crowd has 64 slots, so the agent with n 64 gets none. It stands at x 1, z 17, still on
    // the floor, so the full crowd and not its place is the reason for index -1.
    for (int n = 0; n < 65; ++n)
        agents.push_back(std::make_unique<Agent>(mesh, Vec3(1.0f + (n % 8) * 2.0f, 0.0f, 1.0f + (n / 8) * 2.0f)));
    Agent* last = agents.back().get();
    EXPECT_EQ(last->index, -1);
    // The crowd would never move it: no target.
    EXPECT_FALSE(last->GoToPoint(10.0f, 0.0f, 10.0f));
    EXPECT_FALSE(last->hastarget);
    // Without a slot the position is just the agent's own value, and the crowd update must leave
    // it alone.
    last->SetPosition(3.0f, 0.0f, 3.0f);
    mesh->UpdateAgents(1.0f / 60.0f);
    EXPECT_EQ(last->position, Vec3(3.0f, 0.0f, 3.0f));
    EXPECT_FALSE(last->TakeSlot(Vec3(3.0f, 0.0f, 3.0f)));
    agents.front().reset();
    // A freed slot is taken when asked for.
    ASSERT_TRUE(last->TakeSlot(Vec3(3.0f, 0.0f, 3.0f)));
    EXPECT_TRUE(last->GoToPoint(10.0f, 0.0f, 10.0f));
    EXPECT_NEAR(mesh->crowd->getAgent(last->index)->npos[0], 3.0f, 1e-4f);
    // Held as a raw pointer because it has to outlive the mesh and is deleted by hand further
    // down.
    NavPath* path = mesh->FindPath(Vec3(2.0f, 0.0f, 2.0f), Vec3(18.0f, 0.0f, 18.0f));
    ASSERT_NE(path, nullptr);
    // The world and its mesh go first; the path keeps its points and the
    // agents their positions.
    delete world;
    // The fixture deletes its world in TearDown, so the deleted one has to be replaced, and the
    // mesh pointer with it.
    world = World::Create();
    mesh = world->navmesh;
    EXPECT_EQ(path->navmesh, nullptr);
    EXPECT_EQ(path->points.size(), 2u);
    // Index 1, because the first entry was reset above and is null.
    EXPECT_FALSE(agents[1]->GoToPoint(10.0f, 0.0f, 10.0f));
    agents[1]->SetPosition(5.0f, 0.0f, 5.0f);
    agents[1]->Stop();
    delete path;
    agents.clear();
    EXPECT_TRUE(mesh->agents.empty());
}

TEST_F(NavigationTest, PathWithoutAGraphicsDriverKeepsItsPoints)
{
    AddGeometry(Quad(2.0f, 2.0f, 10.0f, 10.0f, 0.0f));
    BuildAll();
    // No driver, and none made on demand.
    GraphicsDriver::SetCreator(nullptr);
    GraphicsDriver::SetCurrent(nullptr);
    std::unique_ptr<NavPath> path(mesh->FindPath(Vec3(4.0f, 0.0f, 4.0f), Vec3(8.0f, 0.0f, 7.0f)));
    // Restored before the first assertion, since a failing ASSERT leaves the test at once and
    // TearDown would then run without a driver.
    GraphicsDriver::SetCurrent(graphics);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->surface, nullptr);
    EXPECT_EQ(path->points.size(), 2u);
}

TEST_F(NavigationTest, DebuggerKeepsTheTrianglesOfEachMergedTile)
{
    AddGeometry(Quad(2.0f, 2.0f, 14.0f, 14.0f, 0.0f));
    BuildAll();
    NavMeshDebugger* debugger = mesh->GetTile(16, 16)->debugger;
    ASSERT_EQ(debugger->surfaces.size(), 1u);
    Surface* surface = debugger->surfaces.front();
    EXPECT_EQ(surface->primitivetype, Surface::Triangles);
    EXPECT_GT(surface->CountTriangles(), 0);
    // No vertex is shared between triangles, so each face can carry its own normal.
    EXPECT_EQ(surface->CountVertices(), 3 * surface->CountTriangles());
    // Flat floor: every face normal points up.
    for (int v = 0; v < surface->CountVertices(); ++v) EXPECT_NEAR(std::fabs(surface->GetVertexNormal(v).y), 1.0f, 1e-4f);
    // Tile 15 ends at x 0 and the floor starts at x 2, so it has nothing to draw.
    EXPECT_TRUE(mesh->GetTile(15, 16)->debugger->surfaces.empty());
}

TEST(NavMeshDebugger, BatchesBecomeSurfaces)
{
    ASSERT_EQ(chdir(QUORVANE_ASSETS_DIR), 0);
    HeadlessGraphicsDriver graphics;
    CapturePrint prints;
    // Declared after the driver, so it is destroyed while the driver still exists.
    NavMeshDebugger debugger;
    // Seven vertices: two triangles, the trailing vertex gets none.
    debugger.begin(DU_DRAW_TRIS);
    // The first triangle lies in the plane y 0 and the second in the plane z 0. Their normals
    // differ, so the checks on vertices 0 and 5 would notice a normal taken from the wrong face.
    const float p[7][3] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {5, 5, 5}};
    for (const auto& v : p) debugger.vertex(v, 0xffffffffu);
    debugger.end();
    debugger.begin(DU_DRAW_QUADS);
    // Eight vertices are two quads, each split into two triangles, hence the 4 triangles expected
    // below. The second triangle starts at vertex 2 of the first quad.
    for (int q = 0; q < 8; ++q) debugger.vertex(float(q), 0.0f, float(q % 2), 0u, 0.5f, 0.5f);
    debugger.end();
    debugger.begin(DU_DRAW_LINES);
    debugger.vertex(0.0f, 0.0f, 0.0f, 0u);
    debugger.vertex(1.0f, 0.0f, 0.0f, 0u);
    debugger.end();
    debugger.begin(DU_DRAW_TRIS);
    debugger.end();
    // Four batches were sent, but the lines and the empty batch leave no surface.
    ASSERT_EQ(debugger.surfaces.size(), 2u);
    Surface* tris = debugger.surfaces.front();
    EXPECT_EQ(tris->CountTriangles(), 2);
    EXPECT_EQ(tris->GetVertexNormal(0), tris->GetTriangleNormal(0));
    EXPECT_EQ(tris->GetVertexNormal(5), tris->GetTriangleNormal(1));
    EXPECT_EQ(tris->GetVertexColor(0), Vec4(1.0f));
    Surface* quads = debugger.surfaces.back();
    EXPECT_EQ(quads->CountTriangles(), 4);
    EXPECT_EQ(quads->GetTriangleVertex(1, 0), 2);
    EXPECT_TRUE(prints.Contains("8"));
    // One load of the material for all batches, given to every surface.
    int loads = 0;
    for (const std::string& line : prints.Lines()) loads += line.find("Loading material") != std::string::npos;
    EXPECT_EQ(loads, 1);
    ASSERT_NE(debugger.material, nullptr);
    EXPECT_EQ(tris->GetMaterial(), debugger.material);
    EXPECT_EQ(quads->GetMaterial(), debugger.material);
    debugger.Clear();
    EXPECT_TRUE(debugger.surfaces.empty());
}
