/*
 * Runs the engine on a driver whose device could not be opened: sounds still load, copy and know
 * their length, while sources stay stopped and entities emit nothing. The variable set before the
 * tests start holds for the whole process, so tests that need a working device cannot share it.
 */
#include "foundation/Asset.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "scene/Pivot.h"
#include "scene/World.h"
#include "sound/Sound.h"
#include "sound/SoundDriver.h"
#include "sound/Source.h"
#include "sound/SoundTesting.h"
#include "sound/openal/OpenALSoundDriver.h"
#include "support/CaptureOutput.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // No output OpenAL knows: opening the default device fails, as on a
    // machine without a sound card.
    const bool NoOutput = [] {
        setenv("ALSOFT_DRIVERS", "no-such-output", 1);
        return true;
    }();
}

TEST(NoSoundDevice, TheEngineRunsWithoutSound)
{
    CapturePrint capture;
    SoundDriver* driver = SoundDriver::GetCurrent();
    // A failed device still gives a driver object, which the sounds and sources below are made
    // with.
    ASSERT_NE(driver, nullptr);
    EXPECT_TRUE(capture.Contains("Error: Failed to initialize sound device."));
    EXPECT_FALSE(static_cast<OpenALSoundDriver*>(driver)->IsOpen());

    TempFolder folder;
    // 8000 one-byte mono samples at 8000 per second make exactly 1 s.
    folder.Put("beep.wav", Wave::Pcm(1, 8000, 8, std::string(8000, '\x40')));
    Sound* sound = Sound::Load(folder.Path("beep.wav"));
    ASSERT_NE(sound, nullptr);
    EXPECT_FLOAT_EQ(sound->GetLength(), 1.0f);

    Source* source = Source::Create();
    ASSERT_NE(source, nullptr);
    source->SetSound(sound);
    source->SetRange(10.0f);
    source->SetPosition(Vec3(1.0f, 2.0f, 3.0f));
    source->Play();
    source->Cue();
    EXPECT_EQ(source->GetState(), Source::Stopped);
    sound->Play();
    // Sound::Play would add a source of its own on a working device; here just the one created
    // above is listed.
    EXPECT_EQ(driver->GetSources().size(), 1u);
    driver->Update();
    SoundDriver::SetCurrent(nullptr);
    SoundDriver::SetCurrent(driver);
    EXPECT_EQ(driver->CountUsedChannels(), 0);
    Sound* copy = sound->Copy();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetLength(), 1.0f);
    copy->Release();

    // Entities emit nothing and keep nothing.
    HeadlessGraphicsDriver graphics;
    World* world = World::Create();
    Pivot* pivot = Pivot::Create();
    // Counted after the pivot is made, so a source left behind by EmitSound would show as one
    // object more.
    int before = Object::CountLiveObjects();
    pivot->EmitSound(sound);
    EXPECT_TRUE(pivot->sources.empty());
    EXPECT_EQ(Object::CountLiveObjects(), before);
    pivot->Release();
    world->Release();
    source->Release();
    sound->Release();
}

TEST(NoSoundDevice, AnInjectedDeviceThatIsMissingIsReportedTheSameWay)
{
    CapturePrint capture;
    OpenALSoundDriver* driver = OpenALSoundDriver::Create(nullptr, nullptr);
    EXPECT_FALSE(driver->IsOpen());
    // The whole log is compared: a missing device must not also be reported as a failed context.
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{"Error: Failed to initialize sound device."});
    delete driver;
}
