/*
 * Ties each agent to a slot in the mesh's Detour crowd and keeps its own position and target
 * beside it. The crowd does the steering: targets go in through GoToPoint, and UpdateAgents steps
 * the simulation and copies the results back. Placing an agent elsewhere gives up its slot, so
 * SetPosition asks for a new one and sends the remembered target again. An index of -1 marks an
 * agent without a slot, a null navmesh one that has left its mesh.
 */
#include "navigation/Agent.h"

#include "navigation/NavMesh.h"

#include <DetourNavMeshQuery.h>

namespace Quorvane
{
    Agent::Agent(NavMesh* mesh, const Vec3& start) : navmesh(mesh)
    {
        // The parameters must be filled in before TakeSlot hands them to the crowd. Ranges scale
        // with the radius: 0.5 gives a collision range of 6 and an optimization range of 15.
        params.radius = mesh->agentradius;
        params.height = mesh->agentheight;
        params.maxAcceleration = 8.0f;
        params.maxSpeed = 3.5f;
        params.collisionQueryRange = 12.0f * mesh->agentradius;
        params.pathOptimizationRange = 30.0f * mesh->agentradius;
        params.separationWeight = 1.0f;
        params.updateFlags = DT_CROWD_ANTICIPATE_TURNS | DT_CROWD_OPTIMIZE_VIS | DT_CROWD_OPTIMIZE_TOPO |
                             DT_CROWD_SEPARATION;
        params.obstacleAvoidanceType = 0;
        params.userData = nullptr;
        TakeSlot(start);
        mesh->agents.push_front(this);
        link = mesh->agents.begin();
    }

    Agent::~Agent()
    {
        // A destroyed mesh has already cleared its agent list, so link may only be used while
        // navmesh is set.
        if (!navmesh) return;
        if (index >= 0) navmesh->crowd->removeAgent(index);
        index = -1;
        navmesh->agents.erase(link);
        navmesh = nullptr;
    }

    bool Agent::TakeSlot(const Vec3& at)
    {
        if (index < 0 && navmesh) index = navmesh->crowd->addAgent(&at.x, &params);
        return index >= 0;
    }

    void NavMesh::UpdateAgents(float seconds)
    {
        crowd->update(seconds, nullptr);
        for (Agent* agent : agents)
        {
            if (agent->index < 0) continue;
            const float* p = crowd->getAgent(agent->index)->npos;
            agent->position = Vec3(p[0], p[1], p[2]);
        }
    }

    bool Agent::OffMesh() const
    {
        return navmesh && index >= 0 && navmesh->crowd->getAgent(index)->state == DT_CROWDAGENT_STATE_INVALID;
    }

    void Agent::SetPosition(float x, float y, float z)
    {
        if (x == position.x && y == position.y && z == position.z && !OffMesh()) return;
        if (navmesh)
        {
            if (index >= 0) navmesh->crowd->removeAgent(index);
            const float p[3] = {x, y, z};
            index = navmesh->crowd->addAgent(p, &params);
        }
        targetref = 0;
        if (hastarget) GoToPoint(target.x, target.y, target.z);
        position = Vec3(x, y, z);
    }

    bool Agent::GoToPoint(float x, float y, float z)
    {
        // Cleared up front, so every failed return leaves the agent without a remembered target.
        hastarget = false;
        // Without a crowd slot the crowd would never move the agent: a
        // target it cannot reach is no target.
        if (!navmesh || index < 0) return false;
        dtQueryFilter filter;
        filter.setIncludeFlags(1);
        const float extents[3] = {1.01f * navmesh->agentradius, 2.01f * navmesh->agentheight,
                                  1.01f * navmesh->agentradius};
        const float point[3] = {x, y, z};
        dtPolyRef polygon = 0;
        if (dtStatusFailed(navmesh->query->findNearestPoly(point, extents, &filter, &polygon, nullptr)) || !polygon)
            return false;
        targetref = polygon;
        navmesh->crowd->requestMoveTarget(index, polygon, point);
        target = Vec3(x, y, z);
        hastarget = true;
        return true;
    }

    void Agent::Stop()
    {
        GoToPoint(position.x, position.y, position.z);
        // A successful GoToPoint sets hastarget, which would make a later SetPosition send the
        // agent back here.
        hastarget = false;
    }
}
