#pragma once

#include "sound/SoundDriver.h"

#include <AL/al.h>
#include <AL/alc.h>

namespace Quorvane
{
    // The sound driver over OpenAL: one device and context, the linear
    // distance model and a pool of 16 voices (OpenAL sources).
    //
    // Without a device (no sound card and no null output) the driver prints
    // an error line and runs silent: it has no voices, and sources and
    // sounds do nothing audible.
    class OpenALSoundDriver : public SoundDriver
    {
    public:
        // Stops and deletes the voices, detaches the sources and sounds, then
        // destroys the context and closes the device.
        ~OpenALSoundDriver() noexcept(false) override;

        void Deactivate() override;
        // Makes the driver's context OpenAL's current one, then updates.
        void Activate() override;
        Listener* CreateListener() override;
        // 16 with a device, 0 without one.
        int CountChannels() override;
        Channel* CreateChannel() override;
        Sound* CreateSound() override;
        Source* CreateSource() override;
        void Update() override;

        // A driver on the default device; it is not made current.
        static OpenALSoundDriver* Create();
        // A driver on a device opened by the caller (for example OpenAL
        // Soft's loopback device), which the driver takes over; the context
        // gets the given attribute list (null for none).
        static OpenALSoundDriver* Create(ALCdevice* device, const ALCint* attributes);

        // Reports a pending OpenAL error of the current context as a runtime
        // error ("OpenAL: AL_INVALID_NAME", ...). Nothing without a context.
        static void CheckError();

        // Takes a buffer off every voice that holds it, so that it can be
        // deleted (OpenAL refuses to delete a buffer in use).
        void DetachBuffer(ALuint buffer);

        // Makes the driver's context OpenAL's current one: every OpenAL call
        // of the driver and its objects goes to it, whichever driver is
        // current.
        void Use()
        {
            if (context && alcGetCurrentContext() != context) alcMakeContextCurrent(context);
        }

        // True while the driver has a working device and context.
        bool IsOpen() const { return context != nullptr; }
        ALCdevice* GetDevice() const { return device; }
        ALCcontext* GetContext() const { return context; }

    private:
        OpenALSoundDriver();
        void Open(ALCdevice* opened, const ALCint* attributes);
        // Prints the pending device error, if any; true when there was one.
        bool DeviceFailed(const char* during);

        ALCdevice* device = nullptr;
        ALCcontext* context = nullptr;
    };
}
