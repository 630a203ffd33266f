/*
 * Ties a query to one camera and one user and breaks those ties on destruction. The user's map
 * entry is erased just when it still holds this query, as another may have taken the place.
 */
#include "graphics/OcclusionQuery.h"

#include "scene/Camera.h"
#include "scene/Entity.h"
#include "scene/OctreeNode.h"

namespace Quorvane
{
    OcclusionQuery::OcclusionQuery() = default;

    OcclusionQuery::~OcclusionQuery() noexcept(false)
    {
        if (camera)
        {
            if (ownerentity)
            {
                auto found = ownerentity->occlusionqueries.find(camera);
                if (found != ownerentity->occlusionqueries.end() && found->second == this)
                    ownerentity->occlusionqueries.erase(found);
            }
            if (ownernode)
            {
                auto found = ownernode->occlusionqueries.find(camera);
                if (found != ownernode->occlusionqueries.end() && found->second == this)
                    ownernode->occlusionqueries.erase(found);
            }
            camera->ForgetOcclusionQuery(this);
        }
        camera = nullptr;
        ownernode = nullptr;
        ownerentity = nullptr;
    }

    void OcclusionQuery::Attach(Camera* owner, Entity* entity, OctreeNode* node)
    {
        camera = owner;
        ownerentity = entity;
        ownernode = node;
        if (camera)
        {
            camera->ownedqueries.push_front(this);
            position = camera->ownedqueries.begin();
        }
    }

    void OcclusionQuery::Use(int frame)
    {
        // A last frame of 7 with frame 8 compares 7 < 7 and keeps the result; frame 9 compares 7 <
        // 8 and resets. The initial -1 is the largest unsigned value and never resets.
        if (static_cast<unsigned int>(lastframe) < static_cast<unsigned int>(frame) - 1u) Reset();
        lastframe = frame;
    }
}
