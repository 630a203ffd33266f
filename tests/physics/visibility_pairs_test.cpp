// Whatever makes an entity start or stop colliding (hidden or shown, put
// under or taken out of a hidden parent, taken into character mode) brings
// its pairs in line at the next step and wakes what rests on it or in it.
// Each case runs alone and beside a crowd of boxes at rest elsewhere, whose
// pairs make the simulation refresh the changed body's pairs one by one
// rather than in one walk over them all.

#include "physics/PhysicsTesting.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    bool Awake(Entity* entity) { return entity->body && entity->body->GetAwake(); }

    class VisibilityPairsTest : public SimulationTest
    {
    protected:
        // A fresh world with a floor slab whose top is at height 0, with or
        // without 144 boxes lying on it away from the origin.
        void NewWorld(bool crowd)
        {
            world->Release();
            world = World::Create();
            simulation = static_cast<BulletSimulation*>(world->simulation);
            ShapedBox(0, -0.5f, 0, 60, 1, 60, 0);
            if (!crowd) return;
            for (int n = 0; n < 144; ++n)
                ShapedBox(10 + 1.5f * static_cast<float>(n % 12), 0.5f, 10 + 1.5f * static_cast<float>(n / 12), 1, 1,
                          1, 1);
        }

        int Pairs()
        {
            return simulation->GetLibraryWorld()->getBroadphase()->getOverlappingPairCache()->getNumOverlappingPairs();
        }

        static Pivot* HiddenPivot()
        {
            Pivot* pivot = Pivot::Create();
            pivot->Hide();
            return pivot;
        }
    };

    struct Change
    {
        const char* what;
        // Given the entity that changes and its parent.
        std::function<void(Entity* entity, Entity* parent)> make;
        // The hidden pivot is the entity's grandparent rather than its
        // parent.
        bool grandparent = false;
    };

    // A box rests half inside a wall that does not collide yet, because it
    // sits under a hidden pivot; once the wall collides the box is pushed
    // out of it.
    TEST_F(VisibilityPairsTest, ABoxInsideAWallThatAppearsIsPushedOut)
    {
        const Change changes[] = {
            {"the wall's parent is shown", [](Entity*, Entity* parent) { parent->Show(); }},
            {"the wall leaves its parent", [](Entity* wall, Entity*) { wall->SetParent(nullptr); }},
            {"the wall moves to a shown parent", [](Entity* wall, Entity*) { wall->SetParent(Pivot::Create()); }},
            {"the wall's parent leaves its hidden parent", [](Entity*, Entity* parent) { parent->SetParent(nullptr); },
             true},
        };
        for (const Change& change : changes)
            for (bool crowd : {false, true})
            {
                SCOPED_TRACE(::testing::Message() << change.what << (crowd ? ", in a crowd" : ""));
                NewWorld(crowd);
                Entity* parent = Pivot::Create();
                if (change.grandparent)
                    parent->SetParent(HiddenPivot());
                else
                    parent->Hide();
                Pivot* wall = ShapedBox(0, 1, 0, 1, 2, 4, 0);
                wall->SetParent(parent);
                Pivot* box = ShapedBox(0.8f, 0.5f, 0, 1, 1, 1, 1);
                Step(180, true);
                ASSERT_FALSE(Awake(box));
                ASSERT_NEAR(box->GetPosition(true).x, 0.8f, 0.01f);
                ASSERT_TRUE(!crowd || Pairs() > 140);
                change.make(wall, parent);
                Step(60, true);
                EXPECT_GT(box->GetPosition(true).x, 0.98f);
            }
    }

    // A box sleeps on a slab above the floor; once the slab stops colliding
    // the box falls to the floor.
    TEST_F(VisibilityPairsTest, ASleepingBoxFallsWhenItsSlabStopsColliding)
    {
        const Change changes[] = {
            {"the slab is hidden", [](Entity* slab, Entity*) { slab->Hide(); }},
            {"the slab moves under a hidden pivot", [](Entity* slab, Entity*) { slab->SetParent(HiddenPivot()); }},
            {"the slab's parent moves under a hidden pivot",
             [](Entity*, Entity* parent) { parent->SetParent(HiddenPivot()); }},
            {"the slab's parent is hidden", [](Entity*, Entity* parent) { parent->Hide(); }},
            {"the slab becomes a character", [](Entity* slab, Entity*) { slab->SetPhysicsMode(Entity::CharacterPhysics); }},
        };
        for (const Change& change : changes)
            for (bool crowd : {false, true})
            {
                SCOPED_TRACE(::testing::Message() << change.what << (crowd ? ", in a crowd" : ""));
                NewWorld(crowd);
                Pivot* parent = Pivot::Create();
                Pivot* slab = ShapedBox(0, 2, 0, 6, 0.5f, 6, 0);
                slab->SetParent(parent);
                Pivot* box = ShapedBox(2, 2.75f, -0.2f, 1, 1, 1, 1);
                Step(180, true);
                ASSERT_FALSE(Awake(box));
                ASSERT_NEAR(box->GetPosition(true).y, 2.75f, 0.02f);
                ASSERT_TRUE(!crowd || Pairs() > 140);
                change.make(slab, parent);
                Step(120, true);
                EXPECT_NEAR(box->GetPosition(true).y, 0.5f, 0.02f);
            }
    }
}
