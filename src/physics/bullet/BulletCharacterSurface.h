#pragma once

#include <btBulletCollisionCommon.h>

namespace Quorvane
{
    // The surface a character's sweep met at a point, in world space and
    // facing the character (the side the normal points to): the face of
    // the triangle touched on a triangle mesh; on a box or hull, of the
    // faces through the point the one facing most upwards (at the edge of
    // a top, the top). False where the shape has no faces to read (round
    // shapes, a mesh inside a compound): the touch's normal is all there
    // is.
    bool SurfaceMet(const btCollisionObject* object, const btCollisionWorld::LocalShapeInfo* info,
                    const btVector3& point, const btVector3& normal, btVector3& face);
}
