#pragma once

#include "foundation/math/Vec3.h"

#include <DetourCrowd.h>
#include <DetourNavMesh.h>

#include <list>

namespace Quorvane
{
    class NavMesh;

    // One agent of a navigation mesh's crowd. It owns a crowd slot (index -1
    // when all 64 were taken: such an agent takes part in nothing and takes
    // no target until it has one), its last known position and its target.
    // NavMesh::UpdateAgents moves it.
    class Agent
    {
    public:
        Agent(NavMesh* navmesh, const Vec3& position);
        // Gives the crowd slot back and leaves the mesh's agent list.
        virtual ~Agent();

        // Targets the agent's own position and forgets the target.
        virtual void Stop();
        // Re-creates the crowd agent at a new position and requests the
        // pending target again; the same position does nothing.
        virtual void SetPosition(float x, float y, float z);
        // False when the agent has no crowd slot or no walkable polygon lies
        // near the point.
        virtual bool GoToPoint(float x, float y, float z);
        // An agent without a crowd slot asks the crowd again for one, at the
        // point given; true when it has one.
        bool TakeSlot(const Vec3& at);

        // Null once the mesh has been destroyed.
        NavMesh* navmesh = nullptr;
        int index = -1;
        Vec3 position;
        std::list<Agent*>::iterator link;
        dtPolyRef targetref = 0;
        dtCrowdAgentParams params = {};
        Vec3 target;
        bool hastarget = false;
    };
}
