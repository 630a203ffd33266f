// The entity's side of lighting: the point and spot lights that light it,
// linked both ways, and the count of such lights in its subtree, which lets
// the search skip subtrees without lights.

#include "scene/Entity.h"

#include "foundation/Debug.h"
#include "scene/Light.h"
#include "scene/OctreeNode.h"
#include "scene/World.h"

#include <functional>

namespace Quorvane
{
    namespace
    {
        // Looks for the lights of target in candidate's subtree.
        void GatherLights(Entity* target, Entity* candidate)
        {
            if (candidate->lightcount <= 0) return;
            int own = 0;
            const int id = candidate->GetClass();
            if (id == Object::PointLightClass || id == Object::SpotLightClass)
            {
                own = 1;
                if (candidate->aabb.IntersectsAABB(target->aabb, 0.0f))
                {
                    auto* light = static_cast<Light*>(candidate);
                    target->lights.push_back(light);
                    light->litentities.insert(target);
                    target->lightsunsorted = true;
                }
            }
            // More lights below the candidate than the candidate itself.
            if (candidate->lightcount <= own) return;
            candidate->kids.ForEach([target](Entity* child) {
                if (child->lightcount <= 0) return;
                if (child->recursiveaabbdirty) child->UpdateAABB(Entity::RecursiveAABB);
                if (child->recursiveaabb.IntersectsAABB(target->aabb, 0.0f)) GatherLights(target, child);
            });
        }
    }

    void Entity::AdjustLightCount(int delta)
    {
        if (delta == 0) return;
        lightcount += delta;
        if (octreenode) octreenode->LightCountChanged(this);
        if (parent) parent->AdjustLightCount(delta);
    }

    void Entity::UpdateLights()
    {
        ClearLights();
        lightsdirty = false;
        // The placements queued since the last render are not waited for:
        // entities relink while the camera walks the octree.
        if (world && world->octree)
        {
            // Only the entities whose subtrees hold lights are visited.
            world->octree->ForEachLightCarrierDo(
                aabb, [](Entity* found, void* extra) { GatherLights(static_cast<Entity*>(extra), found); }, this);
        }
        lightsunsorted = true;
    }

    void Entity::ClearLights()
    {
        for (Light* light : lights)
        {
            const size_t before = light->litentities.size();
            light->litentities.erase(this);
            // The light must have held the entity too.
            Debug::Assert(light->litentities.size() < before);
        }
        lights.clear();
    }

    void Entity::SortLights()
    {
        lightsunsorted = false;
        const Vec3 p = mat.GetTranslation();
        for (Light* light : lights) light->sortdistance = p.DistanceToPoint(light->mat.GetTranslation());
        // Lights at equal distances take the higher address first, so the
        // order does not depend on the order in which they were linked.
        lights.sort([](const Light* a, const Light* b) {
            if (a->sortdistance != b->sortdistance) return a->sortdistance < b->sortdistance;
            return std::less<const Light*>()(b, a);
        });
    }
}
