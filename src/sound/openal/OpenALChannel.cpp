#include "sound/openal/OpenALChannel.h"

#include "sound/Source.h"
#include "sound/openal/OpenALSound.h"
#include "sound/openal/OpenALSoundDriver.h"
#include "sound/openal/OpenALValues.h"

namespace Quorvane
{
    OpenALChannel::OpenALChannel(OpenALSoundDriver* owner)
    {
        driver = owner;
        Use();
        alGenSources(1, &name);
        OpenALSoundDriver::CheckError();
        // With the linear model, reference distance 0 and roll-off 1, a
        // positional voice falls from full gain at the listener to silence
        // at its maximum distance.
        alSourcei(name, AL_REFERENCE_DISTANCE, 0);
        alSourcef(name, AL_ROLLOFF_FACTOR, 1.0f);
        OpenALSoundDriver::CheckError();
    }

    OpenALChannel::~OpenALChannel() noexcept(false)
    {
        if (name)
        {
            Use();
            alSourceStop(name);
            alSourcei(name, AL_BUFFER, 0);
            alDeleteSources(1, &name);
            name = 0;
        }
        OpenALSoundDriver::CheckError();
    }

    void OpenALChannel::Stop()
    {
        // A free voice holds no buffer, so that a sound can always delete its
        // own.
        Use();
        alSourceStop(name);
        alSourcei(name, AL_BUFFER, 0);
        OpenALSoundDriver::CheckError();
        Channel::Stop();
    }

    void OpenALChannel::Use()
    {
        if (driver) static_cast<OpenALSoundDriver*>(driver)->Use();
    }

    void OpenALChannel::Bind(Source* source)
    {
        Use();
        OpenALSoundDriver::CheckError();
        OpenALSound* sound = static_cast<OpenALSound*>(source->sound);
        // Buffer names are the device's own: a sound of another driver (set
        // on the source behind SetSound's back) plays nothing here rather
        // than a buffer of this device that happens to have the same name.
        if (sound && sound->GetDriver() != driver) sound = nullptr;
        // OpenAL changes no buffer under a playing voice (a bound source that
        // plays again starts from the beginning).
        alSourceStop(name);
        alSourcei(name, AL_BUFFER, sound ? static_cast<ALint>(sound->GetBuffer()) : 0);
        OpenALSoundDriver::CheckError();
        alSourcei(name, AL_LOOPING, source->loop ? AL_TRUE : AL_FALSE);
        positional = source->range > 0.0f;
        if (positional)
        {
            alSourcef(name, AL_ROLLOFF_FACTOR, 1.0f);
            alSourcef(name, AL_MAX_DISTANCE, OpenALValues::Distance(source->range));
            alSourcei(name, AL_SOURCE_RELATIVE, AL_FALSE);
            if (OpenALValues::Finite(source->position))
                alSource3f(name, AL_POSITION, source->position.x, source->position.y, source->position.z);
        }
        else
        {
            // The voice sits on the listener.
            alSourcei(name, AL_SOURCE_RELATIVE, AL_TRUE);
            alSource3f(name, AL_POSITION, 0.0f, 0.0f, 0.0f);
        }
        alSourcef(name, AL_GAIN, OpenALValues::Gain(source->volume));
        alSourcef(name, AL_PITCH, OpenALValues::Pitch(source->pitch));
        OpenALSoundDriver::CheckError();
    }
}
