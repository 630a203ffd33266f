// Sound sources started by an entity follow it; none exist until the sound
// subsystem gives entities sources.

#include "scene/Entity.h"

namespace Quorvane
{
    void Entity::UpdateSounds() {}

    void Entity::ReleaseSources() { sources.clear(); }
}
