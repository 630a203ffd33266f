// Entity placement in the world's octree: only root entities are placed, by
// their recursive box, in the smallest node that holds it.

#include "scene/Entity.h"

#include "foundation/Debug.h"
#include "scene/OctreeNode.h"
#include "scene/World.h"

namespace Quorvane
{
    void Entity::PlaceInOctree()
    {
        OctreeNode* root = world->octree;
        if (!root) return;
        // Search down from the current node while it still holds the box;
        // the root holds everything, even what leaves the world's bounds.
        OctreeNode* start = root;
        if (octreenode && (octreenode->parent == nullptr || octreenode->Contains(recursiveaabb)))
            start = octreenode;
        OctreeNode* found = start->FindNode(recursiveaabb);
        if (found == octreenode)
        {
            // Same node: its copy of the box and counts is brought up to date.
            octreenode->Refresh(this);
            return;
        }
        OctreeNode::Move(this, octreenode, found);
    }

    void Entity::RemoveFromOctree()
    {
        if (octreenode) octreenode->RemoveEntity(this);
        octreenode = nullptr;
        octreeslot = -1;
    }

    void Entity::SetViewRange(int range)
    {
        // Ranges 0 to 4 select the octree's lists; anything else is refused.
        if (range < NearViewRange || range > MaxViewRange + 1) Debug::Error("View range out of range.");
        if (octreenode)
        {
            // The node files entities by range: leave it and come back.
            // The node must not be freed while the entity is out of it.
            OctreeNode::WalkGuard guard;
            OctreeNode* node = octreenode;
            node->RemoveEntity(this);
            viewrange = range;
            node->AddEntity(this);
        }
        else
        {
            viewrange = range;
        }
    }
}
