#include "sound/openal/OpenALSource.h"

#include "foundation/System.h"
#include "sound/Sound.h"
#include "sound/openal/OpenALChannel.h"
#include "sound/openal/OpenALSound.h"
#include "sound/openal/OpenALSoundDriver.h"
#include "sound/openal/OpenALValues.h"

#include <cmath>

namespace Quorvane
{
    OpenALSource::OpenALSource(OpenALSoundDriver* owner) : Source(owner) {}

    OpenALSource::~OpenALSource() noexcept(false)
    {
        Stop();
        SetSound(nullptr);
        OpenALSoundDriver::CheckError();
    }

    OpenALChannel* OpenALSource::Voice() const { return static_cast<OpenALChannel*>(channel); }

    ALuint OpenALSource::VoiceName()
    {
        static_cast<OpenALSoundDriver*>(driver)->Use();
        return Voice()->GetName();
    }

    bool OpenALSource::CanSound() { return driver && driver->CountChannels() > 0; }

    bool OpenALSource::Start()
    {
        if (!channel) channel = driver->GetFreeChannel();
        if (!channel) return false;
        Voice()->Bind(this);
        alSourcePlay(VoiceName());
        OpenALSoundDriver::CheckError();
        return true;
    }

    void OpenALSource::SetTime(float seconds)
    {
        if (!channel) return;
        // OpenAL refuses a position outside the sound.
        float length = sound ? sound->GetLength() : 0.0f;
        if (!(seconds >= 0.0f) || !(seconds < length)) return;
        alSourcef(VoiceName(), AL_SEC_OFFSET, seconds);
        OpenALSoundDriver::CheckError();
    }

    float OpenALSource::GetTime()
    {
        if (state == Paused) return savedtime;
        if (state != Playing || !channel) return 0.0f;
        ALfloat seconds = 0.0f;
        alGetSourcef(VoiceName(), AL_SEC_OFFSET, &seconds);
        return seconds;
    }

    void OpenALSource::Play()
    {
        // Without voices nothing would ever end the source: it stays stopped.
        if (!sound || !CanSound()) return;
        state = Playing;
        savedtime = 0.0f;
        if (!InRange()) return;
        Start();
    }

    void OpenALSource::Cue()
    {
        if (!sound || !CanSound()) return;
        state = Playing;
        savedtime = GetTime();
    }

    void OpenALSource::Pause()
    {
        savedtime = GetTime();
        state = Paused;
        if (channel)
        {
            channel->Stop();
            channel = nullptr;
        }
        OpenALSoundDriver::CheckError();
    }

    void OpenALSource::Resume()
    {
        if (!sound || state != Paused || !CanSound()) return;
        state = Playing;
        // Out of range or without a free channel the saved time waits for
        // the driver's update to bind the source.
        if (!InRange()) return;
        if (!Start()) return;
        SetTime(savedtime);
        savedtime = 0.0f;
    }

    void OpenALSource::Stop()
    {
        state = Stopped;
        if (channel)
        {
            channel->Stop();
            channel = nullptr;
        }
        savedtime = 0.0f;
    }

    void OpenALSource::SetVector(const Vec3&) {}

    void OpenALSource::SetFloatPair(float a, float b)
    {
        floatpair[0] = a;
        floatpair[1] = b;
    }

    void OpenALSource::SetSound(Sound* newsound)
    {
        if (newsound == sound) return;
        // A sound's samples live in the device of the driver that loaded it:
        // another driver's voices cannot play them. The source is left
        // without a sound, so that it plays nothing.
        if (newsound && newsound->GetDriver() != driver)
        {
            Print("Error: Sound \"" + newsound->GetPath() + "\" belongs to another sound driver.");
            newsound = nullptr;
            if (!sound) return;
        }
        // Add before releasing: the old sound may be the last holder of the
        // new one's reference chain.
        if (newsound) newsound->AddRef();
        Sound* old = sound;
        sound = newsound;
        if (old) old->Release();
    }

    int OpenALSource::GetState() { return state; }

    void OpenALSource::SetVolume(float value)
    {
        volume = value;
        if (channel) alSourcef(VoiceName(), AL_GAIN, OpenALValues::Gain(volume));
    }

    void OpenALSource::SetPitch(float value)
    {
        pitch = value;
        if (channel) alSourcef(VoiceName(), AL_PITCH, OpenALValues::Pitch(pitch));
    }

    void OpenALSource::SetVelocity(float) {}

    void OpenALSource::SetRange(float value)
    {
        range = value;
        if (channel) alSourcef(VoiceName(), AL_MAX_DISTANCE, OpenALValues::Distance(range));
    }

    void OpenALSource::SetLoopMode(bool value)
    {
        loop = value;
        if (channel) alSourcei(VoiceName(), AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
    }

    void OpenALSource::SetPosition(const Vec3& value)
    {
        position = value;
        // A voice on the listener stays there: moving it would attenuate a
        // source that is meant to be heard everywhere.
        if (channel && Voice()->IsPositional() && OpenALValues::Finite(position))
            alSource3f(VoiceName(), AL_POSITION, position.x, position.y, position.z);
    }

    float OpenALSource::GetPitch()
    {
        if (channel)
        {
            ALfloat value = pitch;
            alGetSourcef(VoiceName(), AL_PITCH, &value);
            pitch = value;
        }
        return pitch;
    }
}
