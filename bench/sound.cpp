// The sound driver's per-frame update and the wave-file reader, each next
// to the plainest code doing the same work:
// - Update over 1000 playing positional sources (16 of them holding voices)
//   against a loop over a plain array that makes the same range test and
//   asks OpenAL for the state of the same 16 voices;
// - reading a 4 MB wave file from memory against one memcpy of its samples
//   into a new buffer.
// Both run on OpenAL Soft's loopback device: no sound card, no timing noise
// from a mixing thread.

#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "foundation/math/Vec3.h"
#include "sound/Sound.h"
#include "sound/Source.h"
#include "sound/WaveFile.h"
#include "sound/openal/OpenALChannel.h"
#include "sound/openal/OpenALSoundDriver.h"

#include <benchmark/benchmark.h>

#include <AL/alext.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Quorvane;

namespace
{
    constexpr int SourceCount = 1000;
    constexpr int SampleBytes = 4 << 20;

    std::string U32(unsigned v)
    {
        return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
    }

    std::string WaveBytes()
    {
        std::string fmt = "fmt " + U32(16) + std::string("\x01\x00\x02\x00", 4) + U32(44100) + U32(44100 * 4) +
                          std::string("\x04\x00\x10\x00", 4);
        std::string data = "data" + U32(SampleBytes) + std::string(SampleBytes, '\x11');
        return "RIFF" + U32(static_cast<unsigned>(4 + fmt.size() + data.size())) + "WAVE" + fmt + data;
    }

    OpenALSoundDriver* LoopbackDriver()
    {
        static OpenALSoundDriver* driver = [] {
            const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                         ALC_FREQUENCY, 48000, 0};
            OpenALSoundDriver* made = OpenALSoundDriver::Create(alcLoopbackOpenDeviceSOFT(nullptr), attributes);
            SoundDriver::SetCurrent(made);
            return made;
        }();
        return driver;
    }

    // A looping one-second sound in a file of its own.
    Sound* LoopSound()
    {
        char pattern[] = "/tmp/qv-bench-sound-XXXXXX";
        std::string dir = mkdtemp(pattern);
        std::string path = dir + "/loop.wav";
        std::string samples(48000 * 2, '\x20');
        std::string fmt = "fmt " + U32(16) + std::string("\x01\x00\x01\x00", 4) + U32(48000) + U32(96000) +
                          std::string("\x02\x00\x10\x00", 4);
        std::string data = "data" + U32(static_cast<unsigned>(samples.size())) + samples;
        std::ofstream(path, std::ios::binary) << "RIFF" + U32(static_cast<unsigned>(4 + fmt.size() + data.size())) + "WAVE" + fmt + data;
        Sound* sound = Sound::Load(path, Asset::Unmanaged);
        unlink(path.c_str());
        rmdir(dir.c_str());
        return sound;
    }

    Vec3 Spot(int i)
    {
        return Vec3(std::fmod(i * 37.0f, 200.0f) - 100.0f, 0.0f, std::fmod(i * 53.0f, 200.0f) - 100.0f);
    }

    void DriverUpdate(benchmark::State& state)
    {
        OpenALSoundDriver* driver = LoopbackDriver();
        Sound* sound = LoopSound();
        std::vector<Source*> sources;
        for (int i = 0; i < SourceCount; ++i)
        {
            Source* source = Source::Create();
            source->SetSound(sound);
            source->SetLoopMode(true);
            source->SetRange(50.0f);
            source->SetPosition(Spot(i));
            source->Cue();
            sources.push_back(source);
        }
        driver->Update();
        for (auto _ : state) driver->Update();
        state.counters["voices"] = driver->CountUsedChannels();
        for (Source* source : sources) source->Release();
        sound->Release();
    }

    // The same work on a plain array: the range test for every source and
    // the state query for the bound ones.
    void PlainUpdate(benchmark::State& state)
    {
        OpenALSoundDriver* driver = LoopbackDriver();
        Sound* sound = LoopSound();
        struct Plain
        {
            float x, y, z, range;
            ALuint voice;
        };
        std::vector<Plain> plain;
        std::vector<Source*> bound;
        for (int i = 0; i < SourceCount; ++i)
        {
            Vec3 p = Spot(i);
            plain.push_back({p.x, p.y, p.z, 50.0f, 0});
        }
        // Sixteen voices playing, as in the driver's case.
        for (int i = 0; i < 16; ++i)
        {
            Source* source = Source::Create();
            source->SetSound(sound);
            source->SetLoopMode(true);
            source->Play();
            bound.push_back(source);
            plain[static_cast<size_t>(i)].voice = static_cast<OpenALChannel*>(source->channel)->GetName();
        }
        for (auto _ : state)
        {
            int audible = 0;
            for (const Plain& p : plain)
            {
                bool inrange = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) <= p.range;
                if (p.voice)
                {
                    ALint playing = 0;
                    alGetSourcei(p.voice, AL_SOURCE_STATE, &playing);
                    audible += playing == AL_PLAYING;
                }
                audible += inrange;
            }
            benchmark::DoNotOptimize(audible);
        }
        for (Source* source : bound) source->Release();
        sound->Release();
        (void)driver;
    }

    void WaveRead(benchmark::State& state)
    {
        std::string bytes = WaveBytes();
        Bank* bank = Bank::Create(static_cast<int>(bytes.size()));
        std::memcpy(bank->GetData(), bytes.data(), bytes.size());
        BankStream* stream = BankStream::Create(bank, true);
        for (auto _ : state)
        {
            stream->Seek(0);
            WaveFile wave;
            benchmark::DoNotOptimize(wave.Read(stream));
        }
        state.SetBytesProcessed(state.iterations() * SampleBytes);
        stream->Release();
    }

    void PlainCopy(benchmark::State& state)
    {
        std::string bytes = WaveBytes();
        for (auto _ : state)
        {
            std::unique_ptr<unsigned char[]> samples(new unsigned char[SampleBytes]);
            std::memcpy(samples.get(), bytes.data() + 44, SampleBytes);
            benchmark::DoNotOptimize(samples.get());
        }
        state.SetBytesProcessed(state.iterations() * SampleBytes);
    }
}

BENCHMARK(DriverUpdate);
BENCHMARK(PlainUpdate);
BENCHMARK(WaveRead);
BENCHMARK(PlainCopy);
