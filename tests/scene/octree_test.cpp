// The world's octree: node boxes and levels, placement of root entities,
// counts, lights, region queries and the visible traversal's rules.

#include "OctreeTesting.h"
#include "SceneTesting.h"

#include "foundation/RuntimeError.h"

#include <algorithm>
#include <memory>
#include <set>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    class OctreeTest : public SceneTest
    {
    };

    bool Contains(const std::vector<Entity*>& list, Entity* entity)
    {
        return std::find(list.begin(), list.end(), entity) != list.end();
    }
}

TEST_F(OctreeTest, SmallEntitiesGoToAnEightUnitLeafAndOnlyTheirPathIsMade)
{
    OctreeNode* root = world->octree;
    EXPECT_TRUE(Near(root->GetBox().min, Vec3(-512, -522, -512)));
    EXPECT_TRUE(Near(root->GetBox().max, Vec3(512, 512, 512)));
    EXPECT_EQ(root->levels, 7);

    Pivot* pivot = Pivot::Create();
    pivot->SetPosition(100.3f, 50.2f, -30.1f);
    EXPECT_TRUE(pivot->octreequeued);
    EXPECT_EQ(pivot->octreenode, nullptr);
    world->UpdateOctree();
    EXPECT_FALSE(pivot->octreequeued);
    OctreeNode* leaf = pivot->octreenode;
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->levels, 0);
    EXPECT_EQ(Depth(leaf), 7);
    EXPECT_TRUE(Near(leaf->GetBox().size, Vec3(8.0f, 8.078125f, 8.0f), 1e-5f));
    EXPECT_TRUE(leaf->GetBox().IntersectsPoint(Vec3(100.3f, 50.2f, -30.1f)));
    // Each level on the way made the one child that holds the entity and
    // no other.
    for (OctreeNode* node = leaf; node->parent; node = node->parent)
    {
        const int taken = node->slot;
        for (int c = 0; c < 8; ++c) EXPECT_EQ(node->parent->children[c] != nullptr, c == taken) << c;
    }
    EXPECT_EQ(root->CountNodes(), 8);
    EXPECT_EQ(root->counts[Entity::MaxViewRange], 1);
    EXPECT_EQ(leaf->counts[Entity::MaxViewRange], 1);
    EXPECT_EQ(root->FindNodeForPoint(Vec3(100.3f, 50.2f, -30.1f)), leaf);

    // The node walk: the root, then the existing children meeting the box,
    // down to the leaf.
    std::vector<OctreeNode*> walked;
    root->ForEachNodeInAABBDo(
        leaf->GetBox(), [](OctreeNode* n, const AABB&, void* extra) {
            static_cast<std::vector<OctreeNode*>*>(extra)->push_back(n);
        },
        &walked);
    ASSERT_FALSE(walked.empty());
    EXPECT_EQ(walked.front(), root);
    EXPECT_NE(std::find(walked.begin(), walked.end(), leaf), walked.end());

    // A small move inside the leaf keeps it; a move elsewhere re-files it
    // and the counts follow.
    pivot->SetPosition(101, 50.2f, -30.1f);
    world->UpdateOctree();
    EXPECT_EQ(pivot->octreenode, leaf);
    // The emptied path is freed.
    pivot->SetPosition(-300, 10, 200);
    world->UpdateOctree();
    EXPECT_EQ(Depth(pivot->octreenode), 7);
    EXPECT_TRUE(pivot->octreenode->GetBox().IntersectsPoint(Vec3(-300, 10, 200)));
    EXPECT_EQ(root->CountNodes(), 8);
    EXPECT_EQ(root->counts[Entity::MaxViewRange], 1);
    pivot->Release();
    EXPECT_EQ(root->counts[Entity::MaxViewRange], 0);
    EXPECT_EQ(root->CountNodes(), 1);
}

TEST_F(OctreeTest, WhatFitsNoChildStaysHigherAndOutsideTheBoundsStaysInTheRoot)
{
    Pivot* outside = Pivot::Create();
    outside->SetPosition(2000, 0, 0);
    // A pick sphere across the centre planes fits in no child of the root.
    Pivot* central = Pivot::Create();
    central->SetPickMode(Entity::SpherePick);
    central->SetPickRadius(1.0f);
    // Its children widen its recursive box: the root entity moves up.
    Pivot* parent = Pivot::Create();
    parent->SetPosition(100.5f, 100.5f, 100.5f);
    world->UpdateOctree();
    OctreeNode* before = parent->octreenode;
    EXPECT_EQ(Depth(before), 7);
    Pivot* far = Pivot::Create(parent);
    far->SetPosition(100, 0, 0);
    world->UpdateOctree();
    EXPECT_EQ(outside->octreenode, world->octree);
    EXPECT_EQ(central->octreenode, world->octree);
    EXPECT_EQ(far->octreenode, nullptr);
    ASSERT_NE(parent->octreenode, nullptr);
    EXPECT_LT(Depth(parent->octreenode), 7);
    EXPECT_TRUE(parent->octreenode->GetBox().ContainsAABB(parent->GetAABB(Entity::RecursiveAABB)));
    // Moving the grandchild-level entity back shrinks the box again.
    far->SetPosition(0, 0, 0);
    world->UpdateOctree();
    EXPECT_EQ(parent->octreenode, before);
    outside->Release();
    central->Release();
    parent->Release();
}

TEST_F(OctreeTest, HiddenRootsAndChildrenAreNotPlaced)
{
    Pivot* root = Pivot::Create();
    root->SetPosition(20.5f, 20.5f, 20.5f);
    world->UpdateOctree();
    ASSERT_NE(root->octreenode, nullptr);
    root->Hide();
    EXPECT_EQ(root->octreenode, nullptr);
    EXPECT_EQ(world->octree->counts[Entity::MaxViewRange], 0);
    root->SetPosition(30.5f, 20.5f, 20.5f);
    world->UpdateOctree();
    EXPECT_EQ(root->octreenode, nullptr);
    root->Show();
    world->UpdateOctree();
    EXPECT_NE(root->octreenode, nullptr);

    // Parenting takes a root out; detaching makes it a root again.
    Pivot* other = Pivot::Create();
    world->UpdateOctree();
    ASSERT_NE(other->octreenode, nullptr);
    other->SetParent(root);
    EXPECT_EQ(other->octreenode, nullptr);
    world->UpdateOctree();
    EXPECT_EQ(other->octreenode, nullptr);
    EXPECT_EQ(world->octree->counts[Entity::MaxViewRange], 1);
    other->SetParent(nullptr);
    world->UpdateOctree();
    EXPECT_NE(other->octreenode, nullptr);
    EXPECT_EQ(world->octree->counts[Entity::MaxViewRange], 2);
    other->Release();
    root->Release();
}

TEST_F(OctreeTest, ViewRangesFileEntitiesInTheirListAndBadRangesAreRefused)
{
    Pivot* pivot = Pivot::Create();
    EXPECT_THROW(pivot->SetViewRange(5), RuntimeError);
    EXPECT_THROW(pivot->SetViewRange(-1), RuntimeError);
    EXPECT_EQ(pivot->GetViewRange(), Entity::MaxViewRange);
    // Not placed yet: the value is only stored.
    pivot->SetViewRange(Entity::NearViewRange);
    EXPECT_EQ(pivot->octreenode, nullptr);
    world->UpdateOctree();
    OctreeNode* node = pivot->octreenode;
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetEntities(0).Front(), pivot);
    pivot->SetViewRange(4);
    EXPECT_EQ(pivot->octreenode, node);
    EXPECT_TRUE(node->GetEntities(0).Empty());
    EXPECT_EQ(node->GetEntities(4).Front(), pivot);
    EXPECT_EQ(world->octree->counts[0], 0);
    EXPECT_EQ(world->octree->counts[4], 1);
    pivot->Release();
}

TEST_F(OctreeTest, PointLightsCountOnceAndListThemselves)
{
    PointLightStandIn* light = PointLightStandIn::Create(10.5f, 10.5f, 10.5f, 4);
    PointLightStandIn* near = PointLightStandIn::Create(-10.5f, 10.5f, 10.5f, Entity::NearViewRange);
    world->UpdateOctree();
    OctreeNode* root = world->octree;
    // View range 4 and a light: counted once in counts[4].
    EXPECT_EQ(root->counts[4], 2);
    EXPECT_EQ(root->counts[0], 1);
    EXPECT_EQ(light->octreenode->GetFirstLight(), light);

    std::vector<Entity*> found;
    AABB around(Vec3(0, 0, 0), Vec3(20, 20, 20));
    around.Update();
    root->ForEachLightDo(
        around, [](Entity* l, void* extra) { static_cast<std::vector<Entity*>*>(extra)->push_back(l); }, &found);
    EXPECT_EQ(found, std::vector<Entity*>({light}));

    // Leaving a node takes the light out of its light list too (the node,
    // left empty, is freed).
    light->SetPosition(200.5f, 10.5f, 10.5f);
    world->UpdateOctree();
    found.clear();
    root->ForEachLightDo(
        around, [](Entity* l, void* extra) { static_cast<std::vector<Entity*>*>(extra)->push_back(l); }, &found);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(light->octreenode->GetFirstLight(), light);
    EXPECT_EQ(root->counts[4], 2);
    light->Release();
    near->Release();
    EXPECT_EQ(root->counts[4], 0);
    EXPECT_EQ(root->counts[0], 0);
}

TEST_F(OctreeTest, RegionQueriesReportEveryListChildrenFirst)
{
    Pivot* central = Pivot::Create();
    central->SetPickMode(Entity::SpherePick);
    std::vector<Pivot*> deep;
    for (int range = 0; range <= 4; ++range)
    {
        Pivot* p = Pivot::Create();
        p->SetPosition(3.5f, 3.5f, 3.5f);
        p->SetViewRange(range);
        deep.push_back(p);
    }
    Pivot* away = Pivot::Create();
    away->SetPosition(-300, 0, 0);
    AABB region(Vec3(-2, -2, -2), Vec3(5, 5, 5));
    region.Update();
    std::vector<Entity*> found = InBox(world, region);
    ASSERT_EQ(found.size(), 6u);
    EXPECT_EQ(found.back(), central);
    for (Pivot* p : deep) EXPECT_TRUE(Contains(found, p));
    EXPECT_FALSE(Contains(found, away));

    // A callback that deletes the entity after the visited one survives.
    struct Deleter
    {
        Entity* victim;
        std::vector<Entity*> seen;
    } deleter{deep[2], {}};
    world->ForEachEntityInAABBDo(
        region,
        [](Entity* e, void* extra) {
            Deleter* d = static_cast<Deleter*>(extra);
            d->seen.push_back(e);
            if (d->victim && e != d->victim)
            {
                d->victim->Release();
                d->victim = nullptr;
            }
        },
        &deleter);
    EXPECT_EQ(deleter.seen.size(), 5u);
    EXPECT_FALSE(Contains(deleter.seen, deep[2]));
    for (Pivot* p : deep)
        if (p != deep[2]) p->Release();
    central->Release();
    away->Release();
}

// The distance rule: from the distance d between the eye and a node's box,
// the lowest visible range is the last of far > d (3), 1000 > d (2),
// 250 > d (1) and 50 > d (0) that holds, and 4 when none does. Entities of a
// lower range in that node are not reported; range 4 always is.
TEST_F(OctreeTest, DistanceRuleSelectsTheListsOfANode)
{
    // One entity of each range in the leaf [296, 304] x [293.9, 302] x [296, 304].
    std::vector<Renderable*> entities;
    for (int range = 0; range <= 4; ++range) entities.push_back(Renderable::Create(302.5f, 298, 302.5f, range));
    world->UpdateOctree();
    OctreeNode* leaf = entities[0]->octreenode;
    ASSERT_EQ(Depth(leaf), 7);
    ASSERT_TRUE(Near(leaf->GetBox().min, Vec3(296, 293.890625f, 296)));

    std::unique_ptr<ConvexHull> everywhere(BoxHull(10000));
    struct Case
    {
        float distance; // along -x from the leaf's box
        float far;
        std::set<int> ranges;
    };
    const Case cases[] = {
        {100, 1000, {1, 2, 3, 4}}, // 250 > 100 > 50
        {500, 100, {2, 3, 4}},     // far < d < 1000
        {30, 1000, {0, 1, 2, 3, 4}},
        {300, 1000, {2, 3, 4}},
        {900, 950, {2, 3, 4}},
        {1200, 1500, {3, 4}},
        {2000, 1000, {4}},
    };
    for (const Case& c : cases)
    {
        OpenView view(everywhere.get(), Vec3(296 - c.distance, 298, 300), c.far);
        std::set<int> ranges;
        for (Entity* e : Visible(world, view)) ranges.insert(e->GetViewRange());
        EXPECT_EQ(ranges, c.ranges) << "distance " << c.distance << ", far " << c.far;
    }
    for (Renderable* e : entities) e->Release();
}

TEST_F(OctreeTest, CountsPruneSubtreesButNeverOneHoldingALight)
{
    Renderable* near = Renderable::Create(302.5f, 298, 302.5f, Entity::NearViewRange);
    world->UpdateOctree();
    std::unique_ptr<ConvexHull> everywhere(BoxHull(10000));
    // 100 units away only ranges 1 and up can be seen: the subtree is skipped
    // as soon as the distance allows no range it holds.
    OpenView pruned(everywhere.get(), Vec3(196, 298, 300), 1000);
    EXPECT_TRUE(Visible(world, pruned).empty());

    PointLightStandIn* light = PointLightStandIn::Create(303, 298, 302.5f, Entity::NearViewRange);
    world->UpdateOctree();
    ASSERT_EQ(light->octreenode, near->octreenode);
    OpenView open(everywhere.get(), Vec3(196, 298, 300), 1000);
    EXPECT_TRUE(Visible(world, open).empty());
    // The light's subtree is walked down to the leaf.
    EXPECT_GT(open.nodesvisited, pruned.nodesvisited);
    EXPECT_GE(open.nodesvisited, 8);
    light->Release();
    near->Release();
}

TEST_F(OctreeTest, TheFrustumAndTheEntityTestDecideWhatIsSeen)
{
    Renderable* inside = Renderable::Create(20.5f, 20.5f, 20.5f);
    Renderable* outside = Renderable::Create(-200.5f, 20.5f, 20.5f);
    Renderable* hiddenchild = Renderable::Create(0, 0, 0);
    hiddenchild->SetParent(inside, false);
    Pivot* plain = Pivot::Create();
    plain->SetPosition(21.5f, 20.5f, 20.5f);
    Renderable* distant = Renderable::Create(60.5f, 20.5f, 20.5f, Entity::NearViewRange);
    std::unique_ptr<ConvexHull> frustum(BoxHull(100, 20, 20, 20));
    OctreeView view(frustum.get(), Vec3(0, 20, 20), 1000);
    std::vector<Entity*> seen = Visible(world, view);
    // Not renderable (plain), outside the frustum and beyond the near range
    // distance are not reported; a renderable child counts for its root.
    EXPECT_EQ(seen, std::vector<Entity*>({inside}));

    inside->Hide();
    EXPECT_TRUE(Visible(world, view).empty());
    inside->Release();
    outside->Release();
    plain->Release();
    distant->Release();
}

TEST_F(OctreeTest, EntitiesMovedIntoAnEmptiedSubtreeAreSeenThere)
{
    // Each move empties one subtree and fills another: the walk must find
    // the entity wherever the counts last put it.
    Renderable* mover = Renderable::Create(20.5f, 20.5f, 20.5f);
    std::unique_ptr<ConvexHull> left(BoxHull(30, 20, 20, 20));
    std::unique_ptr<ConvexHull> right(BoxHull(30, -200, 20, 20));
    OpenView leftview(left.get(), Vec3(20, 20, 20), 1000);
    OpenView rightview(right.get(), Vec3(-200, 20, 20), 1000);
    for (int round = 0; round < 3; ++round)
    {
        mover->SetPosition(20.5f, 20.5f, 20.5f);
        world->UpdateOctree();
        EXPECT_EQ(Visible(world, leftview), std::vector<Entity*>({mover})) << round;
        EXPECT_TRUE(Visible(world, rightview).empty()) << round;
        mover->SetPosition(-200.5f, 20.5f, 20.5f);
        world->UpdateOctree();
        EXPECT_TRUE(Visible(world, leftview).empty()) << round;
        EXPECT_EQ(Visible(world, rightview), std::vector<Entity*>({mover})) << round;
    }
    mover->Release();
    EXPECT_TRUE(Visible(world, rightview).empty());
    Renderable* late = Renderable::Create(-200.5f, 20.5f, 20.5f);
    world->UpdateOctree();
    EXPECT_EQ(Visible(world, rightview), std::vector<Entity*>({late}));
    late->Release();
}

TEST_F(OctreeTest, ANodeInsideTheFrustumKeepsTheViewRangeRuleAndTheFullTestAgrees)
{
    // A wide box frustum holds whole leaves; each entity sits alone in one.
    std::unique_ptr<ConvexHull> frustum(BoxHull(400, 100, 100, 100));
    std::vector<Entity*> all;
    std::srand(3);
    for (int n = 0; n < 300; ++n)
    {
        const float x = -120.0f + static_cast<float>(std::rand() % 440);
        const float y = -120.0f + static_cast<float>(std::rand() % 440);
        const float z = -120.0f + static_cast<float>(std::rand() % 440);
        all.push_back(Renderable::Create(x + 0.5f, y + 0.5f, z + 0.5f, n % 5));
    }
    world->UpdateOctree();
    // The base view decides entities by the boxes it keeps, ahead of its
    // reports and past chains of nodes; a view with the same test and no
    // such shortcut (drawing node boxes, it walks every node in order) asks
    // the entity test for each.
    class FullView : public OctreeView
    {
    public:
        FullView(ConvexHull* frustum, const Vec3& position, float farrange)
            : OctreeView(frustum, position, farrange)
        {
            boxtests = false;
            drawboxes = true;
        }
    };
    OctreeView fast(frustum.get(), Vec3(100, 100, 100), 150);
    FullView full(frustum.get(), Vec3(100, 100, 100), 150);
    std::vector<Entity*> quick = Visible(world, fast);
    std::vector<Entity*> slow = Visible(world, full);
    EXPECT_EQ(quick, slow);
    // Passing over chains, the fast walk visits fewer nodes and may test
    // entities whose chain a node test would have cut off.
    EXPECT_LT(fast.nodesvisited, full.nodesvisited);
    EXPECT_GE(fast.culltests, full.culltests);
    // Entities beyond their range stay out although their nodes are inside.
    int beyond = 0;
    for (Entity* entity : all)
    {
        const float d = Vec3(100, 100, 100).DistanceToPoint(entity->GetAABB(Entity::RecursiveAABB).center);
        const int range = entity->GetViewRange();
        const bool far = range == Entity::MaxViewRange ? d > 150.0f : range < 3 && d > world->viewdistance[range];
        if (far && frustum->ContainsAABB(entity->GetAABB(Entity::RecursiveAABB)))
        {
            ++beyond;
            EXPECT_FALSE(Contains(quick, entity));
        }
    }
    EXPECT_GT(beyond, 0);
    EXPECT_GT(quick.size(), 20u);
    for (Entity* entity : all) entity->Release();
}

TEST_F(OctreeTest, NewestFirstSurvivesRemovalsAndEmptiedNodesGoAfterTheWalk)
{
    std::vector<Entity*> placed;
    for (int n = 0; n < 6; ++n) placed.push_back(Renderable::Create(20.5f, 20.5f, 20.5f));
    world->UpdateOctree();
    OctreeNode* leaf = placed[0]->octreenode;
    for (Entity* entity : placed) ASSERT_EQ(entity->octreenode, leaf);
    // The placement pass takes the queue newest first: placed[0] went in
    // last. Removing most of them packs the list; the order stays newest
    // first.
    for (int n : {1, 2, 4, 0}) placed[n]->Release();
    Entity* late = Renderable::Create(20.5f, 20.5f, 20.5f);
    world->UpdateOctree();
    std::vector<Entity*> order;
    leaf->contents->entities[Entity::MaxViewRange].ForEach([&](Entity* entity) { order.push_back(entity); });
    EXPECT_EQ(order, std::vector<Entity*>({late, placed[3], placed[5]}));

    // A walk whose callback frees the entities keeps the nodes until it ends;
    // the next placement pass frees them.
    const int nodes = world->octree->CountNodes();
    std::unique_ptr<ConvexHull> frustum(BoxHull(30, 20, 20, 20));
    OpenView view(frustum.get(), Vec3(20, 20, 20), 1000);
    int freed = 0;
    world->ForEachVisibleEntityDo(
        view,
        [](Camera*, Entity* entity, void* extra) {
            entity->Release();
            ++*static_cast<int*>(extra);
        },
        &freed);
    EXPECT_EQ(freed, 3);
    EXPECT_EQ(world->octree->CountNodes(), nodes);
    world->UpdateOctree();
    EXPECT_EQ(world->octree->CountNodes(), 1);
}

TEST_F(OctreeTest, EntitiesHiddenByAnEarlierCallbackAreNotReportedLater)
{
    // Thirty entities, each alone in its leaf, all in view: the walk looks
    // ahead of its reports, and what a report changes must still count.
    std::vector<Entity*> row;
    for (int n = 0; n < 30; ++n) row.push_back(Renderable::Create(20.5f + 9.0f * static_cast<float>(n), 20.5f, 20.5f));
    world->UpdateOctree();
    std::unique_ptr<ConvexHull> frustum(BoxHull(600, 150, 20, 20));
    OctreeView view(frustum.get(), Vec3(150, 20, 20), 1000);
    struct Hider
    {
        std::vector<Entity*>* row;
        std::vector<Entity*> seen;
    } hider{&row, {}};
    world->ForEachVisibleEntityDo(
        view,
        [](Camera*, Entity* entity, void* extra) {
            auto* h = static_cast<Hider*>(extra);
            h->seen.push_back(entity);
            if (h->seen.size() > 1) return;
            for (Entity* other : *h->row)
                if (other != entity) other->Hide();
        },
        &hider);
    EXPECT_EQ(hider.seen.size(), 1u);

    // Shown again, all thirty are reported once each.
    for (Entity* entity : row) entity->Show();
    std::vector<Entity*> all = Visible(world, view);
    EXPECT_EQ(std::set<Entity*>(all.begin(), all.end()).size(), 30u);
    EXPECT_EQ(all.size(), 30u);
    for (Entity* entity : row) entity->Release();
}
