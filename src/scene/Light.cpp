#include "scene/Light.h"

#include "foundation/Debug.h"
#include "scene/World.h"

namespace Quorvane
{
    namespace
    {
        // Links a light with an entity it reaches, on both sides.
        void Link(Light* light, Entity* entity)
        {
            entity->lights.push_back(light);
            light->litentities.insert(entity);
            entity->lightsunsorted = true;
        }

        // The light side of the gathering: models and brushes whose box the
        // light's box meets, searched down every subtree that holds
        // something renderable.
        void Gather(Entity* found, void* extra)
        {
            auto* light = static_cast<Light*>(extra);
            const int id = found->GetClass();
            if ((id == Object::ModelClass || id == Object::BrushClass) &&
                found->aabb.IntersectsAABB(light->aabb, 0.0f))
                Link(light, found);
            if (found->renderablecount <= 0) return;
            found->kids.ForEach([light](Entity* child) {
                if (child->renderablecount <= 0) return;
                if (child->recursiveaabbdirty) child->UpdateAABB(Entity::RecursiveAABB);
                if (child->recursiveaabb.IntersectsAABB(light->aabb, 0.0f)) Gather(child, light);
            });
        }
    }

    Light::Light()
    {
        islight = true;
        if (world)
        {
            world->lights.push_front(this);
            worldlightlink = world->lights.begin();
            inworldlights = true;
        }
    }

    Light::~Light() noexcept(false)
    {
        ClearLights();
        if (world && inworldlights) world->lights.erase(worldlightlink);
        inworldlights = false;
        // The octree node files point and spot lights in its light list and
        // takes them out of it when they leave the node.
        RemoveFromOctree();
    }

    std::string Light::GetClassName() { return "Light"; }

    bool Light::IsLocal()
    {
        const int id = GetClass();
        return id == PointLightClass || id == SpotLightClass;
    }

    void Light::ClearLights()
    {
        for (Entity* entity : litentities)
        {
            const size_t before = entity->lights.size();
            entity->lights.remove(this);
            Debug::Assert(entity->lights.size() < before);
        }
        litentities.clear();
    }

    void Light::UpdateLights()
    {
        ClearLights();
        if (world) world->ForEachEntityInAABBDo(aabb, &Gather, this);
    }

    void Light::SetMatrix(const Mat4& m, bool global)
    {
        MatrixHooks hooks;
        Entity::SetMatrix(m, global);
        if (IsLocal()) UpdateLights();
    }

    void Light::UpdateMatrix()
    {
        MatrixHooks hooks;
        Entity::UpdateMatrix();
        if (IsLocal()) UpdateLights();
    }

    void Light::Show()
    {
        if (!hidden) return;
        Entity::Show();
        UpdateLights();
    }

    void Light::SetRange(float value)
    {
        range = value;
        UpdateAABB(LocalAABB);
        UpdateAABB(GlobalAABB);
        UpdateOctree(false);
        // The box changed: what the light reaches changed with it.
        if (IsLocal() && !Hidden()) UpdateLights();
    }

    float Light::GetRange() { return range; }

    void Light::CopyLightTo(Light* target)
    {
        target->coneangles = coneangles;
        target->SetRange(range);
    }

    void Light::UpdateRangeAABB(int& mask)
    {
        if (!(mask & LocalAABB)) return;
        localaabb = AABB(Vec3(-range), Vec3(range));
        localaabb.Update();
        mask &= ~LocalAABB;
    }
}
