/*
 * Follows a sound from loading to deletion: Load shares it through the driver's cache, references
 * from the test and from sources keep it alive, and the last Release deletes it. The captured log
 * shows when a file is read and when a sound goes, and the loopback mix shows whether a copy or a
 * changed source can still be heard. Later tests take away the contents, the sound or the driver
 * while something else still refers to it.
 */
#include "foundation/Asset.h"
#include "foundation/Bank.h"
#include "foundation/FileSystem.h"
#include "sound/Sound.h"
#include "sound/Source.h"
#include "sound/SoundTesting.h"
#include "sound/openal/OpenALSound.h"
#include "support/CaptureOutput.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Holds no sound of its own, so each test releases what it loads. The mixer makes its driver
    // current, and Load needs one.
    class Sounds : public ::testing::Test
    {
    protected:
        LoopbackSound mixer;
        TempFolder folder;
    };
}

TEST_F(Sounds, LoadReadsTheFileOnceAndSharesIt)
{
    const int rate = 8000;
    // Two channels of 16 bits take 4 bytes per frame, so 4 * 8000 bytes last exactly 1 s.
    folder.Put("Sounds/Bell.wav", Wave::Pcm(2, rate, 16, std::string(4 * rate, '\x10')));
    std::string path = folder.Path("Sounds/Bell.wav");
    CapturePrint capture;
    Sound* sound = Sound::Load(path);
    ASSERT_NE(sound, nullptr);
    EXPECT_FLOAT_EQ(sound->GetLength(), 1.0f);
    EXPECT_EQ(sound->GetFormat(), Sound::Stereo16);
    EXPECT_EQ(sound->GetSampleRate(), rate);
    EXPECT_EQ(sound->GetPath(), path);
    EXPECT_EQ(sound->GetClassName(), "Sound");
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_EQ(capture.Lines()[0], "Loading sound \"" + path + "...\"");

    // The cache key ignores case; the second load prints nothing.
    Sound* again = Sound::Load(folder.Path("sounds/BELL.WAV"));
    EXPECT_EQ(again, sound);
    // Each successful Load adds a reference, even when it finds the sound in the cache, and needs
    // a Release of its own.
    EXPECT_EQ(sound->GetRefCount(), 2);
    EXPECT_EQ(capture.Lines().size(), 1u);

    // Quiet loading still prints the line; unmanaged loads read again.
    Sound* fresh = Sound::Load(path, Asset::Unmanaged | Asset::LoadQuiet);
    EXPECT_NE(fresh, sound);
    EXPECT_EQ(capture.Lines().size(), 2u);
    fresh->Release();
    again->Release();
    // Drops the lines printed so far, so the single line expected next can only come from the last
    // Release.
    capture.Clear();
    sound->Release();
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_EQ(capture.Lines()[0], "Deleting sound \"" + path + "\"");
    // The cache holds no reference of its own: two loads counted 2, and the entry disappears with
    // the last of them.
    EXPECT_EQ(mixer.driver->FindAsset(path), nullptr);
}

TEST_F(Sounds, FailedLoadsPrintWhyAndGiveNull)
{
    // Both files hold two whole frames, 2 * 3 bytes and 6 * 2 bytes each, so it is the format
    // alone that is refused.
    folder.Put("deep.wav", Wave::Pcm(2, 44100, 24, std::string(12, '\0')));
    folder.Put("many.wav", Wave::Pcm(6, 44100, 16, std::string(24, '\0')));
    struct Case
    {
        const char* name;
        std::vector<std::string> lines;
    } cases[] = {
        {"deep.wav", {"Error: Unsupported bit rate 24."}},
        {"many.wav", {"Error: Unsupported number of channels 6."}},
        {"missing.wav", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string path = folder.Path(c.name);
        CapturePrint capture;
        EXPECT_EQ(Sound::Load(path), nullptr);
        // The lines are compared in order: the loading line, the reason if there is one, the
        // failure and the deletion. A missing file adds no reason.
        std::vector<std::string> expected = {"Loading sound \"" + path + "...\""};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        expected.push_back("Error: Failed to load sound \"" + path + "\"");
        expected.push_back("Deleting sound \"\"");
        EXPECT_EQ(capture.Lines(), expected);
        EXPECT_EQ(mixer.driver->FindAsset(path), nullptr);
    }

    // CreateNew keeps the empty sound, cached.
    Sound* empty = Sound::Load(folder.Path("missing.wav"), Asset::CreateNew);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->GetLength(), 0.0f);
    EXPECT_EQ(empty->GetSamples(), nullptr);
    EXPECT_EQ(mixer.driver->FindAsset(folder.Path("missing.wav")), empty);
    empty->Release();
}

TEST_F(Sounds, ACopyKeepsFormatAndLengthAndPlays)
{
    Sound* sound = SineSound(folder, 0.25f);
    Sound* copy = sound->Copy();
    ASSERT_NE(copy, nullptr);
    // The original goes before the copy is examined or played, so the copy must have samples and a
    // buffer of its own.
    sound->Release();
    EXPECT_FLOAT_EQ(copy->GetLength(), 0.25f);
    EXPECT_EQ(copy->GetFormat(), Sound::Mono16);
    EXPECT_EQ(copy->GetPath(), "");
    ASSERT_NE(copy->GetSamples(), nullptr);
    // 0.25 s at 48000 samples per second is 12000 samples of 2 bytes, 24000 bytes in all.
    EXPECT_EQ(copy->GetSamples()->GetSize(), 2 * 12000);

    Source* source = MakeSource(copy);
    source->Play();
    EXPECT_GT(Level(mixer.Render(480), 0), 0.0);
    source->Release();
    copy->Release();
}

TEST_F(Sounds, ResetEmptiesTheSound)
{
    Sound* sound = SineSound(folder, 0.25f);
    // Reset drops the contents but not the object or its path, which Reload needs to find the
    // file.
    sound->Reset();
    EXPECT_EQ(sound->GetLength(), 0.0f);
    EXPECT_EQ(sound->GetSamples(), nullptr);
    EXPECT_EQ(sound->GetFormat(), 0);
    // Reloading reads the file again.
    EXPECT_TRUE(sound->Reload());
    EXPECT_FLOAT_EQ(sound->GetLength(), 0.25f);
    sound->Release();
}

TEST_F(Sounds, ASoundGoesWhileAVoiceStillHoldsIt)
{
    Sound* first = SineSound(folder, 0.25f, "first.wav");
    Sound* second = SineSound(folder, 0.25f, "second.wav");
    Source* source = MakeSource(first);
    source->Play();
    // Plays 10 ms so that a voice is really using the first sound's buffer when the source changes
    // over.
    mixer.Render(480);
    // The voice keeps the first sound's buffer until it is bound again.
    source->SetSound(second);
    // SetSound gave up the source's reference, so this is the last one. OpenAL refuses to delete a
    // buffer that is still attached to a voice, and releasing the sound has to cope with that.
    EXPECT_NO_THROW(first->Release());
    mixer.Render(480);
    mixer.driver->Update();
    // Changing the sound ended the playback; the second one is heard only after Play is called
    // again.
    EXPECT_EQ(source->GetState(), Source::Stopped);
    source->Play();
    EXPECT_GT(Level(mixer.Render(480), 0), 0.0);
    source->Release();
    second->Release();
}

TEST_F(Sounds, SetSoundNullLeavesASourceThatDoesNotPlay)
{
    Sound* sound = SineSound(folder, 0.25f);
    Source* source = MakeSource(sound);
    // One reference is the test's and one the source's; SetSound(nullptr) gives up the latter.
    EXPECT_EQ(sound->GetRefCount(), 2);
    source->SetSound(nullptr);
    EXPECT_EQ(sound->GetRefCount(), 1);
    source->Play();
    source->Cue();
    EXPECT_EQ(source->GetState(), Source::Stopped);
    mixer.driver->Update();
    EXPECT_TRUE(Silent(mixer.Render(480)));
    source->Release();
    sound->Release();
}

TEST_F(Sounds, ObjectsOutliveTheirDriver)
{
    Sound* sound = SineSound(folder, 0.25f);
    Source* source = MakeSource(sound);
    source->Play();
    // Plays through a one-shot source that the driver owns. It holds the sound as well, which
    // makes three references until the driver is deleted.
    sound->Play();
    EXPECT_EQ(mixer.driver->GetSources().size(), 2u);
    SoundDriver::SetCurrent(nullptr);
    delete mixer.driver;
    // Keeps the mixer from using the deleted driver when the fixture is destroyed.
    mixer.driver = nullptr;
    EXPECT_EQ(source->driver, nullptr);
    EXPECT_EQ(sound->GetDriver(), nullptr);
    // The one-shot source went with the driver; the others still work.
    EXPECT_EQ(sound->GetRefCount(), 2);
    // Without a driver Stop and Play must still be callable, while Copy returns null because there
    // is no driver to make the new sound.
    EXPECT_NO_THROW({
        source->Stop();
        source->Play();
        EXPECT_EQ(sound->Copy(), nullptr);
        source->Release();
        sound->Release();
    });
}
