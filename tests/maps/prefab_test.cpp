// Prefabs: one read per file, instances in the current world, prefab
// references and their members in maps, and prefabs that place themselves.

#include "MapTesting.h"

#include "foundation/FileSystem.h"
#include "foundation/Stream.h"
#include "foundation/Time.h"
#include "graphics/GraphicsDriver.h"
#include "maps/Prefab.h"
#include "maps/PrefabBase.h"
#include "physics/Shape.h"
#include "scene/Pivot.h"
#include "sound/SoundTesting.h"

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Fixture for these tests. It adds the lamp prefab that several of them share and a way to
    // count logged lines, on top of the folder, output, world and driver used from MapTest.
    class PrefabTest : public MapTest
    {
    protected:
        // A lamp: a root with two children.
        void WriteLamp(const std::string& name)
        {
            SceneWriter writer;
            SceneWriter::Record lamp(SceneWriter::PivotKind);
            lamp.name = "lamp";
            // The order matters: bulb is written first and shade second, and the map test below
            // relies on it when empty references pick members by position.
            for (const char* part : {"bulb", "shade"})
            {
                SceneWriter::Record child(SceneWriter::PivotKind);
                child.name = part;
                lamp.children.push_back(child);
            }
            writer.Add(lamp);
            folder.Put(name, writer.Write());
        }

        // Counts lines, not occurrences, so a line holding the text twice adds one. The tests pass
        // "Loading prefab" to tell how often a prefab file was really read, since a load served
        // from the cache logs no such line.
        int CountLines(const std::string& text)
        {
            int count = 0;
            for (const std::string& line : output.Lines())
                if (line.find(text) != std::string::npos) ++count;
            return count;
        }
    };

    // Load callback that records entities in the order they are reported. The userdata is not an
    // Object at all: it is the address of a std::vector<Entity*>, cast to fit the callback's
    // signature and cast back here before use.
    void Collect(Entity* entity, Object* userdata)
    {
        reinterpret_cast<std::vector<Entity*>*>(userdata)->push_back(entity);
    }
}

TEST_F(PrefabTest, ReadOnceAndInstancedPerLoad)
{
    WriteLamp("Prefabs/lamp.pfb");
    Entity* first = Prefab::Load("Prefabs/lamp.pfb");
    Entity* second = Prefab::Load("Prefabs/lamp.pfb");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(CountLines("Loading prefab"), 1);
    // Separate entities share one template, which is what makes the second file read unnecessary.
    EXPECT_EQ(first->prefab, second->prefab);
    EXPECT_EQ(first->GetKeyValue("name"), "lamp");
    EXPECT_EQ(first->CountChildren(), 2);
    EXPECT_TRUE(first->GetChild(0)->prefabmember);
    // Instances live in the current world; the template in none.
    EXPECT_EQ(first->world, world);
    // Two instances of a root and two children make 2 * 3 = 6. The template's own three entities
    // are not counted, because they belong to no world.
    EXPECT_EQ(world->CountEntities(), 6);
    PrefabBase* base = static_cast<PrefabBase*>(first->prefab);
    EXPECT_EQ(base->root->world, nullptr);
    EXPECT_EQ(base->GetRefCount(), 2);
    EXPECT_EQ(base->GetClassName(), "Asset") << "a loaded prefab has no script type of its own";

    // Letter case and relative or absolute forms name the same file.
    Entity* upper = Prefab::Load("PREFABS/LAMP.PFB");
    Entity* absolute = Prefab::Load(folder.Path("Prefabs/./lamp.pfb"));
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(absolute, nullptr);
    EXPECT_EQ(upper->prefab, base);
    EXPECT_EQ(absolute->prefab, base);
    EXPECT_EQ(CountLines("Loading prefab"), 1);

    // Unmanaged reads the file again and caches nothing.
    Entity* unmanaged = Prefab::Load("Prefabs/lamp.pfb", Asset::Unmanaged | Map::LoadScripts);
    ASSERT_NE(unmanaged, nullptr);
    EXPECT_NE(unmanaged->prefab, base);
    // The count goes from 1 to 2 here: the four loads before this one caused a single read between
    // them, and the unmanaged load adds its own.
    EXPECT_EQ(CountLines("Loading prefab"), 2);
}

TEST_F(PrefabTest, FailuresLeaveTheWorldAsItWas)
{
    output.Clear();
    EXPECT_EQ(Prefab::Load("Prefabs/missing.pfb"), nullptr);
    // The load is given a relative name, but the messages are expected to carry the full path.
    const std::string real = folder.Path("Prefabs/missing.pfb");
    EXPECT_TRUE(output.Contains("Loading prefab \"" + real + "\"..."));
    EXPECT_TRUE(output.Contains("Error: Failed to read file \"" + real + "\"."));
    EXPECT_TRUE(output.Contains("Error: Failed to load prefab \"" + real + "\"."));

    // Not a scene file; an empty entity block; a damaged file.
    folder.Put("Prefabs/text.pfb", "hello");
    folder.Put("Prefabs/empty.pfb", SceneWriter().Write());
    SceneWriter damaged;
    // The root really has one child, while its child count is then forced to 3, so the file
    // promises more records than it holds.
    damaged.Add(SceneWriter::Record(SceneWriter::PivotKind)).children.push_back(SceneWriter::Record());
    damaged.Records()[0].forcechildcount = 3;
    folder.Put("Prefabs/damaged.pfb", damaged.Write());
    for (const char* name : {"Prefabs/text.pfb", "Prefabs/empty.pfb", "Prefabs/damaged.pfb"})
    {
        output.Clear();
        EXPECT_EQ(Prefab::Load(name), nullptr) << name;
        EXPECT_TRUE(output.Contains("Error: Failed to load prefab")) << name;
        EXPECT_EQ(World::GetCurrent(), world) << name;
        EXPECT_EQ(world->CountEntities(), 0) << name;
        // Assets are looked up by the lower-cased full path, which is why letter case made no
        // difference in the test above. A failed load must leave no entry under that key.
        EXPECT_EQ(driver->FindAsset(String::Lower(folder.Path(name))), nullptr) << name;
    }
}

TEST_F(PrefabTest, PrefabsThatPlaceThemselvesFail)
{
    // a places itself; b places c, which places b.
    for (const auto& link : std::vector<std::pair<std::string, std::string>>{
             {"a.pfb", "a.pfb"}, {"b.pfb", "c.pfb"}, {"c.pfb", "B.PFB"}})
    {
        // In each pair, first is the file being written and second the prefab it places. The
        // reference to "B.PFB" in capitals means the cycle is found only if names are compared
        // without regard to case.
        SceneWriter writer;
        SceneWriter::Record root(SceneWriter::PivotKind);
        root.name = link.first;
        root.children.push_back(SceneWriter::Record::PrefabReference(link.second));
        writer.Add(root);
        folder.Put(link.first, writer.Write());
    }
    // d places b: it fails with the cycle it contains.
    SceneWriter outer;
    outer.Add(SceneWriter::Record::PrefabReference("b.pfb"));
    // With two top-level records the second becomes the root, so this pivot is d's root and the
    // reference to b is not.
    outer.Add(SceneWriter::Record(SceneWriter::PivotKind));
    folder.Put("d.pfb", outer.Write());
    // Taken before any of the failing loads. Comparing against it after each one shows that
    // templates built part of the way round a cycle are all given back.
    const int before = Asset::CountLiveAssets();
    for (const char* name : {"a.pfb", "b.pfb", "c.pfb"})
    {
        output.Clear();
        EXPECT_EQ(Prefab::Load(name), nullptr) << name;
        EXPECT_TRUE(output.Contains("places itself.")) << name;
        EXPECT_TRUE(output.Contains("Error: Failed to load prefab \"" + folder.Path(name) + "\".")) << name;
        EXPECT_EQ(World::GetCurrent(), world);
        EXPECT_EQ(world->CountEntities(), 0);
        EXPECT_EQ(Asset::CountLiveAssets(), before) << name;
    }
    // A prefab placing a failing one loads without it.
    Entity* d = Prefab::Load("d.pfb");
    ASSERT_NE(d, nullptr);
    // The root pivot stands alone: nothing from b was attached to it.
    EXPECT_EQ(d->CountChildren(), 0);
}

TEST_F(PrefabTest, SecondTopLevelRecordIsTheRoot)
{
    SceneWriter writer;
    SceneWriter::Record first(SceneWriter::PivotKind);
    first.name = "first";
    writer.Add(first);
    SceneWriter::Record second(SceneWriter::PivotKind);
    second.name = "second";
    writer.Add(second);
    folder.Put("two.pfb", writer.Write());
    Entity* entity = Prefab::Load("two.pfb");
    ASSERT_NE(entity, nullptr);
    EXPECT_EQ(entity->GetKeyValue("name"), "second");
    // The first record leaves nothing behind in the world, so the count is 1 and not 2.
    EXPECT_EQ(world->CountEntities(), 1);

    // Only a prefab reference: no root.
    WriteLamp("lamp.pfb");
    // The lamp can be loaded by itself, so the failure comes from the file having no record of its
    // own to serve as root. The count stays at 1, the entity loaded above.
    SceneWriter onlyreference;
    onlyreference.Add(SceneWriter::Record::PrefabReference("lamp.pfb"));
    folder.Put("ref.pfb", onlyreference.Write());
    EXPECT_EQ(Prefab::Load("ref.pfb"), nullptr);
    EXPECT_EQ(world->CountEntities(), 1);
}

TEST_F(PrefabTest, ListenersAreLeftOutOfInstancesAndARootListenerFails)
{
    LoopbackSound sound;
    PutListenerPrefabs(folder);
    Entity* instance = Prefab::Load("child.pfb");
    ASSERT_NE(instance, nullptr);
    ASSERT_NE(instance->prefab, nullptr);
    // The template keeps both children. The listener is dropped only when an instance is made,
    // which leaves the instance with one.
    EXPECT_EQ(static_cast<PrefabBase*>(instance->prefab)->root->CountChildren(), 2);
    EXPECT_EQ(instance->CountChildren(), 1);
    EXPECT_EQ(instance->GetChild(0)->GetClassName(), "Pivot");

    output.Clear();
    EXPECT_EQ(Prefab::Load("root.pfb"), nullptr);
    EXPECT_TRUE(output.Contains("Error: Failed to load prefab \"" + folder.Path("root.pfb") + "\"."));
    EXPECT_FALSE(output.Contains("Deleting prefab"));
    EXPECT_EQ(driver->FindAsset(String::Lower(folder.Path("root.pfb"))), nullptr);
    // The instance from child.pfb and its pivot child are the two. The failed root.pfb adds none.
    EXPECT_EQ(world->CountEntities(), 2);
}

TEST_F(PrefabTest, MapsPlacePrefabsAndNameTheirMembers)
{
    WriteLamp("Prefabs/lamp.pfb");
    SceneWriter writer;
    SceneWriter::Record placed = SceneWriter::Record::PrefabReference("Prefabs/lamp.pfb");
    placed.position = Vec3(5, 0, 0);
    placed.id = 10;
    // Records one and three name the two members; the ordinary record
    // between them does not advance the count.
    SceneWriter::Record member0 = SceneWriter::Record::PrefabReference("");
    member0.id = 11;
    SceneWriter::Record ordinary(SceneWriter::PivotKind);
    ordinary.name = "extra";
    SceneWriter::Record member1 = SceneWriter::Record::PrefabReference("");
    member1.id = 12;
    // A child record under a member reference must end up parented to that member's entity, as
    // checked below through GetParent.
    member1.children.push_back(SceneWriter::Record(SceneWriter::PivotKind));
    member1.children[0].name = "under member";
    placed.children = {member0, ordinary, member1};
    writer.Add(placed);
    writer.Add(SceneWriter::Record::PrefabReference("Prefabs/lamp.pfb"));
    std::vector<Entity*> seen;
    ASSERT_TRUE(LoadWritten(writer, Asset::LoadQuiet, "test.map", &Collect, reinterpret_cast<Object*>(&seen)));
    EXPECT_EQ(CountLines("Loading prefab"), 1);
    // The callback reports one entity per record: lamp, bulb, extra, shade, under member and the
    // second lamp. The second lamp's members are not reported, as no record in the map names them.
    ASSERT_EQ(seen.size(), 6u);
    Entity* lamp = seen[0];
    EXPECT_EQ(lamp->prefabpath, "Prefabs/lamp.pfb");
    EXPECT_TRUE(Near(lamp->GetPosition(true), Vec3(5, 0, 0)));
    EXPECT_EQ(seen[1]->GetKeyValue("name"), "bulb");
    EXPECT_EQ(seen[2]->GetKeyValue("name"), "extra");
    EXPECT_EQ(seen[3]->GetKeyValue("name"), "shade");
    EXPECT_EQ(seen[4]->GetKeyValue("name"), "under member");
    EXPECT_EQ(seen[4]->GetParent(), seen[3]);
    EXPECT_EQ(seen[5]->GetKeyValue("name"), "lamp");
    // The children stand in record order reversed.
    ASSERT_EQ(lamp->CountChildren(), 3);
    EXPECT_EQ(lamp->GetChild(0), seen[3]);
    EXPECT_EQ(lamp->GetChild(1), seen[2]);
    EXPECT_EQ(lamp->GetChild(2), seen[1]);
}

TEST_F(PrefabTest, PrefabFromAnOpenStream)
{
    WriteLamp("lamp.pfb");
    Stream* stream = FileSystem::ReadFile("lamp.pfb");
    ASSERT_NE(stream, nullptr);
    Entity* lamp = Prefab::Load(stream, Map::LoadScripts);
    stream->Release();
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(lamp->GetKeyValue("name"), "lamp");
    EXPECT_EQ(lamp->world, world);
    // Unlike a load by name, a load from a stream leaves the entity with no shared template, even
    // though Unmanaged is not passed.
    EXPECT_EQ(lamp->prefab, nullptr);
}

namespace
{
    // Current time for the test's clock. It stands at namespace scope because the lambda given to
    // SetClock captures nothing.
    int prefabclock = 1000;
}

// A prefab of a crate, and of a pivot holding a crate: the instance's body
// starts where the template's entity stands, turned and scaled as it is,
// and falls from there onto the floor, where it rests.
TEST_F(PrefabTest, InstancedBodiesStartWhereTheTemplateStands)
{
    SceneWriter::Record crate(SceneWriter::PivotKind);
    crate.name = "crate";
    crate.mass = 1;
    crate.shapetype = 1;
    crate.position = Vec3(3, 5, 0);
    crate.rotation = Vec3(0, 30, 0);
    crate.scale = Vec3(2, 2, 2);
    SceneWriter alone;
    alone.Add(crate);
    folder.Put("crate.pfb", alone.Write());
    SceneWriter::Record holder(SceneWriter::PivotKind);
    holder.position = Vec3(-1, 0, 2);
    holder.rotation = Vec3(0, 45, 0);
    // The same record is used again with only its position changed. It is now relative to the
    // holder, which is itself moved and turned, so the crate's world place differs from these
    // numbers.
    crate.position = Vec3(2, 5, -1);
    holder.children.push_back(crate);
    SceneWriter held;
    held.Add(holder);
    folder.Put("held.pfb", held.Write());

    Time::SetClock([] { return prefabclock; });
    Time::Reset();
    Time::Update();
    Shape* slab = Shape::Box(0, 0, 0, 0, 0, 0, 60, 1, 60);
    Pivot* floor = Pivot::Create();
    floor->SetShape(slab);
    slab->Release();
    // The slab is 1 thick and centred on the pivot, so lowering it by 0.5 puts its top face at
    // height 0.
    floor->SetPosition(0, -0.5f, 0);
    // Runs the given number of frames at a fixed step. The clock must move before Time::Update
    // reads it, and the world is updated last so that it sees the new time.
    auto frames = [](int count) {
        for (int frame = 0; frame < count; ++frame)
        {
            prefabclock += 16;
            Time::Update();
            World::GetCurrent()->Update();
        }
    };
    for (const char* name : {"crate.pfb", "held.pfb"})
    {
        Entity* instance = Prefab::Load(name);
        ASSERT_NE(instance, nullptr) << name;
        // The expected place is read from the template, not the instance. The template is in no
        // world and does not fall, so it still holds the starting values.
        Entity* root = static_cast<PrefabBase*>(instance->prefab)->root;
        // In crate.pfb the falling body is the root itself; in held.pfb it is the root's only
        // child.
        const bool below = instance->CountChildren() > 0;
        Entity* body = below ? instance->GetChild(0) : instance;
        Entity* standing = below ? root->GetChild(0) : root;
        const Vec3 place = standing->GetPosition(true);
        const Quat turn = standing->GetQuaternion(true);

        frames(5);
        const Vec3 falling = body->GetPosition(true);
        // Height is zeroed on both sides, so this checks only that the body has not drifted
        // sideways. The next two checks bound the fall: it has begun, but by less than 0.5 after
        // five frames.
        EXPECT_TRUE(Near(Vec3(falling.x, 0, falling.z), Vec3(place.x, 0, place.z), 1e-3f)) << name;
        EXPECT_LT(falling.y, place.y) << name;
        EXPECT_GT(falling.y, place.y - 0.5f) << name;
        EXPECT_TRUE(SameRotation(body->GetQuaternion(true), turn, 1e-5f)) << name;

        frames(120);
        // A unit box scaled by 2 rests 1 above the floor, unturned (within
        // a degree).
        EXPECT_TRUE(Near(body->GetPosition(true), Vec3(place.x, 1, place.z), 0.02f)) << name;
        EXPECT_TRUE(SameRotation(body->GetQuaternion(true), turn, 4e-5f)) << name;
        // Released inside the loop, so the first crate is gone before the second prefab is loaded
        // into the same world.
        instance->Release();
    }
    floor->Release();
    // Takes the test's clock away again, so that later tests do not run on a time that only this
    // one advances.
    Time::SetClock(nullptr);
}
