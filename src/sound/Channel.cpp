/*
 * Frees a taken voice and lowers the driver's used count with it.
 */
#include "sound/Channel.h"

#include "sound/SoundDriver.h"

namespace Quorvane
{
    void Channel::Stop()
    {
        if (free) return;
        free = true;
        if (driver && driver->usedchannels > 0) --driver->usedchannels;
    }
}
