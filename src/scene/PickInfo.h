#pragma once

#include "foundation/Object.h"
#include "foundation/math/Vec3.h"

#include <string>

namespace Quorvane
{
    class Entity;
    class Face;
    class Surface;

    // What a pick found: the point and normal of the hit and the object,
    // surface, face and triangle it lies on. A pick that finds nothing leaves
    // the record as it was, so a caller can tell a hit by what changed.
    class PickInfo : public Object
    {
    public:
        std::string GetClassName() override;

        // Hit point in global space.
        Vec3 position;
        // Unit surface normal at the hit, facing the side the pick came from.
        Vec3 normal;
        // Not owned; null when the pick was not made against entities.
        Entity* entity = nullptr;
        // Not owned.
        Surface* surface = nullptr;
        // Not owned.
        Face* face = nullptr;
        // Triangle number of the hit in its mesh; -1 when none.
        int triangle = -1;
    };
}
