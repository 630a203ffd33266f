/*
 * Keeps a sound's samples in one OpenAL buffer, where voices can play them. The constructor
 * generates the buffer, Upload fills it and Reset swaps it for an empty one. A buffer of 0 means
 * there is nothing to fill or delete, which is how sounds live under a silent driver. Deletion
 * goes through the driver, because voices must let go of the buffer first.
 */
#include "sound/openal/OpenALSound.h"

#include "foundation/Bank.h"
#include "sound/openal/OpenALSoundDriver.h"

namespace Quorvane
{
    OpenALSound::OpenALSound(OpenALSoundDriver* driver) : Sound(driver)
    {
        if (driver && driver->IsOpen())
        {
            driver->Use();
            alGenBuffers(1, &buffer);
            OpenALSoundDriver::CheckError();
        }
    }

    OpenALSound::~OpenALSound() noexcept(false)
    {
        // Reads off any error left by earlier calls, so that the check after the deletion reports
        // only the deletion's own.
        OpenALSoundDriver::CheckError();
        DeleteBuffer();
        OpenALSoundDriver::CheckError();
    }

    void OpenALSound::DeleteBuffer()
    {
        if (!buffer) return;
        // Without its driver the buffer went with the device.
        if (sounddriver)
        {
            // Detaching makes the driver's context current.
            static_cast<OpenALSoundDriver*>(sounddriver)->DetachBuffer(buffer);
            alDeleteBuffers(1, &buffer);
        }
        buffer = 0;
    }

    bool OpenALSound::Reload(int flags) { return Sound::Reload(flags); }

    void OpenALSound::Reset()
    {
        if (buffer)
        {
            DeleteBuffer();
            // DetachBuffer has already made the right context current for this call.
            alGenBuffers(1, &buffer);
            OpenALSoundDriver::CheckError();
        }
        Sound::Reset();
    }

    bool OpenALSound::Upload()
    {
        // Comes before the error check, which reads the current context's error.
        if (buffer && sounddriver) static_cast<OpenALSoundDriver*>(sounddriver)->Use();
        OpenALSoundDriver::CheckError();
        ALenum alformat;
        // The format is checked before the buffer, so 24-bit samples fail even without a sound
        // device.
        if (bits == 8 && channels == 1) alformat = AL_FORMAT_MONO8;
        else if (bits == 8 && channels == 2) alformat = AL_FORMAT_STEREO8;
        else if (bits == 16 && channels == 1) alformat = AL_FORMAT_MONO16;
        else if (bits == 16 && channels == 2) alformat = AL_FORMAT_STEREO16;
        else return false;
        // Without a sound device the samples stay in memory only.
        if (!buffer || !samples) return true;
        alBufferData(buffer, alformat, samples->GetData(), samples->GetSize(), rate);
        OpenALSoundDriver::CheckError();
        return true;
    }

    void OpenALSound::DriverDestroyed()
    {
        // With the name forgotten, a later DeleteBuffer returns at once.
        buffer = 0;
        Sound::DriverDestroyed();
    }
}
