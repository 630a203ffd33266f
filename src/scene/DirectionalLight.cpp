/*
 * Keeps each directional light registered in its world's list from construction to destruction,
 * and builds new lights by creation, copy or instancing. All three go through the constructor, so
 * a duplicate registers itself too.
 */
#include "scene/DirectionalLight.h"

#include "scene/World.h"

namespace Quorvane
{
    DirectionalLight::DirectionalLight()
    {
        classid = DirectionalLightClass;
        if (world)
        {
            world->directionallights.push_front(this);
            // After push_front, begin() is this light's own node; a std::list iterator stays valid
            // as other lights join or leave.
            worlddirectionallink = world->directionallights.begin();
            inworlddirectionallights = true;
        }
    }

    DirectionalLight::~DirectionalLight() noexcept(false)
    {
        // The flag tells whether the stored iterator was ever set; erasing through an unset one
        // would be undefined.
        if (world && inworlddirectionallights) world->directionallights.erase(worlddirectionallink);
        inworlddirectionallights = false;
    }

    DirectionalLight* DirectionalLight::Create(Entity* parent)
    {
        auto* light = new DirectionalLight();
        if (parent) light->SetParent(parent, false);
        light->UpdateOctree(false);
        return light;
    }

    std::string DirectionalLight::GetClassName() { return "DirectionalLight"; }

    Entity* DirectionalLight::Copy(bool recursive)
    {
        auto* copy = new DirectionalLight();
        CopyTo(copy, 1);
        CopyLightTo(copy);
        if (recursive) CopyKids(copy, 1);
        return copy;
    }

    Entity* DirectionalLight::Instance(bool recursive)
    {
        auto* instance = new DirectionalLight();
        CopyTo(instance, 0);
        CopyLightTo(instance);
        if (recursive) CopyKids(instance, 0);
        return instance;
    }

    void DirectionalLight::UpdateMatrix() { Entity::UpdateMatrix(); }
}
