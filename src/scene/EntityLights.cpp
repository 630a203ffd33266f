// The entity's side of lighting: the lights that light it and the count of
// lights in its subtree.

#include "scene/Entity.h"

namespace Quorvane
{
    void Entity::ClearLights()
    {
        // Lights keep no list of their own entities yet; forgetting them is all.
        lights.clear();
        lightsdirty = true;
    }

    void Entity::AdjustLightCount(int delta)
    {
        if (delta == 0) return;
        lightcount += delta;
        if (parent) parent->AdjustLightCount(delta);
    }
}
