#pragma once

// Shared by the sound tests: wave files written byte by byte, and a sound
// driver on OpenAL Soft's loopback device, which mixes on demand into
// memory (float samples, so silence is exactly 0).

#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "support/TempFolder.h"
#include "foundation/Asset.h"
#include "sound/Sound.h"
#include "sound/SoundDriver.h"
#include "sound/Source.h"
#include "sound/openal/OpenALSoundDriver.h"

#include <gtest/gtest.h>

#include <AL/alc.h>
#include <AL/alext.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Quorvane::Testing
{
    // RIFF "WAVE" files built in memory, field by field.
    namespace Wave
    {
        inline std::string U16(unsigned value)
        {
            return std::string{static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
        }

        inline std::string U32(std::uint32_t value)
        {
            return U16(value & 0xFFFF) + U16(value >> 16);
        }

        // A chunk with its real size (or a forged one) and the pad byte an
        // odd size needs.
        inline std::string Chunk(const std::string& tag, const std::string& body, long long declared = -1)
        {
            std::uint32_t size = declared < 0 ? static_cast<std::uint32_t>(body.size()) : static_cast<std::uint32_t>(declared);
            std::string chunk = tag + U32(size) + body;
            if (body.size() % 2) chunk += '\0';
            return chunk;
        }

        // The body of a "fmt " chunk; extra bytes follow the 16 fixed ones.
        inline std::string Format(int channels, std::uint32_t rate, int bits, unsigned tag = 1, const std::string& extra = "")
        {
            unsigned align = static_cast<unsigned>(channels * bits / 8);
            return U16(tag) + U16(static_cast<unsigned>(channels)) + U32(rate) + U32(rate * align) + U16(align) +
                   U16(static_cast<unsigned>(bits)) + extra;
        }

        inline std::string File(const std::string& chunks)
        {
            return "RIFF" + U32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
        }

        // A plain PCM file: "fmt " then "data".
        inline std::string Pcm(int channels, std::uint32_t rate, int bits, const std::string& samples)
        {
            return File(Chunk("fmt ", Format(channels, rate, bits)) + Chunk("data", samples));
        }

        // 16-bit mono samples of a sine wave.
        inline std::string Sine(int frames, int rate, float frequency = 440.0f, float amplitude = 16000.0f)
        {
            std::string bytes;
            bytes.reserve(static_cast<size_t>(frames) * 2);
            for (int i = 0; i < frames; ++i)
            {
                double value = amplitude * std::sin(2.0 * M_PI * frequency * i / rate);
                bytes += U16(static_cast<unsigned>(static_cast<std::int16_t>(std::lround(value))) & 0xFFFF);
            }
            return bytes;
        }

        // A stream over a copy of the bytes; the stream owns its bank.
        inline BankStream* Stream(const std::string& bytes)
        {
            Bank* bank = Bank::Create(static_cast<int>(bytes.size()));
            if (!bytes.empty()) std::memcpy(bank->GetData(), bytes.data(), bytes.size());
            return BankStream::Create(bank, true);
        }
    }

    constexpr int MixRate = 48000;

    // A new OpenAL driver on a loopback device that mixes float stereo at
    // MixRate. Fails the test (never skips) when it cannot be made.
    inline OpenALSoundDriver* OpenLoopbackDriver()
    {
        ALCdevice* device = alcLoopbackOpenDeviceSOFT(nullptr);
        EXPECT_NE(device, nullptr) << "OpenAL Soft's loopback device did not open";
        if (device)
        {
            EXPECT_TRUE(alcIsRenderFormatSupportedSOFT(device, MixRate, ALC_STEREO_SOFT, ALC_FLOAT_SOFT));
        }
        const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT,
                                     ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                     ALC_FREQUENCY, MixRate,
                                     ALC_HRTF_SOFT, ALC_FALSE,
                                     ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE,
                                     0};
        OpenALSoundDriver* driver = OpenALSoundDriver::Create(device, attributes);
        EXPECT_TRUE(driver->IsOpen()) << "the loopback context did not start";
        return driver;
    }

    // Mixes the next frames of a driver's loopback device: interleaved left,
    // right.
    inline std::vector<float> Render(OpenALSoundDriver* driver, int frames)
    {
        std::vector<float> mix(static_cast<size_t>(frames) * 2, 0.0f);
        if (driver && driver->GetDevice()) alcRenderSamplesSOFT(driver->GetDevice(), mix.data(), frames);
        return mix;
    }

    // A loopback driver, current while the object lives.
    class LoopbackSound
    {
    public:
        LoopbackSound() : driver(OpenLoopbackDriver()) { SoundDriver::SetCurrent(driver); }

        ~LoopbackSound()
        {
            SoundDriver::SetCurrent(nullptr);
            delete driver;
        }

        // Mixes the next frames (nothing once the test deleted the driver).
        std::vector<float> Render(int frames) { return Testing::Render(driver, frames); }

        // Mixes the given time without looking at it.
        void Advance(float seconds) { Render(static_cast<int>(std::lround(seconds * MixRate))); }

        OpenALSoundDriver* driver = nullptr;
    };

    // A sound loaded from the bytes (written to a file of the folder first),
    // outside the cache.
    inline Sound* LoadSound(const TempFolder& folder, const std::string& name, const std::string& bytes)
    {
        folder.Put(name, bytes);
        Sound* sound = Sound::Load(folder.Path(name), Asset::Unmanaged);
        EXPECT_NE(sound, nullptr) << name;
        return sound;
    }

    // A 16-bit mono sine of the given length at the mixing rate.
    inline Sound* SineSound(const TempFolder& folder, float seconds, const std::string& name = "sine.wav")
    {
        int frames = static_cast<int>(std::lround(seconds * MixRate));
        return LoadSound(folder, name, Wave::Pcm(1, MixRate, 16, Wave::Sine(frames, MixRate)));
    }

    // A source of the current driver with the sound.
    inline Source* MakeSource(Sound* sound, float range = 0.0f, const Vec3& position = Vec3())
    {
        Source* source = Source::Create();
        EXPECT_NE(source, nullptr);
        source->SetSound(sound);
        source->SetRange(range);
        source->SetPosition(position);
        return source;
    }

    // Root mean square of one channel (0 left, 1 right) of a mix.
    inline double Level(const std::vector<float>& mix, int channel)
    {
        double sum = 0.0;
        size_t count = 0;
        for (size_t i = static_cast<size_t>(channel); i < mix.size(); i += 2, ++count) sum += double(mix[i]) * mix[i];
        return count ? std::sqrt(sum / count) : 0.0;
    }

    inline bool Silent(const std::vector<float>& mix)
    {
        for (float sample : mix)
            if (sample != 0.0f) return false;
        return true;
    }
}
