#pragma once

#include "sound/Channel.h"

#include <AL/al.h>

namespace Quorvane
{
    class OpenALSoundDriver;
    class Source;

    // One OpenAL source used as a voice of the driver's pool.
    class OpenALChannel : public Channel
    {
    public:
        explicit OpenALChannel(OpenALSoundDriver* driver);
        ~OpenALChannel() noexcept(false) override;

        // Stops the voice and takes its buffer off, then frees the channel.
        void Stop() override;
        // Copies the source's sound, loop flag, position mode, volume and
        // pitch onto the voice. The source must have a sound.
        virtual void Bind(Source* source);

        ALuint GetName() const { return name; }
        // True when the last Bind placed the voice in the world (range above
        // 0); false when it sits on the listener.
        bool IsPositional() const { return positional; }

    private:
        void Use();

        ALuint name = 0;
        bool positional = false;
    };
}
