/*
 * Holds decoded wave samples with their format, and ties each sound to the driver whose set lists
 * it. Load answers from the driver's cache or has the driver make and load a new sound; Reload
 * fills the fields from the file and then calls Upload, which a derived class can override to take
 * the samples. Play hands the sound to a new source.
 */
#include "sound/Sound.h"

#include "foundation/Bank.h"
#include "foundation/FileSystem.h"
#include "foundation/Stream.h"
#include "foundation/String.h"
#include "foundation/System.h"
#include "sound/Source.h"
#include "sound/SoundDriver.h"
#include "sound/WaveFile.h"

namespace Quorvane
{
    Sound::Sound() : Sound(SoundDriver::GetCurrent()) {}

    Sound::Sound(SoundDriver* driver) : sounddriver(driver)
    {
        if (sounddriver) sounddriver->sounds.insert(this);
    }

    Sound::~Sound() noexcept(false)
    {
        if (sounddriver) sounddriver->sounds.erase(this);
        sounddriver = nullptr;
        if (samples) samples->Release();
        samples = nullptr;
        Print("Deleting sound \"" + path + "\"");
    }

    std::string Sound::GetClassName() { return "Sound"; }

    bool Sound::Reload(int)
    {
        // The old samples go first, so a missing or unreadable file leaves the sound empty, not
        // with its former contents.
        Reset();
        Stream* stream = FileSystem::ReadFile(path);
        if (!stream) return false;
        WaveFile wave;
        bool read = false;
        try
        {
            read = wave.Read(stream);
        }
        catch (...)
        {
            // The stream's reference is given back on this path too, before the exception goes on
            // to the caller.
            stream->Release();
            throw;
        }
        stream->Release();
        if (!read) return false;
        // The sound holds this reference from here on; Reset or the destructor releases it.
        samples = wave.TakeSamples();
        length = wave.length;
        channels = wave.channels;
        format = wave.format;
        rate = wave.rate;
        bits = wave.bits;
        if (Upload()) return true;
        Reset();
        return false;
    }

    void Sound::Reset()
    {
        if (samples) samples->Release();
        samples = nullptr;
        length = 0.0f;
        channels = format = rate = bits = 0;
    }

    Sound* Sound::Copy()
    {
        if (!sounddriver) return nullptr;
        Sound* copy = sounddriver->CreateSound();
        if (!copy) return nullptr;
        if (samples) copy->samples = samples->Copy();
        copy->length = length;
        copy->channels = channels;
        copy->format = format;
        copy->rate = rate;
        copy->bits = bits;
        // A failed upload still returns a copy, but an empty one with length 0 and no samples.
        if (copy->samples && !copy->Upload()) copy->Reset();
        return copy;
    }

    float Sound::GetLength() { return length; }

    void Sound::Play()
    {
        // Without voices (no sound device) nothing would ever end the source.
        if (!sounddriver || sounddriver->CountChannels() <= 0) return;
        Source* source = sounddriver->CreateSource();
        if (!source) return;
        // The pointer is not kept after this call, so the source has to release itself when it
        // ends.
        source->releaseatend = true;
        source->SetSound(this);
        source->Play();
    }

    bool Sound::Upload() { return true; }

    // With the pointer null, the destructor skips the erase, and Copy and Play do nothing.
    void Sound::DriverDestroyed() { sounddriver = nullptr; }

    Sound* Sound::Load(const std::string& path, int flags)
    {
        SoundDriver* driver = SoundDriver::GetCurrent();
        if (!driver) return nullptr;
        // The line is printed even with Asset::LoadQuiet, and only when the
        // file is not found in the cache.
        if (!(flags & Asset::Unmanaged))
        {
            // An asset of another class under the same path casts to null, and loading goes on as
            // if nothing was cached.
            if (auto* cached = dynamic_cast<Sound*>(driver->FindAsset(path)))
            {
                // The caller gets a reference of its own to the shared sound.
                cached->AddRef();
                return cached;
            }
        }
        Print("Loading sound \"" + FileSystem::RealPath(path) + "...\"");
        return driver->LoadAsset<Sound>(path, flags, "sound", [driver] { return driver->CreateSound(); }, false);
    }
}
