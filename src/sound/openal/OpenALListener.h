#pragma once

#include "sound/Listener.h"

namespace Quorvane
{
    class OpenALSoundDriver;

    // A listener that moves OpenAL's listener with its global matrix: the
    // position from the translation row, "at" from row j and "up" from row
    // k (as they are, not normalised), so that an unrotated listener hears a
    // source on +x on the right. It also moves the driver's listener
    // position, from which sources are range-culled.
    class OpenALListener : public Listener
    {
    public:
        explicit OpenALListener(OpenALSoundDriver* driver);

        Entity* Copy(bool recursive = true) override;
        Entity* Instance(bool recursive = true) override;
        void UpdateMatrix() override;
    };
}
