// Script components of an entity. Until components can be loaded an entity
// has none: adding one does nothing and no function is found.

#include "scene/Entity.h"

namespace Quorvane
{
    void Entity::AddComponent(const std::string&) {}

    bool Entity::CallFunction(const std::string&, Object*) { return false; }

    void Entity::CopyComponentsTo(Entity*) {}

    void Entity::ReleaseComponents() { components.clear(); }
}
