// Parenting order, the recursive box of a tree and the counts kept up the
// tree.

#include "OctreeTesting.h"
#include "SceneTesting.h"

#include "foundation/RuntimeError.h"

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    class HierarchyTest : public SceneTest
    {
    };

    std::vector<Entity*> Children(Entity* parent)
    {
        std::vector<Entity*> children;
        for (int i = 0; i < parent->CountChildren(); ++i) children.push_back(parent->GetChild(i));
        return children;
    }
}

TEST_F(HierarchyTest, NewChildrenGoFirstAndTheSameParentChangesNothing)
{
    Pivot* parent = Pivot::Create();
    parent->SetPosition(5, 0, 0);
    Pivot* older = Pivot::Create(parent);
    Pivot* newer = Pivot::Create(parent);
    older->SetPosition(1, 0, 0);
    EXPECT_EQ(Children(parent), std::vector<Entity*>({newer, older}));

    older->SetParent(parent, true);
    older->SetParent(parent, false);
    EXPECT_EQ(Children(parent), std::vector<Entity*>({newer, older}));
    EXPECT_TRUE(Near(older->GetPosition(false), Vec3(1, 0, 0)));
    EXPECT_TRUE(Near(older->GetPosition(true), Vec3(6, 0, 0)));

    // Re-parenting puts the child in front of its new siblings.
    Pivot* other = Pivot::Create();
    Pivot* resident = Pivot::Create(other);
    older->SetParent(other, true);
    EXPECT_EQ(Children(other), std::vector<Entity*>({older, resident}));
    EXPECT_TRUE(Near(older->GetPosition(true), Vec3(6, 0, 0)));

    // A cycle is refused and changes nothing.
    EXPECT_THROW(other->SetParent(older), RuntimeError);
    EXPECT_THROW(other->SetParent(other), RuntimeError);
    EXPECT_EQ(other->GetParent(), nullptr);
    EXPECT_EQ(Children(other), std::vector<Entity*>({older, resident}));
    parent->Release();
    other->Release();
}

TEST_F(HierarchyTest, TheRecursiveBoxFollowsAMovedGrandchild)
{
    Pivot* root = Pivot::Create();
    Pivot* child = Pivot::Create(root);
    Pivot* grandchild = Pivot::Create(child);
    grandchild->SetPickMode(Entity::SpherePick);
    world->UpdateOctree();
    // The global box of a sphere pick is the cube around the sphere's box's
    // bounding sphere: half size r = sqrt(3) / 2.
    const float r = 0.8660254f;
    AABB before = root->GetAABB(Entity::RecursiveAABB);
    EXPECT_TRUE(Near(before.max, Vec3(r, r, r)));

    grandchild->SetPosition(40, 0, 0);
    AABB after = root->GetAABB(Entity::RecursiveAABB);
    // The root and the child are points at the origin.
    EXPECT_TRUE(Near(after.min, Vec3(0, -r, -r)));
    EXPECT_TRUE(Near(after.max, Vec3(40 + r, r, r)));
    // The root is queued again and re-placed by its new box.
    EXPECT_TRUE(root->octreequeued);
    world->UpdateOctree();
    EXPECT_TRUE(root->octreenode->GetBox().ContainsAABB(after));

    // Moving the root moves the whole box.
    root->SetPosition(0, 100, 0);
    EXPECT_TRUE(Near(root->GetAABB(Entity::RecursiveAABB).max, Vec3(40 + r, 100 + r, r)));
    root->Release();
}

TEST_F(HierarchyTest, RenderableCountsFollowTheTree)
{
    Pivot* root = Pivot::Create();
    Pivot* branch = Pivot::Create(root);
    Renderable* leaf = Renderable::Create(1, 0, 0);
    Renderable* other = Renderable::Create(2, 0, 0);
    leaf->SetParent(branch);
    other->SetParent(branch);
    EXPECT_EQ(root->renderablecount, 2);
    EXPECT_EQ(branch->renderablecount, 2);
    other->SetParent(nullptr);
    EXPECT_EQ(root->renderablecount, 1);
    EXPECT_EQ(other->renderablecount, 1);
    branch->SetParent(nullptr);
    EXPECT_EQ(root->renderablecount, 0);
    EXPECT_EQ(branch->renderablecount, 1);

    // A pivot has nothing to draw: its tree counts only its descendants, and
    // a root whose count would drop below 0 is an error.
    EXPECT_THROW(root->AdjustRenderableCount(-1), RuntimeError);
    root->Release();
    branch->Release();
    other->Release();
}
