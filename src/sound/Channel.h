#pragma once

#include "foundation/Object.h"

namespace Quorvane
{
    class SoundDriver;

    // One voice of a sound driver's pool. A channel is free or taken: the
    // driver's GetFreeChannel takes it, Stop frees it.
    class Channel : public Object
    {
    public:
        Channel() = default;

        // Frees the channel: sets the free flag and lowers the driver's used
        // channel count. Back ends silence the voice first. A free channel
        // stays free and the count is not lowered twice.
        virtual void Stop();

        bool IsFree() const { return free; }

        // The driver whose pool holds the channel (set by CreateChannel).
        SoundDriver* driver = nullptr;

    private:
        friend class SoundDriver;
        bool free = true;
    };
}
