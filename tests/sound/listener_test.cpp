/*
 * Checks that a Listener entity decides where sound is heard from: its position and rotation reach
 * the driver and change the left and right levels of the mix. LevelsAt plays the fixture's sine at
 * a point and measures both sides of what the loopback device renders. The tests mostly compare
 * such levels with each other or with zero, so they do not depend on an exact loudness.
 */
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "scene/Pivot.h"
#include "scene/World.h"
#include "sound/Listener.h"
#include "sound/Source.h"
#include "sound/SoundTesting.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    class Listening : public ::testing::Test
    {
    protected:
        // Runs before the members are destroyed, so the sound and the world go while the mixer
        // still exists. The graphics driver goes after the world that was made with it.
        void TearDown() override
        {
            sound->Release();
            world->Release();
            delete graphics;
        }

        // Left and right level of a looping positional source at the point.
        std::pair<double, double> LevelsAt(const Vec3& position, float range = 100.0f)
        {
            Source* source = MakeSource(sound, range, position);
            source->SetLoopMode(true);
            source->Play();
            mixer.driver->Update();
            std::vector<float> mix = mixer.Render(4800);
            source->Release();
            mixer.Render(480);
            return {Level(mix, 0), Level(mix, 1)};
        }

        // Members are built in this order: the graphics driver before the world, and the mixer and
        // folder before the sound, which is written to the folder and loaded by the mixer's
        // driver.
        HeadlessGraphicsDriver* graphics = new HeadlessGraphicsDriver();
        World* world = World::Create();
        LoopbackSound mixer;
        TempFolder folder;
        Sound* sound = SineSound(folder, 0.5f);
    };
}

TEST_F(Listening, AListenerIsAnEntityOfClassSevenThatIsNotCopied)
{
    Pivot* parent = Pivot::Create();
    // The parent is moved first: a listener that took over its parent's place would show a global
    // x of 1 instead of 0.
    parent->SetPosition(1.0f, 2.0f, 3.0f);
    Listener* listener = Listener::Create(parent);
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(listener->GetClass(), Object::ListenerClass);
    EXPECT_EQ(listener->GetClassName(), "Listener");
    EXPECT_EQ(listener->GetParent(), parent);
    // Parented keeping its global placement.
    EXPECT_FLOAT_EQ(listener->GetPosition(true).x, 0.0f);
    EXPECT_EQ(listener->Copy(), nullptr);
    EXPECT_EQ(listener->Instance(), nullptr);
    EXPECT_EQ(listener->GetDriver(), mixer.driver);
    parent->Release();
}

TEST_F(Listening, AnUnturnedListenerHearsPlusXOnTheRightAndTurningSwapsTheSides)
{
    Listener* listener = Listener::Create();
    listener->SetPosition(0.0f, 0.0f, 0.0f);
    auto right = LevelsAt(Vec3(5.0f, 0.0f, 0.0f));
    EXPECT_GT(right.second, 2.0 * right.first);

    // Half a turn about the y axis puts the same point on the listener's left.
    listener->SetRotation(0.0f, 180.0f, 0.0f);
    auto turned = LevelsAt(Vec3(5.0f, 0.0f, 0.0f));
    EXPECT_GT(turned.first, 2.0 * turned.second);
    listener->Release();
}

TEST_F(Listening, SourcesAreHeardAndCulledFromWhereTheListenerIs)
{
    Listener* listener = Listener::Create();
    listener->SetPosition(100.0f, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(mixer.driver->ListenerPosition.x, 100.0f);

    // Next to the listener, far from the origin: heard at nearly full gain.
    auto near = LevelsAt(Vec3(100.0f, 0.0f, 1.0f), 10.0f);
    EXPECT_GT(near.first + near.second, 0.0);
    // Range 0 makes the source non-positional, so it is heard although the listener is 100 units
    // away.
    auto reference = LevelsAt(Vec3(0.0f, 0.0f, 0.0f), 0.0f);
    // At the origin, 100 units away: culled.
    Source* far = MakeSource(sound, 10.0f, Vec3(0.0f, 0.0f, 0.0f));
    far->Play();
    EXPECT_EQ(far->channel, nullptr);
    // Update can give a voice to a playing source that has none, so the channel is checked again
    // after it.
    mixer.driver->Update();
    EXPECT_EQ(far->channel, nullptr);
    EXPECT_TRUE(Silent(mixer.Render(480)));
    far->Release();
    EXPECT_GT(reference.first, 0.0);
    listener->Release();
}

TEST_F(Listening, AListenerOutlivesItsDriver)
{
    Listener* listener = Listener::Create();
    SoundDriver::SetCurrent(nullptr);
    delete mixer.driver;
    // Keeps the mixer from holding a deleted driver. TearDown then releases the sound with its
    // driver already gone.
    mixer.driver = nullptr;
    EXPECT_EQ(listener->GetDriver(), nullptr);
    EXPECT_NO_THROW(listener->SetPosition(1.0f, 2.0f, 3.0f));
    listener->Release();
}
