#pragma once

#include <btBulletCollisionCommon.h>

namespace Quorvane
{
    // The surface a character's sweep met at a point, in world space and
    // facing the character (the side the normal points to): of the faces
    // through the point (the triangles of a triangle mesh there, whichever
    // one the library reported; the faces of a box or hull) the one facing
    // most upwards (at the edge of a top, the top). False where the shape
    // has no faces to read (round shapes, a mesh inside a compound): the
    // touch's normal is all there is.
    bool SurfaceMet(const btCollisionObject* object, const btCollisionWorld::LocalShapeInfo* info,
                    const btVector3& point, const btVector3& normal, btVector3& face);
}
