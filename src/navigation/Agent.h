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
        // pending target again. The same position does nothing, unless the
        // agent stands off the mesh: the crowd places it there again, as the
        // tile under it may have been built since.
        virtual void SetPosition(float x, float y, float z);
        // False when the agent has no crowd slot or no walkable polygon lies
        // near the point.
        virtual bool GoToPoint(float x, float y, float z);
        // An agent without a crowd slot asks the crowd again for one, at the
        // point given; true when it has one.
        bool TakeSlot(const Vec3& at);
        // Whether the agent has a crowd slot but stands on no walkable
        // polygon: added where no tile had been built yet, or where none
        // is. The crowd neither moves such an agent nor places it again by
        // itself.
        bool OffMesh() const;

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
