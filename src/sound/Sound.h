#pragma once

#include "foundation/Asset.h"

#include <string>

namespace Quorvane
{
    class Bank;
    class SoundDriver;

    // PCM samples read from a RIFF "WAVE" file (see WaveFile), which the
    // back end uploads for playing. Sounds are shared through the driver's
    // asset cache by path. Play one with Sound::Play or through a Source.
    class Sound : public Asset
    {
    public:
        static constexpr int Mono8 = 1;
        static constexpr int Stereo8 = 2;
        static constexpr int Mono16 = 3;
        static constexpr int Stereo16 = 4;
        static constexpr int Mono32 = 5;
        static constexpr int Stereo32 = 6;

        Sound();
        // Prints "Deleting sound "<path>"".
        ~Sound() noexcept(false) override;

        std::string GetClassName() override;

        // Reads the wave file named by the path and uploads it. A file that
        // cannot be opened fails silently; a malformed one prints its error
        // line first.
        bool Reload(int flags = 0) override;
        // Empty again: no samples, zero length and format.
        void Reset() override;
        // A new sound of the same driver with a copy of the samples, the
        // same format and length, uploaded; no path. Null without a driver.
        Sound* Copy() override;
        // Seconds.
        virtual float GetLength();
        // Plays the sound once, without position, on a source of its own
        // that the driver releases when the sound has ended.
        virtual void Play();

        // Loads (or finds in the current driver's cache) the wave file at the
        // path. Asset::Unmanaged bypasses the cache, Asset::CreateNew keeps
        // the empty sound when reading fails; the "Loading" line is always
        // printed. Null on failure, after "Error: Failed to load sound ...".
        static Sound* Load(const std::string& path, int flags = 0);

        // The driver that made the sound; null once that driver is gone.
        SoundDriver* GetDriver() const { return sounddriver; }
        // The samples, null while the sound holds none.
        Bank* GetSamples() const { return samples; }
        int GetFormat() const { return format; }
        int GetChannels() const { return channels; }
        int GetSampleRate() const { return rate; }
        int GetBitsPerSample() const { return bits; }

    protected:
        // A sound of the given driver (back ends pass themselves).
        explicit Sound(SoundDriver* driver);
        // Hands the samples to the back end; true when it took them. The
        // base keeps them in memory only.
        virtual bool Upload();
        // The driver is going away: its objects (buffers) are gone with it.
        virtual void DriverDestroyed();

        SoundDriver* sounddriver = nullptr;
        Bank* samples = nullptr;
        float length = 0.0f;
        int channels = 0;
        int format = 0;
        int rate = 0;
        int bits = 0;

    private:
        friend class SoundDriver;
    };
}
