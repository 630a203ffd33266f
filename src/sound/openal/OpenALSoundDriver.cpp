/*
 * Runs one OpenAL device and context and shares a limited set of voices among the sources. Create
 * passes a device to Open, which either leaves both device and context set or clears both; a null
 * context is what makes the other methods fall silent. Update does the regular work: it ends
 * sources whose voice has stopped, takes voices from sources out of range and gives free ones to
 * playing sources that wait. Several contexts may exist in one process, so methods call Use before
 * they touch OpenAL.
 */
#include "sound/openal/OpenALSoundDriver.h"

#include "foundation/Debug.h"
#include "foundation/System.h"
#include "sound/Source.h"
#include "sound/openal/OpenALChannel.h"
#include "sound/openal/OpenALListener.h"
#include "sound/openal/OpenALSound.h"
#include "sound/openal/OpenALSource.h"

#include <string>

namespace Quorvane
{
    namespace
    {
        std::string DeviceErrorName(ALCenum error)
        {
            switch (error)
            {
            case ALC_INVALID_DEVICE: return "ALC_INVALID_DEVICE";
            case ALC_INVALID_CONTEXT: return "ALC_INVALID_CONTEXT";
            case ALC_INVALID_ENUM: return "ALC_INVALID_ENUM";
            case ALC_INVALID_VALUE: return "ALC_INVALID_VALUE";
            case ALC_OUT_OF_MEMORY: return "ALC_OUT_OF_MEMORY";
            default: return "Unknown error";
            }
        }
    }

    OpenALSoundDriver::OpenALSoundDriver() : SoundDriver("OpenAL") {}

    OpenALSoundDriver::~OpenALSoundDriver() noexcept(false)
    {
        // The voices and buffers are deleted in this driver's context; the
        // context that was current before is current again afterwards.
        ALCcontext* previous = alcGetCurrentContext();
        // Made current directly, since the deletions below act on whichever context is current.
        if (context) alcMakeContextCurrent(context);
        // Clears the sources' channel pointers before DeleteChannels runs, so that no source is
        // left pointing at a deleted channel.
        Deactivate();
        DetachAll();
        DeleteChannels();
        if (context)
        {
            // A context must not be current when it is destroyed. If this one was already current
            // on entry, there is nothing to go back to and null is set instead.
            alcMakeContextCurrent(previous != context ? previous : nullptr);
            // The context goes before the device: OpenAL refuses to close a device that still has
            // contexts.
            alcDestroyContext(context);
            context = nullptr;
        }
        if (device)
        {
            alcCloseDevice(device);
            device = nullptr;
        }
    }

    OpenALSoundDriver* OpenALSoundDriver::Create()
    {
        OpenALSoundDriver* driver = new OpenALSoundDriver;
        // A null device is passed on as it is; Open prints the error and the caller still gets a
        // driver, only a silent one.
        driver->Open(alcOpenDevice(nullptr), nullptr);
        return driver;
    }

    OpenALSoundDriver* OpenALSoundDriver::Create(ALCdevice* device, const ALCint* attributes)
    {
        OpenALSoundDriver* driver = new OpenALSoundDriver;
        driver->Open(device, attributes);
        return driver;
    }

    bool OpenALSoundDriver::DeviceFailed(const char* during)
    {
        // Reading the error also clears it, so each call reports only what happened since the one
        // before.
        ALCenum error = alcGetError(device);
        if (error == ALC_NO_ERROR) return false;
        Print(std::string("Error: OpenAL: ") + DeviceErrorName(error) + " (" + during + ").");
        return true;
    }

    void OpenALSoundDriver::Open(ALCdevice* opened, const ALCint* attributes)
    {
        // No sound output is not fatal: the engine runs without sound.
        device = opened;
        if (!device)
        {
            Print("Error: Failed to initialize sound device.");
            return;
        }
        // The result is not needed: an error from opening is printed and cleared here, so it
        // cannot make the context check below fail.
        DeviceFailed("opening the device");
        context = alcCreateContext(device, attributes);
        // An error counts as failure even when a context was returned, which is why the branch may
        // have one to destroy.
        if (DeviceFailed("creating the context") || !context)
        {
            Print("Error: Failed to initialize sound context.");
            if (context) alcDestroyContext(context);
            context = nullptr;
            alcCloseDevice(device);
            device = nullptr;
            return;
        }
        if (!alcMakeContextCurrent(context) || DeviceFailed("making the context current"))
        {
            Print("Error: Failed to initialize sound context.");
            alcDestroyContext(context);
            context = nullptr;
            alcCloseDevice(device);
            device = nullptr;
            return;
        }
        // The distance model belongs to the context, so it can only be set once that is current.
        // Under the linear model a source's range, sent as AL_MAX_DISTANCE, is where attenuation
        // ends.
        alDistanceModel(AL_LINEAR_DISTANCE);
        CheckError();
    }

    void OpenALSoundDriver::CheckError()
    {
        // alGetError without a current context reports an error of its own.
        if (!alcGetCurrentContext()) return;
        // OpenAL holds the first error until it is read, and reading clears it. The name reported
        // is therefore the earliest failure since the last check, perhaps from a call well before
        // this one.
        ALenum error = alGetError();
        switch (error)
        {
        case AL_NO_ERROR: return;
        case AL_INVALID_NAME: Debug::Error("OpenAL: AL_INVALID_NAME");
        case AL_INVALID_ENUM: Debug::Error("OpenAL: AL_INVALID_ENUM");
        case AL_INVALID_VALUE: Debug::Error("OpenAL: AL_INVALID_VALUE");
        case AL_INVALID_OPERATION: Debug::Error("OpenAL: AL_INVALID_OPERATION");
        case AL_OUT_OF_MEMORY: Debug::Error("OpenAL: AL_OUT_OF_MEMORY");
        default: Debug::Error("OpenAL: Unknown error");
        }
    }

    void OpenALSoundDriver::DetachBuffer(ALuint buffer)
    {
        if (!context || !buffer) return;
        Use();
        // Goes through the whole pool without stopping at a match, because several voices can play
        // the same sound at once.
        for (Channel* channel : channels)
        {
            ALuint name = static_cast<OpenALChannel*>(channel)->GetName();
            ALint attached = 0;
            alGetSourcei(name, AL_BUFFER, &attached);
            if (static_cast<ALuint>(attached) != buffer) continue;
            // The source keeps its channel; the next update finds the voice
            // stopped and ends the source.
            alSourceStop(name);
            // Only a stopped source accepts a change of buffer, hence the stop just before.
            alSourcei(name, AL_BUFFER, 0);
        }
        CheckError();
    }

    // Takes the voices away but leaves each source's state alone. A source that was Playing still
    // is, so the Update in Activate finds it without a channel and binds it again.
    void OpenALSoundDriver::Deactivate()
    {
        Use();
        ForEachSource([](Source* source) {
            if (!source->channel) return;
            source->channel->Stop();
            source->channel = nullptr;
        });
    }

    void OpenALSoundDriver::Activate()
    {
        Use();
        Update();
    }

    Listener* OpenALSoundDriver::CreateListener() { return new OpenALListener(this); }

    // Sources also read this through CanSound: with 0 they refuse to play, since no voice would
    // ever end them.
    int OpenALSoundDriver::CountChannels() { return context ? 16 : 0; }

    Channel* OpenALSoundDriver::CreateChannel()
    {
        if (!context) return nullptr;
        Use();
        return new OpenALChannel(this);
    }

    Sound* OpenALSoundDriver::CreateSound() { return new OpenALSound(this); }

    Source* OpenALSoundDriver::CreateSource() { return new OpenALSource(this); }

    // Handles each source in a fixed order: end it if its voice has stopped, silence it if out of
    // range, and only then look for a voice. Voices given up by earlier sources can thus serve
    // later ones in the same pass.
    void OpenALSoundDriver::Update()
    {
        if (!context) return;
        Use();
        ForEachSource([this](Source* source) {
            bool inrange = source->InRange();
            if (OpenALChannel* channel = static_cast<OpenALChannel*>(source->channel))
            {
                // Starts as stopped, so a query that writes nothing ends the source instead of
                // leaving it bound for good.
                ALint state = AL_STOPPED;
                alGetSourcei(channel->GetName(), AL_SOURCE_STATE, &state);
                // A paused source never gets here, because Pause gives its channel back. A voice
                // that is not playing has run out or was stopped by DetachBuffer.
                if (state != AL_PLAYING)
                {
                    channel->Stop();
                    source->channel = nullptr;
                    source->state = Source::Stopped;
                    source->savedtime = 0.0f;
                    // Whoever takes an owned source off its entity's list
                    // releases it; so do sources left to the driver.
                    if (source->LeaveOwner() || source->releaseatend) source->Release();
                    // The source may be gone after the release, so nothing below may touch it.
                    return;
                }
            }
            if (!inrange)
            {
                // The state stays Playing, which lets the source start once it is back in range. A
                // source without a channel keeps its saved time: resumed at 3.5 s while out of
                // range, it later starts at 3.5 s.
                if (source->channel)
                {
                    source->channel->Stop();
                    source->channel = nullptr;
                    // Back in range it starts again from the beginning.
                    source->savedtime = 0.0f;
                }
                return;
            }
            if (source->channel || source->state != Source::Playing || !source->sound) return;
            // With every voice taken, waiting sources need not search the pool.
            if (!channels.empty() && usedchannels >= static_cast<int>(channels.size())) return;
            // An empty pool gets past the check above on purpose of its extra test: 0 used of 0
            // would otherwise count as full, and this call would never be reached.
            OpenALChannel* channel = static_cast<OpenALChannel*>(GetFreeChannel());
            if (!channel) return;
            // Set before SetTime below, which does nothing for a source without a channel.
            source->channel = channel;
            channel->Bind(source);
            alSourcePlay(channel->GetName());
            // A resumed source that waited for a channel continues where it
            // was paused.
            if (source->savedtime > 0.0f) source->SetTime(source->savedtime);
            // Cleared once used, or a later start would jump to this old position.
            source->savedtime = 0.0f;
            CheckError();
        });
    }
}
