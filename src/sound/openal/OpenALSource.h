#pragma once

#include "sound/Source.h"

#include <AL/al.h>

namespace Quorvane
{
    class OpenALChannel;
    class OpenALSoundDriver;

    // A source of the OpenAL driver: its settings go to the voice it is
    // bound to, when it holds one.
    class OpenALSource : public Source
    {
    public:
        explicit OpenALSource(OpenALSoundDriver* driver);
        // Stops and releases the sound, then leaves the driver.
        ~OpenALSource() noexcept(false) override;

        void SetTime(float seconds) override;
        float GetTime() override;
        void Play() override;
        void Cue() override;
        void Pause() override;
        void Resume() override;
        void Stop() override;
        void SetVector(const Vec3& vector) override;
        void SetFloatPair(float a, float b) override;
        void SetSound(Sound* sound) override;
        int GetState() override;
        void SetVolume(float volume) override;
        void SetPitch(float pitch) override;
        void SetVelocity(float velocity) override;
        void SetRange(float range) override;
        void SetLoopMode(bool loop) override;
        void SetPosition(const Vec3& position) override;
        float GetPitch() override;

    private:
        OpenALChannel* Voice() const;
        // The bound voice's OpenAL source, with the driver's context current.
        ALuint VoiceName();
        // False when the driver has no voices at all (no sound device).
        bool CanSound();
        // Takes a free channel, binds and starts it; false when none is free.
        bool Start();
    };
}
