#pragma once

#include <btBulletDynamicsCommon.h>

#include <vector>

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

    // Bullet's dynamics world. Its continuous collision sweeps a sphere
    // inside a fast body along the step: the body is stopped where the
    // sphere first meets something, and a contact is added there. A sweep
    // that starts inside what the body touches (a thin body resting or
    // sliding on a surface, whose centre has come close to it) meets a
    // mesh's triangles at once, from inside: the body would be held where it
    // is, step after step, with a contact pointing anywhere. For the sweeps
    // of a step each body's sphere (and the motion from which it is swept)
    // is made smaller where it must to start clear of every mesh surface the
    // body's contacts touch, and a body whose centre has passed one is not
    // swept in that step. A body whose centre has come within half its
    // sphere of a mesh surface it touches is swept from that smaller motion
    // on even where it moves too little to be swept otherwise: a long body
    // landing tilted on a sheet, turned about its first contact, brings its
    // other end down far into the sheet and its centre close above it. The
    // contact of a sweep that meets a face the body's own sphere already
    // reaches into lets the centre come no nearer to it (the fitted sphere
    // meets it a little ahead). A contact of the sweep with a mesh is also
    // left out where it points against a contact the body had with that
    // mesh in the step before; a body whose step its sweep then cuts short
    // keeps none of its velocity into the face met (the solver, without that
    // contact, did not take it away). A body that comes near a mesh and
    // nothing else, touching nothing, is swept with a sphere no smaller than
    // a hundredth (Bullet's sweep places a smaller one against a large
    // triangle no better than that). A mesh triangle reaching far beyond the
    // part of it a sweep may touch is swept as that part: Bullet's sweep can
    // miss a triangle 200 units across altogether.
    // The sweeps are otherwise Bullet's, and so are the integration and the
    // predictive contacts made from them (its speculative restitution,
    // which the engine leaves off, is not made).
    class ContinuousCollisionWorld : public btDiscreteDynamicsWorld
    {
    public:
        using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;

        // Bodies placed anew (teleported) meet meshes afresh: what their
        // pairs with meshes kept from where they were (contacts, and the
        // side of each surface they were held on) is dropped. A body put
        // against a surface it was behind, or on the other side of a sheet,
        // would be held on the side it left. Sorts the list.
        void Placed(std::vector<const btCollisionObject*>& bodies);

    protected:
        void createPredictiveContacts(btScalar timestep) override;
        void integrateTransforms(btScalar timestep) override;

    private:
        // The swept spheres fitted for the sweeps of a step, and put back.
        class Fitted;
        // The bodies whose sweep contact was left out in this step (sorted).
        std::vector<const btCollisionObject*> unseen;
    };
}
