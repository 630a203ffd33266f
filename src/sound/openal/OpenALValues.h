#pragma once

#include "foundation/math/Vec3.h"

#include <cmath>

namespace Quorvane::OpenALValues
{
    // OpenAL refuses negative gains, pitches and distances and non-finite
    // positions with an error that the next check would turn into a runtime
    // error. Values from game code and scripts are brought into range first.

    inline float Gain(float volume) { return volume > 0.0f && std::isfinite(volume) ? volume : 0.0f; }

    inline float Pitch(float pitch) { return pitch > 0.0f && std::isfinite(pitch) ? pitch : 0.0f; }

    inline float Distance(float range) { return range > 0.0f && std::isfinite(range) ? range : 0.0f; }

    inline bool Finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
}
