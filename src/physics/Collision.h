#pragma once

#include "foundation/math/Vec3.h"

namespace Quorvane
{
    class Body;

    // One collision event between two bodies, recorded by the physics
    // library's callbacks during a step and dispatched by the simulation
    // after it. The class also holds the collision type numbers and the
    // responses that the driver's response table stores for each pair of
    // types.
    class Collision
    {
    public:
        // Collision types.
        static constexpr int None = 0;
        static constexpr int Prop = 1;
        static constexpr int Scene = 2;
        static constexpr int Character = 3;
        static constexpr int Trigger = 4; // also the trigger response
        static constexpr int Debris = 5;

        // Responses (None 0 and Trigger 4 above complete the set).
        static constexpr int Collide = 1;

        // First body of the pair (not owned).
        Body* body0 = nullptr;
        // Second body of the pair (not owned).
        Body* body1 = nullptr;
        // Contact point in global space; (0, 0, 0) for trigger records.
        Vec3 position;
        // Contact normal as seen from body0; (0, 0, 0) for trigger records.
        Vec3 normal;
        // Contact speed along the normal, units per second; 0 for triggers.
        float speed = 0.0f;
    };
}
