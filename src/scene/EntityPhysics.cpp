// The entity's side of physics: mass, physics mode, collision type, shape,
// body and character controller. Until the physics subsystem gives entities
// bodies, shapes and controllers, those members stay null, the values are
// only stored and the steps that would reach the simulation do nothing.

#include "scene/Entity.h"

namespace Quorvane
{
    void Entity::SetMass(float value) { mass = value; }

    float Entity::GetMass() { return mass; }

    void Entity::SetPhysicsMode(int mode) { physicsmode = mode; }

    int Entity::GetPhysicsMode() { return physicsmode; }

    void Entity::SetCharacterControllerAngle(float angle) { charactercontrollerangle = angle; }

    float Entity::GetCharacterControllerAngle() { return charactercontrollerangle; }

    void Entity::SetCollisionType(int type) { collisiontype = type; }

    int Entity::GetCollisionType() { return collisiontype; }

    void Entity::SetShape(Shape*, const Mat4&) {}

    void Entity::SetShape(Shape* newshape) { SetShape(newshape, Mat4()); }

    Shape* Entity::GetShape() { return shape; }

    void Entity::SyncBody(bool) {}

    void Entity::SyncCharacterController() {}

    void Entity::ReleaseCharacterController() {}

    void Entity::StopFollowers() {}

    void Entity::DeleteJoints() { joints.clear(); }

    void Entity::FreeBody() {}
}
