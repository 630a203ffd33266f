#pragma once

#include "foundation/math/Vec3.h"

namespace Quorvane
{
    // State of the hand-held device features (acceleration, orientation,
    // touch points). On the desktop nothing ever changes it: the
    // acceleration stays (0, 0, 0) and no touch point is ever down.
    class Device
    {
    public:
        static constexpr int Landscape = 0;
        static constexpr int Portrait = 1;
        static constexpr int TouchPoints = 20;

        static Vec3 GetAcceleration();
        static void SetOrientation(int orientation);
        static int GetOrientation();
        // Touch point queries for indices 0 to 19; any other index answers
        // false or 0.
        static bool TouchDown(int index);
        // The hit flag, cleared by reading it.
        static bool TouchHit(int index);
        static float TouchX(int index);
        static float TouchY(int index);
    };
}
