/*
 * Checks sounds emitted by scene entities: where their sources sit, who keeps them alive and when
 * mixer channels are given back. The tests make a pivot, emit the fixture's short sound from it
 * and look at the pivot's source list. A test moves playback on by advancing the mixer, then a
 * driver update, a world update or a move of the entity collects what has ended, so the order of
 * those calls decides what is seen.
 */
#include "foundation/DriverSlot.h"
#include "foundation/RuntimeError.h"
#include "scene/Pivot.h"
#include "sound/Source.h"
#include "scene/SceneTesting.h"
#include "sound/SoundTesting.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    class EntitySound : public SceneTest
    {
    protected:
        void TearDown() override
        {
            // Drops the fixture's own reference, the one left once sources have let go of theirs,
            // before the scene is taken down.
            sound->Release();
            SceneTest::TearDown();
        }

        LoopbackSound mixer;
        TempFolder folder;
        // Members are initialised in declaration order, so folder must stay above sound, whose
        // initialiser uses it.
        Sound* sound = SineSound(folder, 0.1f);
    };
}

TEST_F(EntitySound, EmitSoundPlaysFromTheEntitysGlobalPosition)
{
    Pivot* parent = Pivot::Create();
    parent->SetPosition(10.0f, 0.0f, 0.0f);
    Pivot* pivot = Pivot::Create(parent);
    pivot->SetPosition(0.0f, 0.0f, 5.0f);

    pivot->EmitSound(sound);
    ASSERT_EQ(pivot->sources.size(), 1u);
    Source* first = pivot->sources.front();
    EXPECT_EQ(first->GetOwner(), pivot);
    // The parent's (10, 0, 0) plus the local (0, 0, 5) gives (10, 0, 5).
    EXPECT_TRUE(Near(first->position, Vec3(10.0f, 0.0f, 5.0f)));
    EXPECT_EQ(first->range, 50.0f);
    EXPECT_EQ(first->volume, 1.0f);
    EXPECT_EQ(first->GetState(), Source::Playing);
    EXPECT_NE(first->channel, nullptr);
    EXPECT_GT(Level(mixer.Render(480), 1), 0.0);

    // The arguments after the sound are range, volume, pitch and loop, as the expectations below
    // read them back.
    pivot->EmitSound(sound, 0.0f, 0.5f, 2.0f, true);
    ASSERT_EQ(pivot->sources.size(), 2u);
    // A new source goes to the front of the list, so the first one is now at the back.
    Source* second = pivot->sources.front();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->range, 0.0f);
    EXPECT_EQ(second->volume, 0.5f);
    EXPECT_EQ(second->GetPitch(), 2.0f);
    EXPECT_TRUE(second->loop);

    // The sources follow the entity as it moves.
    parent->Move(0.0f, 3.0f, 0.0f);
    EXPECT_TRUE(Near(first->position, Vec3(10.0f, 3.0f, 5.0f)));
    EXPECT_TRUE(Near(second->position, Vec3(10.0f, 3.0f, 5.0f)));
    parent->Release();
}

TEST_F(EntitySound, ANullSoundIsAnError)
{
    Pivot* pivot = Pivot::Create();
    try
    {
        pivot->EmitSound(nullptr);
        ADD_FAILURE() << "no error";
    }
    catch (const RuntimeError& error)
    {
        EXPECT_STREQ(error.what(), "Error: Assert failed.");
    }
    EXPECT_TRUE(pivot->sources.empty());
    pivot->Release();
}

TEST_F(EntitySound, AnEndedSourceIsReleasedAndLeavesItsEntity)
{
    Pivot* pivot = Pivot::Create();
    pivot->EmitSound(sound, 0.0f);
    pivot->EmitSound(sound, 0.0f, 1.0f, 1.0f, true);
    Source* ended = pivot->sources.back();
    Source* looping = pivot->sources.front();
    // Advancing by 0.2 outlasts the 0.1 sound, so the plain source ends while the looping one
    // keeps its channel.
    mixer.Advance(0.2f);
    mixer.driver->Update();
    EXPECT_FALSE(Object::IsLive(ended));
    ASSERT_EQ(pivot->sources.size(), 1u);
    EXPECT_EQ(pivot->sources.front(), looping);
    EXPECT_EQ(mixer.driver->CountUsedChannels(), 1);

    // Stopped by someone else, it leaves at the next matrix update.
    looping->Stop();
    pivot->Move(1.0f, 0.0f, 0.0f);
    EXPECT_FALSE(Object::IsLive(looping));
    EXPECT_TRUE(pivot->sources.empty());
    EXPECT_EQ(mixer.driver->CountUsedChannels(), 0);
    EXPECT_EQ(sound->GetRefCount(), 1);
    pivot->Release();
}

TEST_F(EntitySound, ADestroyedEntityReleasesItsSources)
{
    Pivot* pivot = Pivot::Create();
    pivot->EmitSound(sound, 0.0f, 1.0f, 1.0f, true);
    Source* looping = pivot->sources.front();
    // A source held elsewhere outlives the entity, without an owner.
    Source* kept = nullptr;
    pivot->EmitSound(sound, 0.0f, 1.0f, 1.0f, true);
    kept = pivot->sources.front();
    // The added reference is what lets this source survive the release of the pivot; the other
    // looping source has none and goes with it.
    kept->AddRef();
    pivot->Release();
    EXPECT_FALSE(Object::IsLive(looping));
    ASSERT_TRUE(Object::IsLive(kept));
    EXPECT_EQ(kept->GetOwner(), nullptr);
    EXPECT_EQ(kept->GetState(), Source::Playing);
    mixer.driver->Update();
    EXPECT_EQ(mixer.driver->CountUsedChannels(), 1);
    kept->Release();
    EXPECT_EQ(mixer.driver->CountUsedChannels(), 0);
}

TEST_F(EntitySound, TheWorldsUpdateAssignsVoices)
{
    RegisterBackEnds();
    Pivot* pivot = Pivot::Create();
    pivot->EmitSound(sound, 0.0f);
    // Made without an entity and only cued, so it has to get its channel from the world's update.
    Source* waiting = Source::Create();
    waiting->SetSound(sound);
    waiting->Cue();
    world->Update();
    EXPECT_NE(waiting->channel, nullptr);
    mixer.Advance(0.2f);
    world->Update();
    // The entity's ended source is released, while waiting only gives up its channel and stays
    // alive until the test releases it.
    EXPECT_TRUE(pivot->sources.empty());
    EXPECT_EQ(mixer.driver->CountUsedChannels(), 0);
    waiting->Release();
    pivot->Release();
}
