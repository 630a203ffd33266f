#pragma once

#include "scene/Entity.h"

#include <string>

namespace Quorvane
{
    // The plain scene node: an entity with a transform and nothing else,
    // used as a parent, a marker or a carrier of script components.
    class Pivot : public Entity
    {
    public:
        // A new pivot in the current world, parented to parent (keeping its
        // local values) when one is given, and queued for octree placement.
        static Pivot* Create(Entity* parent = nullptr);

        ~Pivot() noexcept(false) override;

        std::string GetClassName() override;
        Entity* Copy(bool recursive = true) override;
        Entity* Instance(bool recursive = true) override;

    protected:
        Pivot();
    };
}
