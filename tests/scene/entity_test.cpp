/*
 * Checks the behaviour that scene entities share, mostly through plain pivots: defaults, list
 * membership, ownership, copying, keys, colours, saving, reading and parenting. The fixture
 * supplies a world and a graphics driver, and a new entity joins both by itself, so many tests end
 * by counting the world's entities to show that nothing was left behind. A parent holds its
 * children, so releasing a root normally takes the whole tree with it. New children go to the
 * front of the child list, and many expected orders below follow from that. The stream tests write
 * records to a memory bank, seek back to the start and read them into another entity.
 */
#include "scene/Pivot.h"
#include "scene/SceneTesting.h"

#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "foundation/FileSystem.h"
#include "foundation/Hook.h"
#include "foundation/RuntimeError.h"
#include "graphics/Material.h"
#include "geometry/Model.h"
#include "physics/Body.h"
#include "scene/Bone.h"
#include "support/CaptureOutput.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

using namespace Quorvane;
using Quorvane::Testing::Near;
using Quorvane::Testing::SameRotation;

namespace
{
    // Adds small helpers to the scene fixture, whose world and driver the tests use directly and,
    // in one case, replace.
    class EntityTest : public Testing::SceneTest
    {
    protected:
        // The one place that makes a material: the rest uses only its
        // reference count.
        static Material* MakeMaterial() { return Material::Create(); }

        // The name is an ordinary key value, and it is the one that FindChild compares.
        static Pivot* Named(const std::string& name, Entity* parent = nullptr)
        {
            Pivot* pivot = Pivot::Create(parent);
            pivot->SetKeyValue("name", name);
            return pivot;
        }

        // Lists the names from front to back, so the most recently added child comes first.
        static std::vector<std::string> ChildNames(Entity* entity)
        {
            std::vector<std::string> names;
            for (int n = 0; n < entity->CountChildren(); ++n)
                names.push_back(entity->GetChild(n)->GetKeyValue("name"));
            return names;
        }
    };
}

TEST_F(EntityTest, NewPivotHasTheDefaults)
{
    Pivot* pivot = Pivot::Create();
    EXPECT_EQ(pivot->GetClass(), Object::PivotClass);
    EXPECT_EQ(pivot->GetClassName(), "Pivot");
    EXPECT_EQ(pivot->GetViewRange(), Entity::MaxViewRange);
    EXPECT_EQ(pivot->GetCollisionType(), 1);
    EXPECT_EQ(pivot->GetPhysicsMode(), Entity::RigidBodyPhysics);
    EXPECT_FLOAT_EQ(pivot->GetPickRadius(), 0.5f);
    EXPECT_EQ(pivot->GetPickMode(), 0);
    EXPECT_EQ(pivot->lastrenderpass, -1);
    EXPECT_EQ(pivot->clearindex, -1);
    EXPECT_EQ(pivot->GetRefCount(), 1);
    EXPECT_EQ(pivot->GetMaterial(), nullptr);
    EXPECT_EQ(pivot->GetScale(), Vec3(1));
    EXPECT_EQ(pivot->GetMatrix(), Mat4());
    for (int slot = 0; slot < 3; ++slot)
    {
        EXPECT_EQ(pivot->GetColor(slot), Vec4(1));
        EXPECT_FLOAT_EQ(pivot->GetIntensity(slot), 1.0f);
    }
    EXPECT_EQ(pivot->world, world);
    EXPECT_EQ(pivot->driver, driver);
    EXPECT_EQ(pivot->graphicsdriver, driver);
    // The world's simulation gives every entity a body that knows it.
    ASSERT_NE(pivot->body, nullptr);
    EXPECT_EQ(pivot->body->entity, pivot);
    EXPECT_TRUE(pivot->inupdatelist && pivot->inupdatephysicslist && pivot->inpostrenderlist);
    // New entities are put at the front of the world's lists.
    EXPECT_EQ(world->updatelist.Front(), pivot);
    EXPECT_EQ(world->postrenderlist.Front(), pivot);
    EXPECT_TRUE(pivot->octreequeued);
    pivot->Release();
    // The world only lists the entity and does not keep it alive: releasing the single reference
    // takes it out of every list checked here.
    EXPECT_EQ(world->CountEntities(), 0);
    EXPECT_TRUE(world->updatelist.Empty() && world->octreequeue.Empty());
}

TEST_F(EntityTest, EntityWithoutWorldOrDriverJoinsNothing)
{
    // The world, the current driver and the creator all have to go. With a creator still set,
    // making the pivot would make a new driver, as the second half shows.
    world->Release();
    world = nullptr;
    GraphicsDriver::Creator creator = GraphicsDriver::GetCreator();
    GraphicsDriver::SetCurrent(nullptr);
    GraphicsDriver::SetCreator(nullptr);
    Pivot* pivot = Pivot::Create();
    EXPECT_EQ(pivot->world, nullptr);
    EXPECT_EQ(pivot->driver, nullptr);
    EXPECT_FALSE(pivot->octreequeued);
    pivot->SetPosition(1, 2, 3);
    Pivot* child = Pivot::Create(pivot);
    // Placement does not depend on a world: the child has no offset of its own, so it stands at
    // its parent's (1, 2, 3).
    EXPECT_TRUE(Near(child->GetPosition(true), Vec3(1, 2, 3)));
    pivot->Release();

    // With a back end to make, the first entity makes the driver.
    GraphicsDriver::SetCreator([]() -> GraphicsDriver* { return new HeadlessGraphicsDriver(); });
    Pivot* first = Pivot::Create();
    ASSERT_NE(first->driver, nullptr);
    EXPECT_EQ(first->driver, GraphicsDriver::GetCurrent());
    EXPECT_EQ(first->graphicsdriver, first->driver);
    // The driver outlives the entity that caused it to be made, so the pointer is saved here and
    // the test deletes the driver itself.
    GraphicsDriver* made = first->driver;
    first->Release();
    delete made;

    // Puts back the creator and the fixture's driver, because both are global and later code would
    // otherwise find none, or the deleted one.
    GraphicsDriver::SetCreator(creator);
    GraphicsDriver::SetCurrent(driver);
}

TEST_F(EntityTest, HooksPutAnEntityBackIntoTheUpdateLists)
{
    Pivot* pivot = Pivot::Create();
    // The second pivot takes the front place in the lists, so finding the first pivot at the front
    // later proves that it was inserted again.
    Pivot* newer = Pivot::Create();
    // List and flag are changed together, since the flag is what tells an entity whether it is
    // already in the list.
    world->updatelist.Remove(pivot);
    pivot->inupdatelist = false;
    world->updatephysicslist.Remove(pivot);
    pivot->inupdatephysicslist = false;
    world->postrenderlist.Remove(pivot);
    pivot->inpostrenderlist = false;
    auto hook = +[](Entity*) {};
    pivot->AddHook(Hook::PostRenderHook, hook);
    // A post-render hook does not bring the entity back into its list; the update and physics
    // hooks do.
    EXPECT_FALSE(pivot->inpostrenderlist);
    pivot->AddHook(Hook::UpdateHook, hook);
    EXPECT_TRUE(pivot->inupdatelist);
    EXPECT_EQ(world->updatelist.Front(), pivot);
    pivot->AddHook(Hook::UpdatePhysicsHook, hook);
    EXPECT_EQ(world->updatephysicslist.Front(), pivot);
    // One entry for each pivot, so adding the hook did not list the entity twice.
    EXPECT_EQ(world->updatelist.Count(), 2);
    EXPECT_EQ(pivot->CountHooks(Hook::UpdateHook), 1);
    pivot->Release();
    newer->Release();
    EXPECT_TRUE(world->updatelist.Empty() && world->updatephysicslist.Empty() && world->postrenderlist.Empty());
}

TEST_F(EntityTest, ReferencedChildrenSurviveTheirParentAsRootsWhereTheyWere)
{
    Pivot* parent = Pivot::Create();
    // A parent with an offset, a turn and a scale makes each part of the world placement differ
    // from the local one, so a child that merely kept its local values would be noticed.
    parent->SetPosition(10, 0, 0);
    parent->SetRotation(0, 90, 0);
    parent->SetScale(2.0f);
    Pivot* kept = Pivot::Create(parent);
    kept->SetPosition(1, 2, 3);
    Pivot* other = Pivot::Create(parent);
    other->SetPosition(-1, 0, 0);
    Pivot* dropped = Pivot::Create(parent);
    kept->AddRef();
    other->AddRef();
    // The world placement has to be read before the release, while the parent still contributes to
    // it.
    Vec3 keptplace = kept->GetPosition(true);
    Vec3 otherplace = other->GetPosition(true);
    Quat keptturn = kept->GetQuaternion(true);
    int before = Object::CountLiveObjects();

    parent->Release();
    // The two objects gone are the parent and dropped, which had no reference besides its
    // parent's.
    EXPECT_EQ(Object::CountLiveObjects(), before - 2);
    EXPECT_FALSE(Object::IsLive(dropped));
    for (Pivot* child : {kept, other})
    {
        EXPECT_EQ(child->GetParent(), nullptr);
        // The parent gave up its reference, which leaves the one added by the test.
        EXPECT_EQ(child->GetRefCount(), 1);
    }
    EXPECT_TRUE(Near(kept->GetPosition(true), keptplace));
    // Without a parent the local values are the world values, so the old world place must have
    // been written into them.
    EXPECT_TRUE(Near(kept->GetPosition(false), keptplace));
    EXPECT_TRUE(SameRotation(kept->GetQuaternion(false), keptturn));
    // The parent's scale of 2 times the child's own 1 is now the child's local scale.
    EXPECT_TRUE(Near(kept->GetScale(false), Vec3(2)));
    EXPECT_TRUE(Near(other->GetPosition(true), otherplace));
    EXPECT_EQ(world->CountEntities(), 2);
    kept->Release();
    other->Release();
}

TEST_F(EntityTest, FreeAndCollapseIgnoreReferenceCounts)
{
    Pivot* root = Pivot::Create();
    Pivot* child = Pivot::Create(root);
    Pivot* grandchild = Pivot::Create(child);
    Pivot* second = Pivot::Create(root);
    // With this the grandchild has two references, so an ordinary release of its parent would have
    // left it alive.
    grandchild->AddRef();
    root->Collapse(root);
    EXPECT_EQ(root->CountChildren(), 0);
    EXPECT_FALSE(Object::IsLive(child));
    EXPECT_FALSE(Object::IsLive(grandchild));
    EXPECT_FALSE(Object::IsLive(second));
    EXPECT_EQ(world->CountEntities(), 1);

    root->AddRef();
    // Free deletes the entity although its count is 2 here, so a pointer held elsewhere is
    // dangling afterwards.
    root->Free();
    EXPECT_FALSE(Object::IsLive(root));
    EXPECT_EQ(world->CountEntities(), 0);
}

TEST_F(EntityTest, CopyKidsPutsTheCopiesInFrontInReverse)
{
    Pivot* source = Pivot::Create();
    // B is made first, so that the later A ends up in front of it.
    Pivot* b = Named("B", source);
    Pivot* a = Named("A", source);
    Named("A1", a);
    Pivot* target = Pivot::Create();
    Named("old", target);
    source->SetPosition(3, 0, 0);
    target->SetPosition(-5, 0, 0);
    ASSERT_EQ(ChildNames(source), (std::vector<std::string>{"A", "B"}));

    // The children are taken from the front, A and then B, and each copy is put at the front of
    // the target: A, old becomes B, A, old.
    source->CopyKids(target, 1);
    EXPECT_EQ(ChildNames(target), (std::vector<std::string>{"B", "A", "old"}));
    // Each copy lands where its original is, and is a copy of the subtree.
    Entity* copya = target->GetChild(1);
    EXPECT_NE(copya, a);
    EXPECT_TRUE(Near(copya->GetPosition(true), a->GetPosition(true)));
    // World x of 3 seen from a target at -5 is 3 - (-5) = 8, so the local position is worked out
    // anew instead of being copied.
    EXPECT_TRUE(Near(copya->GetPosition(false), Vec3(8, 0, 0)));
    EXPECT_EQ(ChildNames(copya), (std::vector<std::string>{"A1"}));
    (void)b;

    Entity* instance = source->Instance(false);
    // The flag decides whether children come along; without them the result is a bare pivot.
    EXPECT_EQ(instance->CountChildren(), 0);
    EXPECT_EQ(instance->GetClassName(), "Pivot");
    Entity* copy = source->Copy(true);
    // The recursive copy reverses the order as CopyKids does: A, B becomes B, A.
    EXPECT_EQ(ChildNames(copy), (std::vector<std::string>{"B", "A"}));
    source->Release();
    target->Release();
    instance->Release();
    copy->Release();
    EXPECT_EQ(world->CountEntities(), 0);
}

namespace
{
    // A kind that is not duplicated, as listeners and joints are.
    class Unduplicated : public Pivot
    {
    public:
        // A null result means that there is no copy, and code that copies a tree has to step over
        // it instead of attaching it.
        Entity* Copy(bool) override { return nullptr; }
        Entity* Instance(bool) override { return nullptr; }
    };
}

TEST_F(EntityTest, CopiesLeaveOutChildrenThatAreNotDuplicated)
{
    Pivot* source = Pivot::Create();
    // In source the child to be left out is added after A and so comes before it; under A it is
    // added before A1 and comes after. Skipping is thereby tried at both ends of a list.
    Pivot* a = Named("A", source);
    (new Unduplicated())->SetParent(source);
    (new Unduplicated())->SetParent(a);
    Named("A1", a);
    // A skeleton root hands its copies to the new owner: none for the
    // children left out.
    source->skeletonroot = true;
    // Copy and Instance must treat the children alike, so both results go through the same checks.
    for (Entity* copy : {source->Copy(true), source->Instance(true)})
    {
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(ChildNames(copy), (std::vector<std::string>{"A"}));
        EXPECT_EQ(ChildNames(copy->GetChild(0)), (std::vector<std::string>{"A1"}));
        copy->Release();
    }
    Pivot* target = Pivot::Create();
    // CopyKids is called directly as well, onto a target that already exists.
    source->CopyKids(target, 0);
    EXPECT_EQ(ChildNames(target), (std::vector<std::string>{"A"}));
    target->Release();
    source->Release();
    EXPECT_EQ(world->CountEntities(), 0);
}

TEST_F(EntityTest, CopyToCopiesStateAndReleasesTheOldMaterialOnce)
{
    Material* mine = MakeMaterial();
    Material* theirs = MakeMaterial();
    Pivot* source = Pivot::Create();
    Pivot* target = Pivot::Create();
    source->SetMaterial(mine);
    target->SetMaterial(theirs);
    // One reference is the test's and one the target's.
    EXPECT_EQ(theirs->GetRefCount(), 2);
    source->SetPosition(1, 2, 3);
    source->SetRotation(10, 20, 30);
    source->SetScale(2.0f);
    source->SetColor(0.1f, 0.2f, 0.3f, 0.4f, 2);
    source->SetIntensity(5.0f, 1);
    source->SetKeyValue("name", "crate");
    source->SetViewRange(Entity::NearViewRange);
    source->SetCollisionType(3);
    source->SetMass(4.0f);
    source->SetEditorFlag(true);

    source->CopyTo(target, 1);
    // The target gave its reference back exactly once. A second release would bring the count to 0
    // while the test still uses the material.
    EXPECT_EQ(theirs->GetRefCount(), 1);
    // The holders are the test, the source and the target.
    EXPECT_EQ(mine->GetRefCount(), 3);
    EXPECT_EQ(target->GetMaterial(), mine);
    EXPECT_EQ(target->GetPosition(true), Vec3(1, 2, 3));
    EXPECT_EQ(target->GetRotation(), Vec3(10, 20, 30));
    EXPECT_EQ(target->GetScale(), Vec3(2));
    // The matrix is compared too, since matching position, rotation and scale would not show that
    // it had been brought up to date.
    EXPECT_EQ(target->GetMatrix(), source->GetMatrix());
    EXPECT_EQ(target->GetColor(2), Vec4(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(target->GetKeyValue("name"), "crate");
    EXPECT_FLOAT_EQ(target->GetMass(), 4.0f);
    // Not copied: intensities, view range, collision type, editor flag.
    EXPECT_FLOAT_EQ(target->GetIntensity(1), 1.0f);
    EXPECT_EQ(target->GetViewRange(), Entity::MaxViewRange);
    EXPECT_EQ(target->GetCollisionType(), 1);
    EXPECT_FALSE(target->GetEditorFlag());

    source->Release();
    target->Release();
    // Both entities have returned their references, so only the test's own is left to release.
    EXPECT_EQ(mine->GetRefCount(), 1);
    mine->Release();
    theirs->Release();
}

TEST_F(EntityTest, MaterialReferencesAndRecursion)
{
    Material* material = MakeMaterial();
    Pivot* root = Pivot::Create();
    Pivot* child = Pivot::Create(root);
    root->SetMaterial(material, false);
    // Setting the same material again must not add a reference: the count stays at 2, for the test
    // and the root.
    root->SetMaterial(material, false);
    EXPECT_EQ(material->GetRefCount(), 2);
    root->SetMaterial(material, true);
    EXPECT_EQ(child->GetMaterial(), material);
    // The recursive call reaches the child although the root already has this material, and the
    // child adds the third reference.
    EXPECT_EQ(material->GetRefCount(), 3);
    root->SetMaterial(nullptr, true);
    // Clearing recursively gives back the references of root and child, leaving the test's.
    EXPECT_EQ(material->GetRefCount(), 1);
    root->SetMaterial(material, true);
    // The child is released along with the root, so both references are returned by this one call.
    root->Release();
    EXPECT_EQ(material->GetRefCount(), 1);
    material->Release();
}

TEST_F(EntityTest, KeysAreKeptInByteOrder)
{
    Pivot* pivot = Pivot::Create();
    pivot->SetKeyValue("name", "lower");
    pivot->SetKeyValue("Name", "upper");
    pivot->SetKeyValue("a", "1");
    pivot->SetKeyValue("", "ignored");
    // Keys are case sensitive, so name and Name are two entries beside a.
    EXPECT_EQ(pivot->CountKeys(), 3);
    // Capitals sort before small letters in byte order: N is 0x4E, a is 0x61 and n is 0x6E.
    EXPECT_EQ(pivot->GetKeyName(0), "Name");
    EXPECT_EQ(pivot->GetKeyName(1), "a");
    EXPECT_EQ(pivot->GetKeyName(2), "name");
    EXPECT_EQ(pivot->GetKeyName(3), "");
    EXPECT_EQ(pivot->GetKeyName(-1), "");
    EXPECT_EQ(pivot->GetKeyValue("name"), "lower");
    EXPECT_EQ(pivot->GetKeyValue("Name"), "upper");
    // The second argument is handed back when the key does not exist.
    EXPECT_EQ(pivot->GetKeyValue("missing", "fallback"), "fallback");
    pivot->SetKeyValue("name", "");
    EXPECT_EQ(pivot->GetKeyValue("name", "gone"), "gone");
    EXPECT_EQ(pivot->CountKeys(), 2);
    pivot->ClearKeys();
    EXPECT_EQ(pivot->CountKeys(), 0);
    pivot->Release();
}

TEST_F(EntityTest, ColoursAndIntensities)
{
    Pivot* root = Pivot::Create();
    Pivot* child = Pivot::Create(root);
    root->SetColor(1, 1, 1, 0.25f, 0, false);
    // The form with three values leaves alpha alone, so the 0.25 set before is still there.
    root->SetColor(0.5f, 0.5f, 0.5f);
    EXPECT_EQ(root->GetColor(), Vec4(0.5f, 0.5f, 0.5f, 0.25f));
    root->SetColor(Vec4(0, 1, 0, 1), Color::Specular, true);
    EXPECT_EQ(child->GetColor(Color::Specular), Vec4(0, 1, 0, 1));
    // Recursion passes on only the slot that was set; the child's diffuse colour keeps its
    // default.
    EXPECT_EQ(child->GetColor(Color::Diffuse), Vec4(1));
    root->SetIntensity(3.0f, 2, true);
    EXPECT_FLOAT_EQ(child->GetIntensity(2), 3.0f);

    // Valid slots are 0 to 2. The values tried are the nearest ones on either side and one far
    // outside, and setters and getters alike must throw before touching a slot.
    for (int slot : {-1, 3, 1000})
    {
        EXPECT_THROW(root->SetColor(1, 1, 1, 1, slot, false), RuntimeError) << slot;
        EXPECT_THROW(root->GetColor(slot), RuntimeError) << slot;
        EXPECT_THROW(root->SetIntensity(1, slot, false), RuntimeError) << slot;
        EXPECT_THROW(root->GetIntensity(slot), RuntimeError) << slot;
    }
    root->Release();
}

TEST_F(EntityTest, SaveWritesTheHeaderTheLocalMatrixAndTheBox)
{
    Testing::TempFolder folder;
    Pivot* pivot = Pivot::Create();
    std::string path = folder.Path("pivot.mdl");
    ASSERT_TRUE(pivot->Save(path));
    std::ifstream file(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Eight header bytes and 22 floats of four bytes: 8 + 88 = 96.
    ASSERT_EQ(bytes.size(), 96u);
    const unsigned char header[8] = {0x4D, 0x44, 0x4C, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes.data(), header, 8), 0);
    float values[22];
    std::memcpy(values, bytes.data() + 8, sizeof(values));
    // In a 4 by 4 matrix stored as 16 floats the diagonal is at 0, 5, 10 and 15, the multiples of
    // 5, so this expects the identity.
    for (int n = 0; n < 16; ++n) EXPECT_EQ(values[n], n % 5 == 0 ? 1.0f : 0.0f) << n;
    // The last six floats are the two corners of the box, both at the origin for a new pivot.
    for (int n = 16; n < 22; ++n) EXPECT_EQ(values[n], 0.0f) << n;

    // The matrix is the local one, even below a moved parent.
    Pivot* parent = Pivot::Create();
    parent->SetPosition(100, 0, 0);
    pivot->SetParent(parent, false);
    pivot->SetPosition(1, 2, 3);
    ASSERT_TRUE(pivot->Save(path));
    std::ifstream again(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(again), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 96u);
    std::memcpy(values, bytes.data() + 8, sizeof(values));
    // Elements 12 to 14 hold the translation. A world matrix would have 101 in the first of them,
    // from the parent's 100 plus 1.
    EXPECT_EQ(values[12], 1.0f);
    EXPECT_EQ(values[13], 2.0f);
    EXPECT_EQ(values[14], 3.0f);

    // Save reports a file it cannot open through its result and does not make the folders on the
    // way.
    EXPECT_FALSE(pivot->Save(folder.Path("missing/folder/pivot.mdl")));
    // The pivot became a child of parent, so this releases it too.
    parent->Release();
}

TEST_F(EntityTest, WriteKidsAndReadKidsRoundTripATree)
{
    Pivot* root = Pivot::Create();
    Pivot* a = Pivot::Create(root);
    a->SetPosition(1, 2, 3);
    a->SetRotation(10, 20, 30);
    a->SetScale(1, 2, 3);
    // Gives the pivot a box with some size, so that the box comparison after reading is not
    // between two empty ones.
    a->SetPickMode(Entity::SpherePick);
    Pivot* b = Pivot::Create(root);
    b->SetPosition(-4, 0, 0);

    Bank* bank = Bank::Create();
    BankStream* stream = BankStream::Create(bank, true);
    root->WriteKids(stream);
    // A count of four bytes, then for each of the two children a class id of four bytes and 88
    // bytes of matrix and box: 4 + 2 * 92 = 188.
    EXPECT_EQ(stream->GetSize(), 4 + 2 * (4 + 88));
    // Writing left the position at the end, and reading starts from wherever the stream stands.
    stream->Seek(0);

    Pivot* copy = Pivot::Create();
    // An offset on the new parent separates local from world values in the checks below.
    copy->SetPosition(0, 10, 0);
    copy->ReadKids(stream);
    ASSERT_EQ(copy->CountChildren(), 2);
    // Unlike CopyKids, writing and reading keeps the order: b was in front in root and is in front
    // here.
    Entity* readb = copy->GetChild(0);
    Entity* reada = copy->GetChild(1);
    EXPECT_EQ(reada->GetClassName(), "Pivot");
    EXPECT_TRUE(Near(reada->GetPosition(false), Vec3(1, 2, 3)));
    // The local y of 2 is kept and the new parent's 10 is added, giving 12.
    EXPECT_TRUE(Near(reada->GetPosition(true), Vec3(1, 12, 3)));
    EXPECT_TRUE(Near(reada->GetRotation(false), Vec3(10, 20, 30), 1e-3f));
    EXPECT_TRUE(Near(reada->GetScale(false), Vec3(1, 2, 3)));
    EXPECT_EQ(reada->GetAABB(Entity::LocalAABB), a->GetAABB(Entity::LocalAABB));
    // The record has room for the box corners but not for a radius, so the reader works it out. It
    // is half the diagonal of a cube with side 1, sqrt(3) / 2, and the scale of (1, 2, 3) does not
    // enter the local box.
    EXPECT_FLOAT_EQ(reada->GetAABB(Entity::LocalAABB).radius, std::sqrt(3.0f) / 2.0f);
    EXPECT_TRUE(Near(readb->GetPosition(false), Vec3(-4, 0, 0)));
    stream->Release();
    root->Release();
    copy->Release();
    EXPECT_EQ(world->CountEntities(), 0);
}

TEST_F(EntityTest, ChildrenOfEveryStreamClassAreReadAsTheirClass)
{
    Pivot* root = Pivot::Create();
    Pivot::Create(root);
    Model::Create(root);
    Camera* camera = Camera::Create(root);
    ASSERT_NE(camera, nullptr);
    camera->SetPosition(0, 5, -10);
    camera->SetRotation(30, 0, 0);
    Bone::Create(root);

    Bank* bank = Bank::Create();
    BankStream* stream = BankStream::Create(bank, true);
    root->WriteKids(stream);
    stream->Seek(0);
    Pivot* copy = Pivot::Create();
    // Read errors are printed rather than thrown, so the output is captured to show that there
    // were none.
    Testing::CapturePrint print;
    copy->ReadKids(stream);
    EXPECT_EQ(print.Lines(), std::vector<std::string>{});
    ASSERT_EQ(copy->CountChildren(), 4);
    // Last made comes first, and the round trip keeps that order.
    const int classes[] = {Object::BoneClass, Object::CameraClass, Object::ModelClass, Object::PivotClass};
    for (int n = 0; n < 4; ++n) EXPECT_EQ(copy->GetChild(n)->GetClass(), classes[n]) << n;
    // The class id alone could be right on an object of another type, so the cast checks the real
    // one.
    auto* readcamera = dynamic_cast<Camera*>(copy->GetChild(1));
    ASSERT_NE(readcamera, nullptr);
    EXPECT_TRUE(Near(readcamera->GetPosition(), Vec3(0, 5, -10)));
    EXPECT_TRUE(Near(readcamera->GetRotation(), Vec3(30, 0, 0), 1e-3f));
    stream->Release();
    root->Release();
    copy->Release();
    EXPECT_EQ(world->CountEntities(), 0);
}

namespace
{
    // One saved entity as Object::CreateFromStream reads it: the class id,
    // the local matrix (placed at position), the local box and, for a
    // model, no surfaces and no children. Written without making an entity.
    void WriteSavedEntity(Stream* stream, int classid, const Vec3& position)
    {
        // The reader takes the fields strictly in sequence, so the order of these writes is the
        // format: a field added or moved here shifts all that follow.
        stream->WriteInt(classid);
        Mat4 matrix;
        matrix.t = Vec4(position.x, position.y, position.z, 1);
        matrix.Write(stream);
        Vec3(-1).Write(stream);
        Vec3(1).Write(stream);
        if (classid != Object::ModelClass) return;
        stream->WriteInt(0);
        stream->WriteInt(0);
    }

    // A program that reads saved entities before it makes any: first with
    // nothing but a graphics driver, then after making its world. Prints
    // what it read and ends the process (0 when every record came back as
    // its class at its place).
    [[noreturn]] void ReadSavedEntitiesFirst()
    {
        new HeadlessGraphicsDriver();
        bool good = true;
        // Runs once without a world and once with one. The flag is captured by reference, so a
        // misplaced entity in either run still counts at the end.
        auto readAll = [&good]() -> std::string {
            BankStream* stream = BankStream::Create(Bank::Create(), true);
            WriteSavedEntity(stream, Object::PivotClass, Vec3(1, 2, 3));
            WriteSavedEntity(stream, Object::ModelClass, Vec3(4, 5, 6));
            WriteSavedEntity(stream, Object::CameraClass, Vec3(7, 8, 9));
            stream->Seek(0);
            // Collects a space and a class name for each record, for example " Pivot Model
            // Camera", which is the text the parent process looks for.
            std::string names;
            for (const Vec3& place : {Vec3(1, 2, 3), Vec3(4, 5, 6), Vec3(7, 8, 9)})
            {
                // The cast gives null both for a failed read and for an object that is not an
                // entity. The shortened text then fails to match what the test expects.
                auto* entity = dynamic_cast<Entity*>(Object::CreateFromStream(stream));
                if (!entity) return names + " (not an entity)";
                names += " " + entity->GetClassName();
                good = good && Testing::Near(entity->GetPosition(true), place);
            }
            stream->Release();
            return names;
        };
        try
        {
            std::string before = readAll();
            World* world = World::Create();
            std::string after = readAll();
            // Only the second batch counts: the three entities read earlier were made without a
            // world and do not join this one later.
            good = good && world->CountEntities() == 3;
            std::fprintf(stderr, "read:%s; with a world:%s\n", before.c_str(), after.c_str());
        }
        catch (const RuntimeError& error)
        {
            std::fprintf(stderr, "%s\n", error.what());
            good = false;
        }
        // _Exit need not flush open streams, and the parent process has to receive this text.
        std::fflush(stderr);
        // Ends without running destructors or exit handlers, so the entities, the world and the
        // driver left alive here are never torn down.
        std::_Exit(good ? 0 : 1);
    }
}

// A plain TEST, because the fixture would set up a world and a driver first. GoogleTest also runs
// suites whose names end in DeathTest ahead of the others.
TEST(EntityStreamDeathTest, SavedEntitiesAreReadBeforeAnyEntityIsMade)
{
    // A process of its own, which has made no entity before the reads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style starts the test program afresh for the child instead of continuing from
    // a fork, so nothing made by earlier tests exists there. Both the exit code and the text on
    // stderr have to match.
    EXPECT_EXIT(ReadSavedEntitiesFirst(), ::testing::ExitedWithCode(0),
                "read: Pivot Model Camera; with a world: Pivot Model Camera");
}

TEST_F(EntityTest, DamagedChildStreamsAreRefusedAndChangeNothing)
{
    // A good stream of one pivot record, then damaged copies of it.
    Pivot* source = Pivot::Create();
    // One child makes a stream of 4 + 4 + 88 = 96 bytes, with the count at offset 0 and the class
    // id at offset 4.
    Pivot::Create(source)->SetPosition(1, 1, 1);
    Bank* good = Bank::Create();
    BankStream* writer = BankStream::Create(good, true);
    source->WriteKids(writer);
    const int size = writer->GetSize();
    std::vector<unsigned char> bytes(size);
    // The bytes are copied out before the writer is released, because the bank goes with its
    // stream.
    good->PeekBytes(0, bytes.data(), size);
    writer->Release();
    source->Release();

    // Returns a changed copy and leaves the good bytes as they are, so each case differs from a
    // valid stream in just one number.
    auto withInt = [&bytes](int offset, int value) {
        std::vector<unsigned char> copy = bytes;
        std::memcpy(copy.data() + offset, &value, 4);
        return copy;
    };
    // A label for failure messages, the stream's bytes and the one line that reading them must
    // print.
    struct Case
    {
        const char* what;
        std::vector<unsigned char> data;
        const char* line;
    };
    // A count of 2 over a single record is the case where a child has already been read when the
    // error appears, so that child has to be removed again. The light and surface ids belong to
    // real classes that are still not accepted as children here.
    const Case cases[] = {
        {"empty", {}, "Error: Failed to read child entities."},
        {"three bytes", {1, 0, 0}, "Error: Failed to read child entities."},
        {"negative count", withInt(0, -1), "Error: Failed to read child entities."},
        {"huge count", withInt(0, 0x7fffffff), "Error: Failed to read child entities."},
        {"count past the records", withInt(0, 2), "Error: Failed to read child entities."},
        {"unknown class id", withInt(4, 7), "Error: Invalid class id 7"},
        {"light class id", withInt(4, Object::DirectionalLightClass), "Error: Invalid class id 4"},
        {"class id 0", withInt(4, 0), "Error: Invalid class id 0"},
        {"surface class id", withInt(4, Object::SurfaceClass), "Error: Invalid class id 12"},
        {"cut inside the record", std::vector<unsigned char>(bytes.begin(), bytes.end() - 1),
         "Error: Failed to read child entities."},
    };
    Pivot* target = Pivot::Create();
    Pivot* existing = Pivot::Create(target);
    // Both counts are taken after target and its child exist, and every case has to come back to
    // them.
    const int entities = world->CountEntities();
    const int live = Object::CountLiveObjects();
    for (const Case& c : cases)
    {
        Bank* bank = Bank::Create(static_cast<int>(c.data.size()));
        // The empty case has no bytes to copy, so its bank stays at size 0.
        if (!c.data.empty()) bank->PokeBytes(0, c.data.data(), static_cast<int>(c.data.size()));
        BankStream* stream = BankStream::Create(bank, true);
        Testing::CapturePrint print;
        // Bad data must not throw: ReadKids prints one line and returns, leaving the existing
        // child as the only one.
        target->ReadKids(stream);
        EXPECT_EQ(print.Lines(), std::vector<std::string>{c.line}) << c.what;
        EXPECT_EQ(target->CountChildren(), 1) << c.what;
        EXPECT_EQ(target->GetChild(0), existing) << c.what;
        EXPECT_EQ(world->CountEntities(), entities) << c.what;
        stream->Release();
        // Releasing the stream also releases its bank, since it was created with true, so any
        // object still extra was left behind by the failed read.
        EXPECT_EQ(Object::CountLiveObjects(), live) << c.what;
    }
    target->Release();
}

TEST_F(EntityTest, DebugTextListsPlacementParentAndChildren)
{
    Pivot* alone = Pivot::Create();
    std::string text = alone->Debug();
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(text.rfind("{0xhexaddress=" + Object::GetAddress(alone) + ",position=_{", 0), 0u) << text;
    // An entity without a parent still prints the field, using the address text for null.
    const std::string tail = ",parent=" + Object::GetAddress(nullptr) + ",kids={}}";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_NE(text.find(",color={0=_{1,1,1,1},1=_{1,1,1,1},2=_{1,1,1,1}},"), std::string::npos) << text;

    Pivot* first = Pivot::Create(alone);
    Pivot* second = Pivot::Create(alone);
    text = alone->Debug();
    // Children are listed by index, and the one made last has index 0.
    const std::string kids = ",kids={[0]=" + Object::GetAddress(second) + ",[1]=" + Object::GetAddress(first) + "}}";
    EXPECT_EQ(text.substr(text.size() - kids.size()), kids);
    EXPECT_NE(first->Debug().find(",parent=" + Object::GetAddress(alone) + ","), std::string::npos);
    alone->Release();
}

TEST_F(EntityTest, ParentingRules)
{
    Pivot* root = Pivot::Create();
    Pivot* child = Pivot::Create(root);
    Pivot* grandchild = Pivot::Create(child);
    // An entity below itself or below its own descendant would close a loop that walks up or down
    // the tree could never leave.
    EXPECT_THROW(root->SetParent(root), RuntimeError);
    EXPECT_THROW(root->SetParent(grandchild), RuntimeError);
    // The refused calls must leave the old parent, here none, in place.
    EXPECT_EQ(root->GetParent(), nullptr);
    EXPECT_THROW(root->GetChild(-1), RuntimeError);
    // Root has one child, so 1 is the first index past the end.
    EXPECT_THROW(root->GetChild(1), RuntimeError);
    // Asking a childless entity for index 0 gives null instead of an error, unlike the two calls
    // above.
    EXPECT_EQ(grandchild->GetChild(0), nullptr);

    // Keeping the world place, or the local values.
    Pivot* mover = Pivot::Create();
    mover->SetPosition(1, 2, 3);
    root->SetPosition(10, 0, 0);
    // Keeping the world place under a parent at x = 10 turns the local x into 1 - 10 = -9.
    mover->SetParent(root, true);
    EXPECT_TRUE(Near(mover->GetPosition(true), Vec3(1, 2, 3)));
    // Keeps the local (-9, 2, 3) this time. As child has no offset from root, the world place
    // comes out the same, 10 - 9 = 1.
    mover->SetParent(child, false);
    EXPECT_TRUE(Near(mover->GetPosition(false), Vec3(-9, 2, 3)));
    EXPECT_TRUE(Near(mover->GetPosition(true), Vec3(1, 2, 3)));
    EXPECT_EQ(child->GetChild(0), mover);
    // Setting the parent it already has must neither add a second entry nor move the entity in the
    // list: mover and grandchild make 2.
    mover->SetParent(child, true);
    EXPECT_EQ(child->GetChild(0), mover);
    EXPECT_EQ(child->CountChildren(), 2);

    // Depth first: a grandchild under the first child comes before the
    // second child of the same name.
    Pivot* tree = Pivot::Create();
    // Made before the other child so that it ends up second in the list.
    Pivot* second = Named("x", tree);
    Pivot* first = Named("first", tree);
    Pivot* deep = Named("x", first);
    // The search goes down into first before it looks at its sibling, so the deeper x is found
    // although the other is closer to the root.
    EXPECT_EQ(tree->FindChild("x"), deep);
    EXPECT_EQ(tree->FindChild("first"), first);
    EXPECT_EQ(tree->FindChild("none"), nullptr);
    (void)second;
    tree->Release();
    root->Release();
}
