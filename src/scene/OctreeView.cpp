/*
 * Tells an octree traversal which entities and nodes a viewer leaves out. The base view tests an
 * entity's recursive box against the hull and its distance against a view range. A camera's view
 * hands the entity test and box drawing to its camera and adds occlusion queries for nodes.
 * SetWorld copies the world's distances and render pass, so later changes in the world don't reach
 * a view already made.
 */
#include "scene/OctreeView.h"

#include "geometry/ConvexHull.h"
#include "graphics/OcclusionQuery.h"
#include "scene/Camera.h"
#include "scene/Entity.h"
#include "scene/OctreeNode.h"
#include "scene/World.h"

namespace Quorvane
{
    OctreeView::OctreeView(ConvexHull* frustum, const Vec3& position, float farrange, Camera* camera)
        : camera(camera), frustum(frustum), position(position), farrange(farrange)
    {
    }

    void OctreeView::SetWorld(World* world)
    {
        // Without a world the default distances and render pass stay in force.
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
            // The sphere test comes first: a miss settles the matter without the box test.
            if (!frustum->IntersectsPoint(box.center.x, box.center.y, box.center.z, box.radius)) return true;
            if (!frustum->IntersectsAABB(box)) return true;
        }
        const float distance = position.DistanceToPoint(box.center);
        const int range = entity->viewrange;
        // The radius is added so that a box reaching into range is kept: with a far range of 1000
        // and a radius of 5, centres up to 1005 pass.
        if (range == Entity::MaxViewRange) return distance > farrange + box.radius;
        // Here only the centre counts: at a view distance of 250, a box centred 251 away is culled
        // whatever its size. The bounds check also keeps the index inside the array.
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

    bool OctreeView::NodeOccluded(OctreeNode*, OctreeNode*) { return false; }

    CameraView::CameraView(Camera* camera)
        : OctreeView(camera->frustum, camera->mat.GetTranslation(), camera->range.y, camera), watch(*this)
    {
        SetWorld(camera->world);
        drawboxes = camera->octreeboxes;
    }

    // The base part of the view is built before this member, so view.camera is already set when it
    // is marked.
    CameraView::CameraWatch::CameraWatch(CameraView& view) : view(view) { Mark(view.camera); }

    void CameraView::CameraWatch::Died(Object* object)
    {
        if (object != view.camera) return;
        view.camera = nullptr;
        // The overrides use camera unchecked, so the traversal must look at stopped before it asks
        // this view anything more.
        view.stopped = true;
    }

    bool CameraView::CullEntity(Entity* entity) { return camera->CullEntity(entity); }

    bool CameraView::CullPassedEntity(Entity* entity)
    {
        // Counted on the camera; the view's own culltests stays untouched.
        ++camera->culltests;
        return entity->OcclusionTest(camera);
    }

    void CameraView::EntityCulled(Entity*) { ++camera->culltests; }

    bool CameraView::CanDeferEntities() const { return !drawboxes && !camera->occlusionculling; }

    void CameraView::DrawBox(const AABB& box) { camera->QueueDebugBox(box); }

    bool CameraView::NodeOccluded(OctreeNode* parent, OctreeNode* child)
    {
        if (!camera->occlusionculling) return false;
        OcclusionQuery* query = child->GetOcclusionQuery(camera);
        if (!query) return false;
        query->Use(renderpass);
        // From inside the parent nothing of it can hide its children: a
        // child beside the camera may fill the whole view.
        if (parent->ContainsPoint(position))
        {
            // Dropping the old answer keeps a result gained from outside the box from hiding the
            // child later.
            query->Reset();
            return false;
        }
        const int state = query->GetState();
        // A query still waiting for its answer is not queued again.
        if (state == OcclusionQuery::NotStarted || state == OcclusionQuery::Ready)
        {
            query->box = parent->GetBox();
            camera->pendingqueries.push_back(query);
        }
        // Zero samples hide the child; a single one is enough to keep it.
        return query->GetResult() < 1;
    }
}
