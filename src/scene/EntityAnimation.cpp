// Animation sequences and skeletons of an entity.

#include "scene/Entity.h"

namespace Quorvane
{
    // Only bones record their skeleton owner.
    void Entity::SetSkeletonOwner(Entity*) {}
}
