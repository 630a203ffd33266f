/*
 * Builds and duplicates lights bounded by a cube of their range. Create gets its object from the
 * graphics driver, then gives it boxes, an octree place and links to what it reaches. Copy and
 * Instance construct the light directly and have CopyTo and CopyLightTo fill it in.
 */
#include "scene/PointLight.h"

#include "foundation/Debug.h"
#include "graphics/GraphicsDriver.h"

namespace Quorvane
{
    PointLight::PointLight()
    {
        classid = PointLightClass;
        lightcount = 1;
    }

    PointLight::~PointLight() noexcept(false) = default;

    PointLight* PointLight::Create(Entity* parent)
    {
        GraphicsDriver* graphics = GraphicsDriver::GetCurrent();
        Debug::Assert(graphics != nullptr);
        PointLight* light = graphics->CreatePointLight();
        light->UpdateAABB(LocalAABB);
        light->UpdateAABB(GlobalAABB);
        // Both boxes are brought up to date before this, since placement goes by them.
        light->UpdateOctree(false);
        if (parent) light->SetParent(parent, true);
        // A new light lights what its box reaches at once, not only after
        // its first move.
        light->UpdateLights();
        return light;
    }

    std::string PointLight::GetClassName() { return "PointLight"; }

    Entity* PointLight::Copy(bool recursive)
    {
        auto* copy = new PointLight();
        CopyTo(copy, 1);
        CopyLightTo(copy);
        if (recursive) CopyKids(copy, 1);
        return copy;
    }

    Entity* PointLight::Instance(bool recursive)
    {
        auto* instance = new PointLight();
        CopyTo(instance, 0);
        CopyLightTo(instance);
        if (recursive) CopyKids(instance, 0);
        return instance;
    }

    void PointLight::UpdateAABB(int mask)
    {
        UpdateRangeAABB(mask);
        // The range step has run by now; a mask of 0 leaves the base class nothing to do.
        if (mask) Entity::UpdateAABB(mask);
    }
}
