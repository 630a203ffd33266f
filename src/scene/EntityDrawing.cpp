#include "geometry/Batch.h"
#include "geometry/Surface.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/OcclusionQuery.h"
#include "physics/Body.h"
#include "physics/CharacterController.h"
#include "physics/Shape.h"
#include "scene/Camera.h"
#include "scene/Entity.h"
#include "scene/World.h"

namespace Quorvane
{
    namespace
    {
        // Bodies that moved in the latest step (and awake characters) show
        // orange, the others blue.
        const Vec4 MovingColour(1.0f, 0.5f, 0.0f, 0.0f);
        const Vec4 RestingColour(0.5f, 0.5f, 1.0f, 1.0f);

        void AddShapeInstance(Camera* camera, Shape* shape, const Mat4& matrix, const Vec4& colour, Entity* entity)
        {
            Surface* surface = shape ? shape->GetSurface() : nullptr;
            if (surface && surface->batch) surface->batch->AddInstance(camera, matrix, colour, entity);
        }

        // The physics debug view: the collision shape's debug surface where
        // the simulation has it.
        void DrawPhysicsShape(Camera* camera, Entity* entity)
        {
            Body* body = entity->body;
            if (entity->physicsmode == Entity::CharacterPhysics)
            {
                CharacterController* controller = entity->charactercontroller;
                if (!controller) return;
                // An upright cylinder standing on the entity's position.
                Mat4 matrix;
                const Vec3 position = entity->mat.GetTranslation();
                matrix.t = Vec4(position.x, position.y, position.z, 1.0f);
                AddShapeInstance(camera, controller->crouched ? controller->crouchshape : controller->standshape,
                                 matrix, controller->sleeping ? RestingColour : MovingColour, entity);
                return;
            }
            const Vec4& colour = body->GetUpdated() ? MovingColour : RestingColour;
            // The collision sits where the body's shape offset puts it in
            // the entity's space.
            const Mat4 matrix = body->shapeoffset ? entity->mat * Body::Orthonormal(*body->shapeoffset) : entity->mat;
            AddShapeInstance(camera, body->shape, matrix, colour, entity);
        }
    }

    void Entity::Draw(Camera* camera, bool recursive, bool sorted)
    {
        // Scripts and hooks of the pass run once however often the entity
        // is drawn in it; the "DrawEach" ones run for every draw.
        const int pass = world ? world->renderpass : 0;
        const bool first = lastrenderpass != pass;
        if (first) lastrenderpass = pass;
        if (!components.empty() || MayHaveHooks())
        {
            // A script or hook may destroy this entity or the camera (or
            // clear the world): what is left of the draw is skipped then.
            static const std::string drawfunction = "Draw";
            static const std::string draweachfunction = "DrawEach";
            CallGuard guard(this, camera);
            if (first)
            {
                if (!CallComponents(guard, drawfunction, camera).Survived()) return;
                if (!CallHooks(guard, Hook::DrawHook).Survived()) return;
            }
            if (!CallComponents(guard, draweachfunction, nullptr).Survived()) return;
            if (!CallHooks(guard, Hook::DrawEachHook).Survived()) return;
        }
        // Entities that receive light relink after they moved or were shown.
        if (lit && lightsdirty) UpdateLights();
        if (camera && camera->GetDebugEntityBoxesMode()) camera->QueueDebugBox(aabb);
        if (camera && camera->debugphysicsmode && body) DrawPhysicsShape(camera, this);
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
        if (!kids.Empty()) DrawChildren(camera, sorted, false);
    }

    void Entity::DrawChildren(Camera* camera, bool sorted, bool immediate)
    {
        CallGuard alive(this, camera);
        decltype(kids)::Cursor cursor(kids);
        while (Entity* child = cursor.Next())
        {
            if (child->hidden || child->renderablecount == 0) continue;
            if (camera && camera->CullEntity(child)) continue;
            if (immediate)
                child->DrawImmediate(camera, true);
            else
                child->Draw(camera, true, sorted);
            // The list went with this entity, if it died.
            if (!alive.Alive()) return;
        }
    }

    void Entity::DrawImmediate(Camera* camera, bool recursive)
    {
        CallGuard alive(this, camera);
        Draw(camera, false, false);
        if (recursive && alive.Alive() && !kids.Empty()) DrawChildren(camera, false, true);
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

    void Entity::LeaveCameraLists()
    {
        // Any camera may hold it, whatever the world of either.
        Camera::EntityDied(this);
    }
}
