/*
 * Measures what the driver really mixes: sources play a 0.5 s sine on a loopback device, Render
 * pulls frames out of it, and Level and Silent judge them, with index 0 for left and 1 for right.
 * The device's time moves only as frames are rendered, so playback positions can be checked
 * closely without waiting. The tests go from panning and distance through pausing and the sharing
 * of voices to looping and extreme settings.
 */
#include "sound/Sound.h"
#include "sound/Source.h"
#include "sound/SoundTesting.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    class Mixing : public ::testing::Test
    {
    protected:
        void TearDown() override { sound->Release(); }

        // Left and right level of a positional source at the point, mixed
        // alone for 0.1 s.
        std::pair<double, double> LevelsAt(const Vec3& position, float range = 100.0f)
        {
            Source* source = MakeSource(sound, range, position);
            source->SetLoopMode(true);
            source->Play();
            std::vector<float> mix = mixer.Render(4800);
            source->Release();
            // Another 10 ms is rendered and dropped, so that what remains of the released source
            // does not reach the next measurement.
            mixer.Render(480);
            return {Level(mix, 0), Level(mix, 1)};
        }

        LoopbackSound mixer;
        TempFolder folder;
        Sound* sound = SineSound(folder, 0.5f);
    };
}

TEST_F(Mixing, ASourceOnTheRightIsLouderOnTheRight)
{
    auto right = LevelsAt(Vec3(5.0f, 0.0f, 0.0f));
    EXPECT_GT(right.second, 2.0 * right.first);
    auto left = LevelsAt(Vec3(-5.0f, 0.0f, 0.0f));
    EXPECT_GT(left.first, 2.0 * left.second);
    // An unturned listener looks along -z. At x = 0 neither side is favoured, so the two levels
    // may differ by 1% at most.
    auto ahead = LevelsAt(Vec3(0.0f, 0.0f, -5.0f));
    EXPECT_NEAR(ahead.first, ahead.second, 0.01 * ahead.first);
}

TEST_F(Mixing, GainFallsLinearlyToZeroAtTheRange)
{
    const float range = 100.0f;
    double nearby = LevelsAt(Vec3(0.0f, 0.0f, -1.0f), range).first;
    ASSERT_GT(nearby, 0.0);
    for (float distance : {10.0f, 25.0f, 50.0f, 75.0f, 90.0f})
    {
        SCOPED_TRACE(distance);
        double level = LevelsAt(Vec3(0.0f, 0.0f, -distance), range).first;
        // The reference at distance 1 is itself below full gain, 1 - 1/100 = 0.99, so the expected
        // gain is divided by that too. At distance 50 this gives 0.5 / 0.99, about 0.505.
        double expected = (1.0 - distance / range) / (1.0 - 1.0 / range);
        EXPECT_NEAR(level / nearby, expected, 0.01);
    }
}

TEST_F(Mixing, VolumeScalesAndANonPositionalSourceIsCentred)
{
    Source* source = MakeSource(sound);
    source->SetLoopMode(true);
    source->Play();
    std::vector<float> full = mixer.Render(4800);
    source->SetVolume(0.5f);
    // The 10 ms after a change are not measured, which gives the new gain time to settle.
    mixer.Render(480);
    std::vector<float> half = mixer.Render(4800);
    EXPECT_NEAR(Level(full, 0), Level(full, 1), 1e-6);
    EXPECT_NEAR(Level(half, 0) / Level(full, 0), 0.5, 0.01);
    // Out of range of nothing: moving it changes nothing.
    source->SetPosition(Vec3(30.0f, 0.0f, 0.0f));
    mixer.Render(480);
    std::vector<float> moved = mixer.Render(4800);
    EXPECT_NEAR(Level(moved, 0) / Level(half, 0), 1.0, 0.01);
    EXPECT_NEAR(Level(moved, 1) / Level(half, 1), 1.0, 0.01);
    source->Release();
}

TEST_F(Mixing, PauseKeepsTheTimeAndResumeContinuesFromIt)
{
    // The sound lasts 0.5 s and no stretch here plays beyond about 0.2 s, so the source does not
    // reach its end by itself.
    Source* source = MakeSource(sound);
    source->Play();
    mixer.Advance(0.1f);
    EXPECT_NEAR(source->GetTime(), 0.1f, 0.002f);

    source->Pause();
    EXPECT_EQ(source->GetState(), Source::Paused);
    // Pausing gives the voice back, so the time has to be kept by the source and not by OpenAL.
    EXPECT_EQ(source->channel, nullptr);
    float paused = source->GetTime();
    EXPECT_NEAR(paused, 0.1f, 0.002f);
    EXPECT_TRUE(Silent(mixer.Render(4800)));
    EXPECT_FLOAT_EQ(source->GetTime(), paused);
    // Update hands voices to playing sources that lack one; a paused source must be passed over.
    mixer.driver->Update();
    EXPECT_EQ(source->channel, nullptr);

    source->Resume();
    EXPECT_EQ(source->GetState(), Source::Playing);
    EXPECT_NEAR(source->GetTime(), paused, 0.002f);
    mixer.Advance(0.1f);
    EXPECT_NEAR(source->GetTime(), paused + 0.1f, 0.002f);

    // Resume of a playing source does nothing; Play of a playing or a
    // paused one starts from the beginning.
    source->Resume();
    EXPECT_NEAR(source->GetTime(), paused + 0.1f, 0.002f);
    source->Play();
    EXPECT_NE(source->channel, nullptr);
    EXPECT_NEAR(source->GetTime(), 0.0f, 0.002f);
    mixer.Advance(0.05f);
    source->Pause();
    source->Play();
    EXPECT_NEAR(source->GetTime(), 0.0f, 0.002f);

    // Stopped: time 0, silence.
    source->Stop();
    EXPECT_EQ(source->GetTime(), 0.0f);
    EXPECT_TRUE(Silent(mixer.Render(480)));
    source->Release();
}

TEST_F(Mixing, AResumedSourceWithoutAFreeVoiceContinuesWhenItGetsOne)
{
    Source* waiting = MakeSource(sound);
    waiting->Play();
    mixer.Advance(0.2f);
    waiting->Pause();

    std::vector<Source*> busy;
    // Sixteen playing sources take up all the voices. The waiting source gave its own back when it
    // was paused, so each of these can have one.
    for (int i = 0; i < 16; ++i)
    {
        busy.push_back(MakeSource(sound));
        busy.back()->Play();
    }
    waiting->Resume();
    EXPECT_EQ(waiting->channel, nullptr);
    // Playing is what was asked of the source, not a sign that it has a voice.
    EXPECT_EQ(waiting->GetState(), Source::Playing);

    busy[0]->Release();
    // The released source frees a voice, and Update gives it to the waiting one, which goes on
    // from its kept 0.2 s and not from the start.
    mixer.driver->Update();
    ASSERT_NE(waiting->channel, nullptr);
    EXPECT_NEAR(waiting->GetTime(), 0.2f, 0.002f);
    for (size_t i = 1; i < busy.size(); ++i) busy[i]->Release();
    waiting->Release();
}

TEST_F(Mixing, ALoopingSourcePlaysOnAndAOneShotEnds)
{
    Source* once = MakeSource(sound);
    once->Play();
    // 0.6 s runs past the end of the 0.5 s sound, and Update follows before the state is read.
    mixer.Advance(0.6f);
    mixer.driver->Update();
    EXPECT_EQ(once->GetState(), Source::Stopped);
    EXPECT_TRUE(Silent(mixer.Render(480)));

    once->SetLoopMode(true);
    once->Play();
    // 1.2 s is two whole passes and 0.2 s of a third.
    mixer.Advance(1.2f);
    mixer.driver->Update();
    EXPECT_EQ(once->GetState(), Source::Playing);
    EXPECT_GT(Level(mixer.Render(480), 0), 0.0);
    once->Release();
}

TEST_F(Mixing, SettingsOutsideOpenALsLimitsAreNoErrors)
{
    Source* source = MakeSource(sound, 10.0f);
    source->Play();
    // OpenAL does not throw but keeps an error until it is asked for, so CheckError comes last,
    // after the frames have been rendered with these settings.
    EXPECT_NO_THROW({
        source->SetVolume(-1.0f);
        source->SetPitch(-2.0f);
        source->SetRange(-5.0f);
        source->SetPosition(Vec3(NAN, 0.0f, 0.0f));
        source->SetTime(-1.0f);
        source->SetTime(1000.0f);
        mixer.Render(480);
        OpenALSoundDriver::CheckError();
    });
    source->Release();
}
