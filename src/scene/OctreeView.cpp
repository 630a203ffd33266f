#include "scene/OctreeView.h"

#include "geometry/ConvexHull.h"
#include "scene/Entity.h"
#include "scene/World.h"

namespace Quorvane
{
    OctreeView::OctreeView(ConvexHull* frustum, const Vec3& position, float farrange, Camera* camera)
        : camera(camera), frustum(frustum), position(position), farrange(farrange)
    {
    }

    void OctreeView::SetWorld(World* world)
    {
        if (!world) return;
        for (int range = 0; range < 3; ++range) viewdistance[range] = world->viewdistance[range];
        renderpass = world->renderpass;
    }

    bool OctreeView::CullEntity(Entity* entity)
    {
        ++culltests;
        if (entity->recursiveaabbdirty) entity->UpdateAABB(Entity::RecursiveAABB);
        const AABB& box = entity->recursiveaabb;
        if (frustum)
        {
            if (!frustum->IntersectsPoint(box.center.x, box.center.y, box.center.z, box.radius)) return true;
            if (!frustum->IntersectsAABB(box)) return true;
        }
        const float distance = position.DistanceToPoint(box.center);
        const int range = entity->viewrange;
        if (range == Entity::MaxViewRange) return distance > farrange + box.radius;
        if (range >= Entity::NearViewRange && range < Entity::MaxViewRange) return distance > viewdistance[range];
        return false;
    }

    bool OctreeView::CullPassedEntity(Entity*)
    {
        ++culltests;
        return false;
    }

    void OctreeView::EntityCulled(Entity*) { ++culltests; }

    bool OctreeView::CanDeferEntities() const { return !drawboxes; }

    void OctreeView::DrawBox(const AABB&) {}

    bool OctreeView::NodeOccluded(OctreeNode*) { return false; }
}
