#pragma once

#include "foundation/Time.h"
#include "graphics/GraphicsDriver.h"
#include "physics/PhysicsDriver.h"
#include "physics/bullet/BulletPhysicsDriver.h"

namespace Quorvane::Bench
{
    // The game clock of the physics benchmarks, in milliseconds: each moves
    // it on by hand, a frame at a time.
    inline int clockvalue = 0;

    // No graphics driver, a Bullet physics driver and the benchmark's clock,
    // once.
    inline void Ready()
    {
        static const bool ready = [] {
            GraphicsDriver::SetCreator(nullptr);
            PhysicsDriver::SetCurrent(BulletPhysicsDriver::Create());
            Time::SetClock([] { return clockvalue; });
            return true;
        }();
        (void)ready;
    }
}
