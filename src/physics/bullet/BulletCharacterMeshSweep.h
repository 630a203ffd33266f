#pragma once

#include <btBulletCollisionCommon.h>

namespace Quorvane
{
    // A character's upright cylinder swept against one triangle mesh of
    // static ground (a scaled mesh view, as bodies carry their meshes), the
    // way btCollisionWorld::objectQuerySingle sweeps it: the same triangles
    // in the same order, each met by Bullet's own continuous convex cast and
    // reported to the callback as Bullet reports it. Triangles the cylinder
    // cannot touch on its way are passed by before that cast, which is what
    // costs: those outside the volume it sweeps, behind it, and those it
    // could reach only further than *reach (a share of the sweep, which the
    // callback lowers as it finds nearer touches; hits beyond it would not
    // count). A triangle reaching far beyond what the sweep may touch (a
    // quad of a floor 1,000 wide), whose face the library's cast reads
    // imprecisely so far from its corners, is cast as the part of it within
    // reach, reported as the whole. With an inset, the triangles that reach
    // into the cylinder at the start, shrunk by the inset every way, are
    // passed by: ground it is being pushed out of does not hold it, the
    // rest of the same mesh (a floor under it) does. False, with nothing
    // done, for any other shape: the caller sweeps it the library's way.
    bool SweepCylinderAgainstMesh(const btCylinderShape* cylinder, const btTransform& from, const btTransform& to,
                                  const btCollisionObject* object, btCollisionWorld::ConvexResultCallback& callback,
                                  const btScalar* reach, btScalar inset = 0);

    // The same sweep against a box or hull of static ground far larger than
    // what the sweep may touch (a floor 1,000 wide), whose faces the
    // library's cast reads imprecisely so far from their corners: against
    // the part of it within reach, reported as the body itself. False, with
    // nothing done, for other shapes and for bodies not that large: the
    // caller sweeps them as they are.
    bool SweepCylinderAgainstLargeConvex(const btCylinderShape* cylinder, const btTransform& from,
                                         const btTransform& to, const btCollisionObject* object,
                                         btCollisionWorld::ConvexResultCallback& callback);

    // Any convex shape swept against a triangle mesh (bare, or a scaled
    // view) as the library sweeps it, each triangle met by its own
    // continuous convex cast and reported to the callback as it reports it,
    // except that a triangle reaching far beyond what the sweep may touch
    // is cast as the part of it within reach, reported as the whole: the
    // library's cast reads a large triangle's face imprecisely so far from
    // its corners (a thin body falling onto a floor of two triangles 1,000
    // across was let through). False, with nothing done, for any other
    // shape.
    bool SweepConvexAgainstMesh(const btConvexShape* shape, const btTransform& from, const btTransform& to,
                                const btCollisionObject* object, btCollisionWorld::ConvexResultCallback& callback);
}
