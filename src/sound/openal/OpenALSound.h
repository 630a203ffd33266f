#pragma once

#include "sound/Sound.h"

#include <AL/al.h>

namespace Quorvane
{
    class OpenALSoundDriver;

    // A sound whose samples live in one OpenAL buffer.
    class OpenALSound : public Sound
    {
    public:
        explicit OpenALSound(OpenALSoundDriver* driver);
        // Deletes the buffer (taking it off any voice first).
        ~OpenALSound() noexcept(false) override;

        bool Reload(int flags = 0) override;
        // A fresh, empty buffer, then the base reset.
        void Reset() override;

        // The buffer name; 0 without a sound device.
        ALuint GetBuffer() const { return buffer; }

    protected:
        bool Upload() override;
        void DriverDestroyed() override;

    private:
        void DeleteBuffer();

        ALuint buffer = 0;
    };
}
