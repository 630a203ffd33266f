#pragma once

// Helpers of the octree, picking and world-frame tests: entities that draw
// themselves or light others (as far as the octree can tell), views that
// report every entity the octree hands them, and collectors for callbacks.

#include "geometry/ConvexHull.h"
#include "scene/OctreeNode.h"
#include "scene/OctreeView.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include <vector>

namespace Quorvane::Testing
{
    // A pivot that counts as drawable, as models and sprites do.
    class Renderable : public Pivot
    {
    public:
        static Renderable* Create(float x, float y, float z, int viewrange = Entity::MaxViewRange)
        {
            Renderable* entity = new Renderable();
            entity->SetPosition(x, y, z);
            entity->SetViewRange(viewrange);
            return entity;
        }

    protected:
        Renderable()
        {
            renderable = true;
            AdjustRenderableCount(1);
        }
    };

    // A pivot of the point-light class, as far as the octree can tell.
    class PointLightStandIn : public Pivot
    {
    public:
        static PointLightStandIn* Create(float x, float y, float z, int viewrange = Entity::MaxViewRange)
        {
            PointLightStandIn* entity = new PointLightStandIn();
            entity->SetPosition(x, y, z);
            entity->SetViewRange(viewrange);
            return entity;
        }

    protected:
        PointLightStandIn()
        {
            classid = Object::PointLightClass;
            islight = true;
        }
    };

    // A view whose entity test passes everything, so that a traversal
    // shows only what the node rules (distance, counts, frustum) decide.
    class OpenView : public OctreeView
    {
    public:
        OpenView(ConvexHull* frustum, const Vec3& position, float farrange, Camera* camera = nullptr)
            : OctreeView(frustum, position, farrange, camera)
        {
            boxtests = false;
        }
        bool CullEntity(Entity*) override { return false; }
    };

    // A box hull of the given full size centred at (x, y, z); owned by the
    // caller.
    inline ConvexHull* BoxHull(float size, float x = 0, float y = 0, float z = 0)
    {
        ConvexHull* hull = ConvexHull::Box(size, size, size);
        for (int i = 0; i < hull->CountVertices(); ++i)
        {
            Vec3 v = hull->GetVertex(i);
            hull->SetVertex(i, v.x + x, v.y + y, v.z + z);
        }
        hull->Update();
        return hull;
    }

    inline std::vector<Entity*> Visible(World* world, OctreeView& view)
    {
        std::vector<Entity*> found;
        world->ForEachVisibleEntityDo(
            view, [](Camera*, Entity* e, void* extra) { static_cast<std::vector<Entity*>*>(extra)->push_back(e); },
            &found);
        return found;
    }

    inline std::vector<Entity*> InBox(World* world, const AABB& box)
    {
        std::vector<Entity*> found;
        world->ForEachEntityInAABBDo(
            box, [](Entity* e, void* extra) { static_cast<std::vector<Entity*>*>(extra)->push_back(e); }, &found);
        return found;
    }

    inline int Depth(OctreeNode* node)
    {
        int depth = 0;
        for (; node && node->parent; node = node->parent) ++depth;
        return depth;
    }
}
