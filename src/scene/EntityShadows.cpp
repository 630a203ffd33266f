// Projected shadows of an entity. The shadow camera, buffers and model are
// made by the shadow renderer; until it exists they stay null and only the
// mode is stored.

#include "scene/Entity.h"

namespace Quorvane
{
    void Entity::SetShadowMode(int mode) { shadowmode = mode; }

    int Entity::GetShadowMode() { return shadowmode; }

    void Entity::UpdateShadowCamera() {}
}
