#pragma once

#include <btBulletDynamicsCommon.h>

namespace Quorvane
{
    // The radius of the largest sphere about the shape's origin that fits
    // inside it: how far the shape's centre stays from anything it touches
    // without passing into it. 0 for a shape that is not convex.
    btScalar InnerRadius(const btCollisionShape& shape);

    // Bullet's continuous collision for a moving body. A body whose centre
    // moves farther in one step than its inner radius allows could end a
    // step past a surface without thickness (a triangle of a mesh, a sheet)
    // and be pushed out behind it; above a motion threshold, Bullet sweeps a
    // sphere inside the body along the step's motion, stops the body where
    // the sphere first meets something it collides with and adds a contact
    // there for the solver. Every moving body gets it, with a threshold
    // that leaves bodies moving less than a part of their size alone; swept
    // collision (the entity's swept mode) sweeps from a smaller motion on,
    // for bodies that meet thin or fast things. Only convex bodies: Bullet
    // sweeps no compound.
    void SetContinuousCollision(btRigidBody& body, bool swept);

    // Bullet's dynamics world. Its continuous collision adds a contact for
    // a body it sweeps where the swept sphere would first meet something in
    // the step. A sweep that starts inside a triangle of a mesh the body is
    // resting or sliding on (a thin body whose centre has come close to the
    // surface) meets the triangle from inside and can answer a contact that
    // points into the surface, with the body's whole speed behind it: a
    // contact of the sweep with a mesh is left out where it points against
    // a contact the body had with that mesh in the step before.
    class ContinuousCollisionWorld : public btDiscreteDynamicsWorld
    {
    public:
        using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;

    protected:
        void createPredictiveContacts(btScalar timestep) override;
    };
}
