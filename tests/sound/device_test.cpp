/*
 * Follows the current sound driver from its making to its end: made by the default creator, by one
 * a test installs or by the first World update, and gone after SetCurrent(nullptr) and delete or
 * after CloseCurrent. The creator and the current driver are shared by the whole process, so a
 * test clears the current driver before the next one runs. The creator stays as it was left, which
 * is why the tests that expect the default one stand before the first that clears it.
 */
#include "foundation/DriverSlot.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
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
    // OpenAL Soft reads its output list at its first call: the null output
    // is a working device on machines without a sound card.
    const bool NullOutput = [] {
        // Runs while statics are initialised, before a test can make an OpenAL call; the 1
        // overwrites a value already in the environment.
        setenv("ALSOFT_DRIVERS", "null", 1);
        return true;
    }();
}

TEST(SoundDevice, GetCurrentOpensTheDefaultDeviceOnce)
{
    SoundDriver* driver = SoundDriver::GetCurrent();
    auto* openal = dynamic_cast<OpenALSoundDriver*>(driver);
    ASSERT_NE(openal, nullptr);
    EXPECT_TRUE(openal->IsOpen());
    EXPECT_EQ(openal->CountChannels(), 16);
    EXPECT_EQ(SoundDriver::GetCurrent(), driver);

    Source* source = Source::Create();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->driver, driver);
    EXPECT_EQ(source->GetClassName(), "Source");
    EXPECT_EQ(source->range, 0.0f);
    EXPECT_EQ(source->volume, 1.0f);
    EXPECT_EQ(source->GetState(), Source::Stopped);
    source->Release();
    // SetCurrent(nullptr) only detaches the driver, so the delete is left to the test. Detaching
    // first keeps GetCurrent from returning a deleted driver.
    SoundDriver::SetCurrent(nullptr);
    delete driver;
}

TEST(SoundDevice, AContextThatCannotBeMadeLeavesADriverWithoutSound)
{
    // A loopback device refuses a context without its format attributes.
    CapturePrint capture;
    OpenALSoundDriver* driver = OpenALSoundDriver::Create(alcLoopbackOpenDeviceSOFT(nullptr), nullptr);
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_TRUE(capture.Contains("Error: Failed to initialize sound context."));
    // Create returns a driver object even when the context fails; it has no channels, so
    // GetFreeChannel has none to give.
    EXPECT_EQ(driver->CountChannels(), 0);
    EXPECT_EQ(driver->GetFreeChannel(), nullptr);
    delete driver;
}

TEST(SoundDevice, ACreatorSetByTheProgramReplacesTheDefault)
{
    EXPECT_NE(SoundDriver::GetCreator(), nullptr);
    static int made = 0;
    SoundDriver::SetCreator([]() -> SoundDriver* {
        ++made;
        return OpenLoopbackDriver();
    });
    SoundDriver* driver = SoundDriver::GetCurrent();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(SoundDriver::GetCurrent(), driver);
    EXPECT_EQ(made, 1);
    SoundDriver::SetCurrent(nullptr);
    delete driver;

    // Without a creator GetCurrent cannot make a driver and returns null, and Source::Create and
    // Sound::Load pass that on as null.
    SoundDriver::SetCreator(nullptr);
    EXPECT_EQ(SoundDriver::GetCurrent(), nullptr);
    EXPECT_EQ(Source::Create(), nullptr);
    EXPECT_EQ(Sound::Load("anything.wav"), nullptr);
}

TEST(SoundDevice, TheFirstWorldUpdateMakesTheSoundDriver)
{
    RegisterBackEnds();
    static int made = 0;
    static SoundDriver* driver = nullptr;
    SoundDriver::SetCreator([]() -> SoundDriver* {
        ++made;
        // The driver is recorded here because asking GetCurrent for it would itself make one and
        // hide whether Update did.
        return driver = OpenALSoundDriver::Create();
    });
    HeadlessGraphicsDriver graphics;
    World* world = World::Create();
    EXPECT_EQ(made, 0);
    world->Update();
    EXPECT_EQ(made, 1);
    ASSERT_NE(driver, nullptr);
    EXPECT_TRUE(static_cast<OpenALSoundDriver*>(driver)->IsOpen());
    world->Update();
    EXPECT_EQ(made, 1);
    world->Release();
    SoundDriver::SetCurrent(nullptr);
    delete driver;
}

TEST(SoundDevice, CloseCurrentClosesTheDeviceAndMakesNone)
{
    RegisterBackEnds();
    static int made = 0;
    SoundDriver::SetCreator([]() -> SoundDriver* {
        ++made;
        return OpenALSoundDriver::Create();
    });
    SoundDriver::CloseCurrent();
    EXPECT_EQ(made, 0) << "nothing is opened to be closed";

    auto* driver = static_cast<OpenALSoundDriver*>(SoundDriver::GetCurrent());
    ASSERT_NE(driver, nullptr);
    ASSERT_TRUE(driver->IsOpen());
    EXPECT_EQ(alcGetCurrentContext(), driver->GetContext());
    Source* source = Source::Create();
    ASSERT_NE(source, nullptr);
    source->Play();
    // Unlike after SetCurrent(nullptr), no delete follows: CloseCurrent disposes of the driver
    // itself.
    SoundDriver::CloseCurrent();
    EXPECT_EQ(alcGetCurrentContext(), nullptr) << "the driver's context went with its device";
    // The source lives on without sound.
    EXPECT_EQ(source->driver, nullptr);
    source->Stop();
    source->Release();
    // With no driver current this returns without running the creator, so the count stays at 1.
    SoundDriver::CloseCurrent();
    EXPECT_EQ(made, 1);
    // The next use opens a device again.
    driver = static_cast<OpenALSoundDriver*>(SoundDriver::GetCurrent());
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(made, 2);
    SoundDriver::CloseCurrent();
    SoundDriver::SetCreator(nullptr);
}
