/*
 * Checks how a sound driver shares its sixteen channels among sources, on a loopback mixer whose
 * output the tests render and measure. The fixture opens the mixer, writes a short sine sound and
 * keeps the sources a test makes. A test then plays or cues sources, moves the clock with Advance
 * and calls the driver's Update, which takes voices back from ended or out-of-range sources and
 * gives free ones to those waiting. Playing state and channel are checked apart, since a source
 * can be Playing with a null channel.
 */
#include "sound/Channel.h"
#include "sound/Sound.h"
#include "sound/SoundDriver.h"
#include "sound/Source.h"
#include "sound/SoundTesting.h"

#include <gtest/gtest.h>

#include <list>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    class Voices : public ::testing::Test
    {
    protected:
        // Runs before the fixture's members are destroyed, so the mixer still exists while sources
        // and sound are released. A test may let the driver release sources whose pointers stay in
        // the vector; the IsLive check keeps those from being released twice.
        void TearDown() override
        {
            for (Source* source : sources)
                if (Object::IsLive(source)) source->Release();
            if (sound) sound->Release();
        }

        // Sources made in order, each with the sound.
        void MakeSources(int count, float range = 0.0f)
        {
            for (int i = 0; i < count; ++i) sources.push_back(MakeSource(sound, range));
        }

        // Counts from the sources' side what CountUsedChannels counts from the driver's, so the
        // two can be compared. It reads each source in the vector, so call it only while all are
        // live.
        int CountBound() const
        {
            int bound = 0;
            for (Source* source : sources) bound += source->channel ? 1 : 0;
            return bound;
        }

        LoopbackSound mixer;
        TempFolder folder;
        Sound* sound = SineSound(folder, 0.1f);
        std::vector<Source*> sources;
    };
}

TEST_F(Voices, SeventeenPlayedSourcesGetSixteenVoicesAndTheLastWaits)
{
    MakeSources(17);
    for (Source* source : sources) source->Play();
    // Play binds a channel at once while one is free, so the first sixteen have theirs before any
    // update.
    EXPECT_EQ(mixer.driver->CountUsedChannels(), 16);
    EXPECT_EQ(CountBound(), 16);
    EXPECT_EQ(sources[16]->channel, nullptr);
    EXPECT_EQ(sources[16]->GetState(), Source::Playing);
    EXPECT_GT(Level(mixer.Render(480), 0), 0.0);

    // The sixteen end; their voices come back and the waiting source gets one.
    mixer.Advance(0.2f);
    // One update only collects: the count falls to 0 although sources[16] is still waiting. It
    // takes the second update to bind it.
    mixer.driver->Update();
    EXPECT_EQ(mixer.driver->CountUsedChannels(), 0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(sources[i]->GetState(), Source::Stopped) << i;
    mixer.driver->Update();
    EXPECT_NE(sources[16]->channel, nullptr);
    EXPECT_EQ(mixer.driver->CountUsedChannels(), 1);
    EXPECT_GT(Level(mixer.Render(480), 0), 0.0);

    // The late source started only at the last update, so it needs another 0.2 seconds to run out.
    mixer.Advance(0.2f);
    mixer.driver->Update();
    EXPECT_EQ(mixer.driver->CountUsedChannels(), 0);
    EXPECT_EQ(sources[16]->GetState(), Source::Stopped);
    EXPECT_TRUE(Silent(mixer.Render(480)));
}

TEST_F(Voices, SeventeenCuedSourcesTheSixteenNewestGetVoices)
{
    MakeSources(17);
    // Cue takes no channel by itself, it leaves the choice to the next update. There the outcome
    // is the reverse of Play's: sources[0], made and cued first, is the one that goes without.
    for (Source* source : sources) source->Cue();
    EXPECT_EQ(mixer.driver->CountUsedChannels(), 0);
    EXPECT_TRUE(Silent(mixer.Render(480)));
    mixer.driver->Update();
    EXPECT_EQ(sources[0]->channel, nullptr);
    EXPECT_EQ(sources[0]->GetState(), Source::Playing);
    for (int i = 1; i < 17; ++i) EXPECT_NE(sources[i]->channel, nullptr) << i;
    EXPECT_GT(Level(mixer.Render(480), 0), 0.0);
}

TEST_F(Voices, ACreatedSourceStaysStopped)
{
    MakeSources(1);
    mixer.driver->Update();
    EXPECT_EQ(sources[0]->GetState(), Source::Stopped);
    EXPECT_EQ(sources[0]->channel, nullptr);
    EXPECT_EQ(mixer.driver->CountUsedChannels(), 0);
    EXPECT_TRUE(Silent(mixer.Render(4800)));
    // Ended on its own, it stays listed and stopped.
    sources[0]->Play();
    mixer.Advance(0.2f);
    mixer.driver->Update();
    EXPECT_EQ(sources[0]->GetState(), Source::Stopped);
    EXPECT_EQ(mixer.driver->GetSources().front(), sources[0]);
}

TEST_F(Voices, OutOfRangeASourceKeepsPlayingWithoutAVoiceAndRestartsInRange)
{
    MakeSources(1, 10.0f);
    Source* source = sources[0];
    source->Play();
    ASSERT_NE(source->channel, nullptr);
    mixer.Advance(0.05f);
    EXPECT_NEAR(source->GetTime(), 0.05f, 0.002f);

    // The range is 10, so 10.5 from the origin loses the channel and 9 gets one again.
    source->SetPosition(Vec3(0.0f, 0.0f, 10.5f));
    mixer.driver->Update();
    EXPECT_EQ(source->channel, nullptr);
    EXPECT_EQ(source->GetState(), Source::Playing);
    EXPECT_EQ(mixer.driver->CountUsedChannels(), 0);
    EXPECT_TRUE(Silent(mixer.Render(4800)));

    source->SetPosition(Vec3(0.0f, 0.0f, 9.0f));
    mixer.driver->Update();
    ASSERT_NE(source->channel, nullptr);
    // The new voice starts the sound over: the time is near 0, not the 0.05 reached before the
    // source left the range.
    EXPECT_NEAR(source->GetTime(), 0.0f, 0.002f);
    mixer.Advance(0.02f);
    EXPECT_NEAR(source->GetTime(), 0.02f, 0.002f);
    EXPECT_GT(Level(mixer.Render(480), 0), 0.0);

    // Played while out of range, it waits for the update that finds it in
    // range.
    source->Stop();
    source->SetPosition(Vec3(50.0f, 0.0f, 0.0f));
    source->Play();
    EXPECT_EQ(source->channel, nullptr);
    EXPECT_EQ(source->GetState(), Source::Playing);
    source->SetPosition(Vec3(1.0f, 0.0f, 0.0f));
    mixer.driver->Update();
    EXPECT_NE(source->channel, nullptr);
}

TEST_F(Voices, RangeZeroIsNeverCulled)
{
    MakeSources(1);
    // A range of 0 means no limit: even a million units away the source keeps its channel and can
    // be heard.
    sources[0]->SetPosition(Vec3(1.0e6f, 0.0f, 0.0f));
    sources[0]->Play();
    mixer.driver->Update();
    EXPECT_NE(sources[0]->channel, nullptr);
    EXPECT_GT(Level(mixer.Render(480), 0), 0.0);
}

TEST_F(Voices, AnOwnedSourceIsReleasedAfterItsEndAndLeavesItsList)
{
    std::list<Source*> emitted;
    Source* first = MakeSource(sound);
    Source* second = MakeSource(sound);
    first->SetOwner(nullptr, emitted);
    second->SetOwner(nullptr, emitted);
    EXPECT_EQ(emitted.front(), second);
    first->Play();
    second->SetLoopMode(true);
    second->Play();

    mixer.driver->Update();
    EXPECT_EQ(emitted.size(), 2u);
    mixer.Advance(0.2f);
    mixer.driver->Update();
    EXPECT_FALSE(Object::IsLive(first));
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted.front(), second);
    EXPECT_EQ(mixer.driver->GetSources().size(), 1u);

    // Taken off the list by someone else, it is theirs to release.
    EXPECT_TRUE(second->LeaveOwner());
    EXPECT_FALSE(second->LeaveOwner());
    EXPECT_TRUE(emitted.empty());
    // These sources are not in the fixture's vector, so TearDown would not release this one.
    second->Release();
}

TEST_F(Voices, SoundPlayReleasesItsSourceWhenTheSoundEnds)
{
    sound->Play();
    ASSERT_EQ(mixer.driver->GetSources().size(), 1u);
    EXPECT_EQ(mixer.driver->CountUsedChannels(), 1);
    EXPECT_GT(Level(mixer.Render(480), 0), 0.0);
    mixer.Advance(0.2f);
    mixer.driver->Update();
    EXPECT_TRUE(mixer.driver->GetSources().empty());
    EXPECT_EQ(mixer.driver->CountUsedChannels(), 0);
    // Only the fixture's own reference is left, so the finished source no longer holds the sound.
    EXPECT_EQ(sound->GetRefCount(), 1);
}

TEST_F(Voices, SwitchingDriversMovesVoicesAndNullIsAllowed)
{
    MakeSources(2);
    sources[0]->Play();
    sources[1]->SetLoopMode(true);
    sources[1]->Play();
    EXPECT_EQ(mixer.driver->CountUsedChannels(), 2);

    SoundDriver::SetCurrent(mixer.driver);
    EXPECT_EQ(mixer.driver->CountUsedChannels(), 2);

    // Without a current driver the channels go back but the sources stay Playing, which is what
    // lets them resume later.
    SoundDriver::SetCurrent(nullptr);
    EXPECT_EQ(mixer.driver->CountUsedChannels(), 0);
    EXPECT_EQ(sources[0]->GetState(), Source::Playing);
    EXPECT_TRUE(Silent(mixer.Render(480)));

    // Activating runs an update: the playing sources get voices again.
    SoundDriver::SetCurrent(mixer.driver);
    EXPECT_EQ(mixer.driver->CountUsedChannels(), 2);
    EXPECT_GT(Level(mixer.Render(480), 0), 0.0);
}

TEST_F(Voices, ReleasingASourceDuringTheUpdateWalkIsSafe)
{
    // A destroy hook of the released source releases its neighbour too.
    std::list<Source*> emitted;
    MakeSources(3);
    sources[1]->SetOwner(nullptr, emitted);
    // Static because a lambda that captures nothing, and so converts to the plain function pointer
    // the hook takes, cannot reach an ordinary local.
    static Source* neighbour;
    neighbour = sources[0];
    sources[1]->AddHook(Hook::DestroyHook, +[](Object*) { neighbour->Release(); });
    for (Source* source : sources) source->Play();
    mixer.Advance(0.2f);
    mixer.driver->Update();
    EXPECT_FALSE(Object::IsLive(sources[0]));
    EXPECT_FALSE(Object::IsLive(sources[1]));
    // sources[2] has ended too but has no owner, so it alone stays listed.
    EXPECT_EQ(mixer.driver->GetSources().size(), 1u);
    EXPECT_EQ(mixer.driver->CountUsedChannels(), 0);
}

TEST_F(Voices, SourcesStayWithTheDriverTheyWereMadeWith)
{
    MakeSources(1);
    sources[0]->SetLoopMode(true);
    sources[0]->Play();

    OpenALSoundDriver* other = OpenLoopbackDriver();
    SoundDriver::SetCurrent(other);
    EXPECT_EQ(mixer.driver->CountUsedChannels(), 0);
    TempFolder otherfolder;
    Sound* othersound = SineSound(otherfolder, 0.1f);
    Source* othersource = MakeSource(othersound);
    EXPECT_EQ(othersource->driver, other);
    othersource->SetLoopMode(true);
    othersource->Play();
    EXPECT_EQ(other->CountUsedChannels(), 1);
    EXPECT_GT(Level(Render(other, 480), 0), 0.0);
    EXPECT_TRUE(Silent(mixer.Render(480)));

    // Back to the first driver: its source sounds again, the other's stops.
    SoundDriver::SetCurrent(mixer.driver);
    EXPECT_NE(sources[0]->channel, nullptr);
    EXPECT_EQ(other->CountUsedChannels(), 0);
    EXPECT_GT(Level(mixer.Render(480), 0), 0.0);

    // Deleting the other driver leaves the first one's output working.
    delete other;
    // The source and the sound outlive their driver with null driver pointers, and both are still
    // released below.
    EXPECT_EQ(othersource->driver, nullptr);
    EXPECT_EQ(othersound->GetDriver(), nullptr);
    sources[0]->Play();
    mixer.driver->Update();
    EXPECT_GT(Level(mixer.Render(480), 0), 0.0);
    EXPECT_NO_THROW(OpenALSoundDriver::CheckError());
    othersource->Release();
    othersound->Release();
}
