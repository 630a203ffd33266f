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
    // count). False, with nothing done, for any other shape: the caller
    // sweeps it the library's way.
    bool SweepCylinderAgainstMesh(const btCylinderShape* cylinder, const btTransform& from, const btTransform& to,
                                  const btCollisionObject* object, btCollisionWorld::ConvexResultCallback& callback,
                                  const btScalar* reach);
}
