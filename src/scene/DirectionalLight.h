#pragma once

#include "scene/Light.h"

#include <list>

namespace Quorvane
{
    // A light that shines along its z axis over the whole scene. It links
    // with no entity; the renderer takes up to four of the world's shown
    // directional lights for every drawn instance.
    class DirectionalLight : public Light
    {
    public:
        // A new directional light in the current world, parented to parent
        // (keeping its local values) when one is given.
        static DirectionalLight* Create(Entity* parent = nullptr);

        // Leaves the world's directional-light list.
        ~DirectionalLight() noexcept(false) override;

        std::string GetClassName() override;
        // Copies and instances carry the range along.
        Entity* Copy(bool recursive = true) override;
        Entity* Instance(bool recursive = true) override;
        // The plain entity behaviour: nothing to gather.
        void UpdateMatrix() override;

        // Position in the world's directional-light list.
        std::list<DirectionalLight*>::iterator worlddirectionallink;
        bool inworlddirectionallights = false;

    protected:
        DirectionalLight();
    };
}
