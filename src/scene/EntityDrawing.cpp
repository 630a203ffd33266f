#include "graphics/GraphicsDriver.h"
#include "graphics/OcclusionQuery.h"
#include "scene/Camera.h"
#include "scene/Entity.h"
#include "scene/World.h"

namespace Quorvane
{
    void Entity::Draw(Camera* camera, bool recursive, bool sorted)
    {
        // Scripts and hooks of the pass run once however often the entity
        // is drawn in it; the "DrawEach" ones run for every draw.
        const int pass = world ? world->renderpass : 0;
        if (lastrenderpass != pass)
        {
            lastrenderpass = pass;
            CallFunction("Draw", camera);
            CallHooks(Hook::DrawHook);
        }
        CallFunction("DrawEach", nullptr);
        CallHooks(Hook::DrawEachHook);
        // The light list is refreshed here once lights exist; the physics
        // debug view draws bodies' shapes here once bodies have debug
        // surfaces.
        if (camera && camera->GetDebugEntityBoxesMode()) camera->QueueDebugBox(aabb);
        // Brush centres for the screen-marker overlay of orthographic views.
        if (camera && camera->markeroverlay && camera->GetProjectionMode() == Camera::OrthographicProjection &&
            GetClass() == BrushClass)
        {
            const Vec3 centre = camera->Project(mat.GetTranslation());
            camera->centremarkers[editorflag ? 1 : 0].push_back(Vec2(centre.x, centre.y));
        }
        if (recursive) DrawKids(camera, sorted);
    }

    void Entity::DrawKids(Camera* camera, bool sorted)
    {
        kids.ForEach([&](Entity* child) {
            if (child->hidden || child->renderablecount == 0) return;
            if (camera && camera->CullEntity(child)) return;
            child->Draw(camera, true, sorted);
        });
    }

    void Entity::DrawImmediate(Camera* camera, bool recursive)
    {
        Draw(camera, false, false);
        if (!recursive) return;
        kids.ForEach([&](Entity* child) {
            if (child->hidden || child->renderablecount == 0) return;
            if (camera && camera->CullEntity(child)) return;
            child->DrawImmediate(camera, true);
        });
    }

    void Entity::AddInstances(Camera* camera, bool recursive)
    {
        if (!recursive) return;
        kids.ForEach([&](Entity* child) {
            if (child->hidden || child->renderablecount == 0) return;
            if (camera && camera->CullEntity(child)) return;
            child->AddInstances(camera, true);
        });
    }

    bool Entity::GetCulled()
    {
        if (!world) return false;
        return lastrenderpass != world->renderpass;
    }

    void Entity::SetOcclusionCullingMode(bool mode) { occlusionculling = mode; }

    bool Entity::GetOcclusionCullingMode() { return occlusionculling; }

    OcclusionQuery* Entity::GetOcclusionQuery(Camera* camera)
    {
        auto found = occlusionqueries.find(camera);
        if (found != occlusionqueries.end()) return found->second;
        OcclusionQuery* query = graphicsdriver ? graphicsdriver->CreateOcclusionQuery() : nullptr;
        if (!query) return nullptr;
        occlusionqueries[camera] = query;
        query->Attach(camera, this, nullptr);
        return query;
    }

    bool Entity::OcclusionTest(Camera* camera)
    {
        if (!occlusionculling || !camera) return false;
        OcclusionQuery* query = GetOcclusionQuery(camera);
        if (!query) return false;
        query->Use(world ? world->renderpass : 0);
        if (recursiveaabbdirty) UpdateAABB(RecursiveAABB);
        // Never culled from inside: the camera sees the entity's inside.
        if (recursiveaabb.IntersectsPoint(camera->mat.GetTranslation(), 0.0f))
        {
            query->Reset();
            return false;
        }
        const int state = query->GetState();
        if (state == OcclusionQuery::NotStarted || state == OcclusionQuery::Ready)
        {
            query->box = recursiveaabb;
            camera->pendingqueries.push_back(query);
        }
        return query->GetResult() < 5;
    }
}
