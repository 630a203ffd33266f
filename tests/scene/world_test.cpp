/*
 * Checks the bookkeeping of a world: which world is current, what its entity list holds, and which
 * entities wait in its queues. Entities are created into the current world, so tests with several
 * worlds depend on the order of creation, SetCurrent and release. Walks over the lists are run
 * with callbacks that delete entities, because hooks may do so in the middle of a frame. Counts of
 * live objects show that a deletion took neither too little nor too much.
 */
#include "scene/Pivot.h"
#include "scene/SceneTesting.h"

#include "foundation/Hook.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Quorvane;
using Quorvane::Testing::Near;

namespace
{
    class WorldTest : public Testing::SceneTest
    {
    };
}

TEST_F(WorldTest, NewWorldIsCurrentWithItsDefaults)
{
    EXPECT_EQ(World::GetCurrent(), world);
    EXPECT_EQ(world->GetClassName(), "World");
    EXPECT_EQ(world->GetClass(), 0);
    EXPECT_EQ(world->GetAmbientLight(), Vec4(0.25f, 0.25f, 0.25f, 1));
    EXPECT_EQ(world->gravity, Vec3(0, -20, 0));
    EXPECT_EQ(world->viewdistance[0], 50.0f);
    EXPECT_EQ(world->viewdistance[1], 250.0f);
    EXPECT_EQ(world->viewdistance[2], 1000.0f);
    EXPECT_EQ(world->bounds.min, Vec3(-512, -522, -512));
    EXPECT_EQ(world->bounds.max, Vec3(512, 512, 512));
    EXPECT_EQ(world->graphicsdriver, driver);
    EXPECT_NEAR(world->shadowdirection.Length(), 1.0f, 1e-6f);
    world->SetAmbientLight(0.5f);
    // A single number sets the three colour components and leaves the fourth at 1.
    EXPECT_EQ(world->Debug(), "{ambientlight=_{0.5,0.5,0.5,1}}");
}

TEST_F(WorldTest, EntitiesAreListedNewestFirst)
{
    Pivot* first = Pivot::Create();
    Pivot* second = Pivot::Create();
    EXPECT_EQ(world->CountEntities(), 2);
    EXPECT_EQ(world->GetEntity(0), second);
    EXPECT_EQ(world->GetEntity(1), first);
    // An index past either end gives null instead of failing.
    EXPECT_EQ(world->GetEntity(2), nullptr);
    EXPECT_EQ(world->GetEntity(-1), nullptr);
    first->Release();
    EXPECT_EQ(world->GetEntity(0), second);
    EXPECT_EQ(world->CountEntities(), 1);
    second->Release();
}

TEST_F(WorldTest, SecondWorldBecomesCurrentAndDeletingTheCurrentLeavesNone)
{
    Pivot* old = Pivot::Create();
    World* second = World::Create();
    EXPECT_EQ(World::GetCurrent(), second);
    Pivot* fresh = Pivot::Create();
    EXPECT_EQ(fresh->world, second);
    EXPECT_EQ(world->CountEntities(), 1);
    EXPECT_EQ(second->CountEntities(), 1);
    // Counted after both worlds and their entities exist, so the difference is due to the release
    // of the second world alone.
    int live = Object::CountLiveObjects();
    second->Release();
    EXPECT_EQ(World::GetCurrent(), nullptr);
    // The world, its entity and its simulation.
    EXPECT_EQ(Object::CountLiveObjects(), live - 3);
    EXPECT_EQ(world->GetEntity(0), old);

    // Deleting a world that is not current leaves the current one alone.
    World::SetCurrent(world);
    World* third = World::Create();
    // Creating the third world made it current, so the first has to be chosen again before the
    // release, or the test would repeat the case above.
    World::SetCurrent(world);
    third->Release();
    EXPECT_EQ(World::GetCurrent(), world);
    old->Release();
}

TEST_F(WorldTest, ClearReleasesOnceOrDeletesEverything)
{
    Pivot* kept = Pivot::Create();
    // Gives this entity two references. Clear(false) takes one from each entity, so this one
    // survives with a count of 1 while those with a single reference go.
    kept->AddRef();
    Pivot* parent = Pivot::Create();
    Pivot* child = Pivot::Create(parent);
    Pivot* alone = Pivot::Create();
    (void)child;
    (void)alone;
    world->Clear(false);
    EXPECT_EQ(world->CountEntities(), 1);
    EXPECT_EQ(world->GetEntity(0), kept);
    EXPECT_EQ(kept->GetRefCount(), 1);
    // An index of -1 and an empty snapshot mean that the clear left none of its working state
    // behind on the survivor.
    EXPECT_EQ(kept->clearindex, -1);
    EXPECT_TRUE(world->clearsnapshot.empty());

    // Parents are deleted before and after their children, and children
    // destroyed by their parent are not touched again.
    Pivot* first = Pivot::Create();
    Pivot* below = Pivot::Create(first);
    Pivot::Create(below);
    Pivot* older = Pivot::Create();
    // The extra reference would save this child from a plain release. Clear(true) deletes
    // regardless of the count.
    Pivot::Create(older)->AddRef();
    kept->AddRef();
    int live = Object::CountLiveObjects();
    world->Clear(true);
    EXPECT_EQ(world->CountEntities(), 0);
    // Six go: first, below and its child, older and its child, and the entity kept from the first
    // round.
    EXPECT_EQ(Object::CountLiveObjects(), live - 6);
    EXPECT_TRUE(world->updatelist.Empty() && world->octreequeue.Empty() && world->postrenderlist.Empty());
}

TEST_F(WorldTest, OctreeQueueTakesRootsUntilPlaced)
{
    Pivot* root = Pivot::Create();
    Pivot* child = Pivot::Create(root);
    // Empties the queue, so that whatever is queued afterwards must come from the move of the
    // child.
    world->UpdateOctree();
    EXPECT_TRUE(world->octreequeue.Empty());
    EXPECT_FALSE(root->octreequeued);
    EXPECT_FALSE(root->recursiveaabbdirty);

    // Moving a child queues its root again, and the root's recursive box
    // takes the child in without an explicit update.
    child->SetPosition(0, 4, 0);
    EXPECT_TRUE(root->octreequeued);
    EXPECT_FALSE(child->octreequeued);
    // Neither entity has an extent of its own, so the root's recursive box ends exactly at the
    // child's position.
    EXPECT_EQ(root->GetAABB(Entity::RecursiveAABB).max, Vec3(0, 4, 0));
    // Released while still queued: the entity has to take itself out, or the queue would keep a
    // pointer to freed memory.
    root->Release();
    EXPECT_TRUE(world->octreequeue.Empty());
}

TEST_F(WorldTest, ListWalksSurviveDeletingTheCurrentAndTheNextEntity)
{
    // A walk over the update list whose callback destroys the entity it
    // visits and, for one entity, the next one as well.
    std::vector<Pivot*> pivots;
    for (int n = 0; n < 6; ++n) pivots.push_back(Pivot::Create());
    std::vector<Entity*> visited;
    world->updatelist.ForEach([&](Entity* entity) {
        visited.push_back(entity);
        // Fetched before either release, while the entity is still linked. Next is a static member
        // of the list type, hence the decltype.
        Entity* next = decltype(world->updatelist)::Next(entity);
        if (entity == pivots[4] && next) next->Release();
        entity->Release();
    });
    // The newest comes first. At pivots[4] the next entity, pivots[3], is released, so it is
    // missing here while the walk goes on with pivots[2].
    EXPECT_EQ(visited, (std::vector<Entity*>{pivots[5], pivots[4], pivots[2], pivots[1], pivots[0]}));
    EXPECT_EQ(world->CountEntities(), 0);

    // Nested walks over one list each keep their own place.
    Pivot* a = Pivot::Create();
    Pivot* b = Pivot::Create();
    Pivot* c = Pivot::Create();
    int inner = 0;
    world->entities.ForEach([&](Entity* entity) {
        if (entity == c)
            world->entities.ForEach([&](Entity* other) {
                ++inner;
                // The outer walk stands at c, so b is also the entity it would visit next. Both
                // walks have to move on to a.
                if (other == b) b->Release();
            });
    });
    // The inner walk visits c, b and a, and starts only once, when the outer walk is at c.
    EXPECT_EQ(inner, 3);
    EXPECT_EQ(world->CountEntities(), 2);
    a->Release();
    c->Release();
}

TEST_F(WorldTest, MatrixHookMayDeleteASibling)
{
    // A child's matrix hook that frees its younger sibling while the parent
    // walks its children.
    Pivot* parent = Pivot::Create();
    Pivot* older = Pivot::Create(parent);
    Pivot* younger = Pivot::Create(parent);
    // Static so that the lambda can reach it without a capture, which it could not have and still
    // become a plain function pointer.
    static Entity* victim = nullptr;
    victim = older;
    younger->AddHook(Hook::UpdateMatrixHook, +[](Entity*) {
        if (victim)
        {
            Entity* gone = victim;
            // Set to null before the free, so the hook deletes only once however often the matrix
            // changes.
            victim = nullptr;
            gone->Free();
        }
    });
    parent->SetPosition(1, 0, 0);
    EXPECT_EQ(parent->CountChildren(), 1);
    // The child whose hook did the deleting must still get its own new position from the parent's
    // move.
    EXPECT_TRUE(Near(younger->GetPosition(true), Vec3(1, 0, 0)));
    parent->Release();
}

TEST_F(WorldTest, BoundsHidingAndTheMovedList)
{
    Pivot* pivot = Pivot::Create();
    // A plain pivot has no extent. The sphere pick mode gives it a local box of half a unit each
    // way, so that it can be hit.
    pivot->SetPickMode(Entity::SpherePick);
    AABB local = pivot->GetAABB(Entity::LocalAABB);
    EXPECT_EQ(local.min, Vec3(-0.5f));
    EXPECT_EQ(local.max, Vec3(0.5f));
    EXPECT_FLOAT_EQ(local.radius, 0.5f);
    pivot->SetPosition(10, 0, 0);
    AABB global = pivot->GetAABB(Entity::GlobalAABB);
    // Inequalities, because the global box may be looser than the exact 9.5 to 10.5 but must not
    // be tighter.
    EXPECT_LE(global.min.x, 9.5f);
    EXPECT_GE(global.max.x, 10.5f);

    // Hidden entities stay out of the octree until shown.
    Pivot* child = Pivot::Create(pivot);
    // Places the pivot and empties the queue, so the queued flag checked after Show can only come
    // from being shown.
    world->UpdateOctree();
    child->Hide();
    EXPECT_TRUE(child->Hidden());
    pivot->Hide();
    // Hidden twice but shown once: a single Show is enough to queue the pivot again. The child was
    // hidden by its own call and stays hidden.
    pivot->Hide();
    EXPECT_TRUE(pivot->Hidden());
    pivot->Show();
    EXPECT_TRUE(pivot->octreequeued);
    EXPECT_TRUE(child->Hidden());

    // Navigation entities enter the moved list once, when they change.
    EXPECT_TRUE(world->movedlist.Empty());
    // The second argument carries the mode down to the child, so two entities enter the list.
    pivot->SetNavigationMode(true, true);
    EXPECT_TRUE(child->GetNavigationMode());
    EXPECT_EQ(world->movedlist.Count(), 2);
    pivot->Move(1, 0, 0);
    // Moving affects both entities, but both are already queued and must not be entered a second
    // time.
    EXPECT_EQ(world->movedlist.Count(), 2);
    // Takes the child along, and both have to leave the moved list as they go.
    pivot->Release();
    EXPECT_TRUE(world->movedlist.Empty());
}
