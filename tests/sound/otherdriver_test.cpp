// A sound belongs to the driver that loaded it: its samples live in that
// driver's device. Once another driver is current, a sound loaded before is
// refused by that driver's sources and entities (a log line, nothing plays)
// instead of reaching OpenAL with a buffer name of another device.

#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "scene/Pivot.h"
#include "scriptapi/ScriptApiTesting.h"
#include "sound/Sound.h"
#include "sound/SoundDriver.h"
#include "sound/SoundTesting.h"
#include "sound/Source.h"
#include "sound/openal/OpenALSoundDriver.h"
#include "support/CaptureOutput.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Without a sound card, a driver the script makes on the default device
    // gets OpenAL Soft's null output (read at OpenAL's first call).
    const bool NullOutput = [] {
        setenv("ALSOFT_DRIVERS", "null", 0);
        return true;
    }();

    // Two loopback drivers, each with a sound of its own; the second is
    // current. Buffer names count from 1 in every device, so the two sounds
    // have the same buffer name: a sound played through the wrong device
    // sounds as the other one.
    class OtherDriverSound : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            graphics = new HeadlessGraphicsDriver();
            first = SineSound(folder, 0.5f, "first.wav");
            ASSERT_NE(first, nullptr);
            other = OpenLoopbackDriver();
            SoundDriver::SetCurrent(other);
            second = SineSound(folder, 0.5f, "second.wav");
            ASSERT_NE(second, nullptr);
            ASSERT_EQ(first->GetDriver(), ours.driver);
            ASSERT_EQ(second->GetDriver(), other);
        }

        void TearDown() override
        {
            SoundDriver::SetCurrent(nullptr);
            if (first) first->Release();
            if (second) second->Release();
            delete other;
            delete graphics;
        }

        // Current until SetUp makes the other driver current.
        LoopbackSound ours;
        // Entities need a graphics driver; none needs a display.
        HeadlessGraphicsDriver* graphics = nullptr;
        TempFolder folder;
        Sound* first = nullptr;
        Sound* second = nullptr;
        OpenALSoundDriver* other = nullptr;
        const std::string refusal = "Error: Sound \"" + folder.Path("first.wav") + "\" belongs to another sound driver.";
    };
}

TEST_F(OtherDriverSound, ASourceRefusesASoundOfAnotherDriver)
{
    Source* source = Source::Create();
    ASSERT_EQ(source->driver, other);
    CapturePrint capture;
    EXPECT_NO_THROW(source->SetSound(first));
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{refusal});
    EXPECT_EQ(source->sound, nullptr);
    EXPECT_EQ(first->GetRefCount(), 1) << "the refused sound is not held";
    EXPECT_NO_THROW(source->Play());
    EXPECT_EQ(source->GetState(), Source::Stopped);
    EXPECT_TRUE(Silent(Render(other, 4800)));

    // A refusal leaves the source without the sound it had.
    source->SetSound(second);
    source->SetSound(first);
    EXPECT_EQ(source->sound, nullptr);
    EXPECT_EQ(second->GetRefCount(), 1);

    // Its own driver's sound still plays.
    source->SetSound(second);
    source->Play();
    EXPECT_GT(Level(Render(other, 4800), 0), 0.1);
    source->Release();
}

TEST_F(OtherDriverSound, AnEntityEmitsNothingWithASoundOfAnotherDriver)
{
    Pivot* pivot = Pivot::Create();
    CapturePrint capture;
    EXPECT_NO_THROW(pivot->EmitSound(first));
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{refusal});
    EXPECT_TRUE(pivot->sources.empty());
    EXPECT_TRUE(other->GetSources().empty()) << "the emitted source went at once";
    EXPECT_EQ(other->CountUsedChannels(), 0);
    EXPECT_TRUE(Silent(Render(other, 4800))) << "the other device's sound of the same buffer name is not played";
    EXPECT_TRUE(Silent(ours.Render(4800)));

    // With its own driver current again, the sound is emitted as before.
    SoundDriver::SetCurrent(ours.driver);
    capture.Clear();
    pivot->EmitSound(first);
    EXPECT_TRUE(capture.Lines().empty());
    EXPECT_EQ(pivot->sources.size(), 1u);
    EXPECT_GT(Level(ours.Render(4800), 0), 0.1);
    pivot->Release();
}

TEST_F(OtherDriverSound, AVoiceNeverBindsABufferOfAnotherDevice)
{
    // Game code that sets the field itself, past SetSound.
    Source* source = Source::Create();
    first->AddRef();
    source->sound = first;
    EXPECT_NO_THROW({
        source->Play();
        other->Update();
    });
    EXPECT_TRUE(Silent(Render(other, 4800)));
    EXPECT_NO_THROW(OpenALSoundDriver::CheckError());
    source->Release();
}

namespace
{
    // A script state with a headless graphics driver and a current world.
    class OtherDriverSoundScript : public EntityScriptTest
    {
    protected:
        void SetUp() override
        {
            EntityScriptTest::SetUp();
            folder.Put("sine.wav", Wave::Pcm(1, MixRate, 16, Wave::Sine(MixRate / 2, MixRate)));
            Interpreter::PushString(folder.Path("sine.wav"));
            Interpreter::SetGlobal("path");
        }

        TempFolder folder;
    };
}

// The script is run as the engine runs one, where an engine error ends the
// process: it must go on to its last line and the program end normally.
TEST_F(OtherDriverSoundScript, AScriptThatSwitchesDriversGoesOn)
{
    // The second driver must have a device, or nothing would be played.
    OpenALSoundDriver* probe = OpenALSoundDriver::Create();
    ASSERT_TRUE(probe->IsOpen()) << "no default sound device (set ALSOFT_DRIVERS=null)";
    delete probe;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ExecuteDying("local sound = Sound:Load(path)\n"
                         "local pivot = Pivot:Create()\n"
                         "local driver = OpenALSoundDriver:Create()\n"
                         "SoundDriver:SetCurrent(driver)\n"
                         "pivot:EmitSound(sound)\n"
                         "local source = Source:Create()\n"
                         "source:SetSound(sound)\n"
                         "source:Play()\n"
                         "World:GetCurrent():Update()\n"
                         "System:Print('The script went on, the source is in state ' .. source:GetState())\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "belongs to another sound driver\\.\n(.*\n)?.*belongs to another sound driver\\.\n(.*\n)*"
        "The script went on, the source is in state 0");
}
