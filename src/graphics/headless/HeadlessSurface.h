#pragma once

#include "geometry/Surface.h"

namespace Quorvane
{
    // A surface of the headless back end: its batch is a HeadlessBatch and
    // drawing only counts.
    class HeadlessSurface : public Surface
    {
    public:
        HeadlessSurface();
        ~HeadlessSurface() noexcept(false) override;

        Surface* Copy() override;
        // Counts the draw; "Invalid draw mode." for primitive types other
        // than triangles, lines and points, as a real back end would.
        void Draw() override;

        int draws = 0;
    };
}
