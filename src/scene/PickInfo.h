#pragma once

#include "foundation/Object.h"
#include "foundation/math/Vec3.h"

#include <string>

namespace Quorvane
{
    class Entity;
    class Face;
    class Surface;

    // The result of a pick. A pick writes only what it found and never
    // clears the rest, so use a fresh record (or reset it) for each pick.
    class PickInfo : public Object
    {
    public:
        PickInfo();
        ~PickInfo() noexcept(false) override;

        std::string GetClassName() override;

        // Point and surface normal of the hit.
        Vec3 position;
        Vec3 normal;
        // What was hit; none of these is a counted reference.
        Entity* entity = nullptr;
        Surface* surface = nullptr;
        Face* face = nullptr;
        // Triangle (or face attribute) hit; -1 when none.
        int triangle = -1;
    };
}
