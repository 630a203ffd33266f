/*
 * Builds and duplicates cone lights. Create settles the parent, the boxes and the octree place in
 * that order, then links the light to what it reaches. The cone angles play no part in the box,
 * which comes from the range alone.
 */
#include "scene/SpotLight.h"

namespace Quorvane
{
    SpotLight::SpotLight()
    {
        classid = SpotLightClass;
        range = 10.0f;
        // x holds the outer angle and y the inner one, the order SetConeAngles and GetConeAngles
        // keep.
        coneangles = Vec2(45.0f, 35.0f);
        lightcount = 1;
    }

    SpotLight::~SpotLight() noexcept(false) = default;

    SpotLight* SpotLight::Create(Entity* parent)
    {
        auto* light = new SpotLight();
        if (parent) light->SetParent(parent, false);
        // The global box follows the local one, so that the new light is
        // placed and found where its range reaches.
        light->UpdateAABB(LocalAABB);
        light->UpdateAABB(GlobalAABB);
        light->UpdateOctree(false);
        // Linking goes last, once the light's boxes and octree place are settled.
        light->UpdateLights();
        return light;
    }

    std::string SpotLight::GetClassName() { return "SpotLight"; }

    void SpotLight::UpdateAABB(int mask)
    {
        UpdateRangeAABB(mask);
        if (mask) Entity::UpdateAABB(mask);
    }

    Entity* SpotLight::Copy(bool recursive)
    {
        auto* copy = new SpotLight();
        CopyTo(copy, 1);
        CopyLightTo(copy);
        if (recursive) CopyKids(copy, 1);
        return copy;
    }

    Entity* SpotLight::Instance(bool recursive)
    {
        auto* instance = new SpotLight();
        CopyTo(instance, 0);
        CopyLightTo(instance);
        if (recursive) CopyKids(instance, 0);
        return instance;
    }

    // No box or octree update is needed, because the box doesn't depend on the cone.
    void SpotLight::SetConeAngles(float outer, float inner) { coneangles = Vec2(outer, inner); }

    Vec2 SpotLight::GetConeAngles() { return coneangles; }
}
