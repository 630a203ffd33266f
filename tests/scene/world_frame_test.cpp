// The world's frame: update and render passes over the per-frame lists,
// the subsystem steps, clearing, and the script forms of the octree walks.

#include "OctreeTesting.h"
#include "SceneTesting.h"

#include "../scripting/ScriptTest.h"
#include "foundation/Hook.h"
#include "graphics/Shader.h"
#include "scripting/Interpreter.h"

#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // What the hooks and installed steps saw, in order.
    std::vector<Entity*> seen;
    // Shared by the whole file, because the hooks and steps below capture nothing. SetUp empties
    // both lists before each test.
    std::vector<std::string> steps;
    // The entity that DeleteVictimHook is to free. It works once: the hook sets it back to null.
    Entity* victim = nullptr;

    void RecordHook(Entity* entity) { seen.push_back(entity); }

    void DeleteVictimHook(Entity* entity)
    {
        seen.push_back(entity);
        if (!victim) return;
        Entity* dying = victim;
        // Cleared before the free, so that a later run of the hook, or one set off by the free
        // itself, cannot free the entity a second time.
        victim = nullptr;
        dying->Free();
    }

    void DeleteSelfHook(Entity* entity)
    {
        seen.push_back(entity);
        // The entity may be gone once this returns, so it is recorded first and not touched
        // afterwards. The pointer kept in the list serves only for comparing addresses.
        entity->Free();
    }

    // Walks the links themselves instead of trusting the entity's own flag, so a test can check
    // that list and flag agree.
    template <typename List>
    bool Listed(List& list, Entity* entity)
    {
        for (Entity* e = list.Front(); e; e = List::Next(e))
            if (e == entity) return true;
        return false;
    }

    // The subsystem steps are shared by all worlds, not held by one. The fixture copies them
    // before each test and puts them back afterwards, or one test's steps would run in the next.
    class WorldFrameTest : public SceneTest
    {
    protected:
        void SetUp() override
        {
            SceneTest::SetUp();
            saved = World::GetSubsystems();
            seen.clear();
            steps.clear();
        }

        void TearDown() override
        {
            // Restored before the base takes its world down, so the test's own steps are no longer
            // installed by then.
            World::GetSubsystems() = saved;
            SceneTest::TearDown();
        }

        World::Subsystems saved;
    };
}

TEST_F(WorldFrameTest, IdleEntitiesLeaveTheListsAndUpdateHooksBringThemBack)
{
    Pivot* idle = Pivot::Create();
    Pivot* busy = Pivot::Create();
    busy->AddHook(Hook::UpdateHook, RecordHook);
    ASSERT_TRUE(Listed(world->updatelist, idle));
    // New entities start on the list. The first walk drops those without an update hook, so later
    // frames do not pay for them.
    world->Update();
    EXPECT_FALSE(idle->inupdatelist);
    EXPECT_FALSE(Listed(world->updatelist, idle));
    EXPECT_TRUE(busy->inupdatelist);
    world->Update();
    EXPECT_EQ(seen, std::vector<Entity*>({busy, busy}));

    idle->AddHook(Hook::UpdateHook, RecordHook);
    // The hook puts the entity back at the front, so from now on it is visited before the busy
    // one.
    EXPECT_EQ(world->updatelist.Front(), idle);
    seen.clear();
    world->Update();
    EXPECT_EQ(seen, std::vector<Entity*>({idle, busy}));

    // The post-render list: a hook added after leaving does not bring an
    // entity back.
    busy->AddHook(Hook::PostRenderHook, RecordHook);
    // This render drops the idle entity from the post-render list. The hook added to it afterwards
    // is therefore not called in the next render, unlike the update hook above.
    world->Render();
    EXPECT_FALSE(idle->inpostrenderlist);
    EXPECT_TRUE(busy->inpostrenderlist);
    idle->AddHook(Hook::PostRenderHook, RecordHook);
    seen.clear();
    world->Render();
    EXPECT_EQ(seen, std::vector<Entity*>({busy}));

    // The update-physics walk the simulation runs before each step.
    idle->AddHook(Hook::UpdatePhysicsHook, RecordHook);
    seen.clear();
    world->UpdatePhysicsList();
    EXPECT_EQ(seen, std::vector<Entity*>({idle}));
    EXPECT_FALSE(busy->inupdatephysicslist);
    EXPECT_TRUE(idle->inupdatephysicslist);
    idle->Release();
    busy->Release();
}

TEST_F(WorldFrameTest, WalksSurviveHooksThatDeleteEntities)
{
    // New entities go to the front, so the walk runs against the order of creation: first, middle,
    // last.
    Pivot* last = Pivot::Create();
    Pivot* middle = Pivot::Create();
    Pivot* first = Pivot::Create();
    first->AddHook(Hook::UpdateHook, DeleteVictimHook);
    middle->AddHook(Hook::UpdateHook, RecordHook);
    last->AddHook(Hook::UpdateHook, RecordHook);
    // The victim is the very next entity in the walk. A walk that had already fetched its next
    // pointer would step onto freed memory; this one must go on to the last.
    victim = middle;
    world->Update();
    EXPECT_EQ(seen, std::vector<Entity*>({first, last}));
    EXPECT_EQ(world->CountEntities(), 2);

    Pivot* self = Pivot::Create();
    // The other two have no post-render hook, so only this entity is recorded, and the count goes
    // back to 2 once it has freed itself.
    self->AddHook(Hook::PostRenderHook, DeleteSelfHook);
    seen.clear();
    world->Render();
    EXPECT_EQ(seen, std::vector<Entity*>({self}));
    EXPECT_EQ(world->CountEntities(), 2);
    first->Release();
    last->Release();
}

TEST_F(WorldFrameTest, FrameStepsRunInOrder)
{
    World::Subsystems& subsystems = World::GetSubsystems();
    // The installed step runs the physics walk itself, which is why the entity's physics hook is
    // recorded right after "simulate" and before its update hook.
    subsystems.simulate = [](World* w) {
        steps.push_back("simulate");
        w->UpdatePhysicsList();
    };
    subsystems.navigationmoved = [](World*, Entity* e) {
        steps.push_back("moved " + e->GetKeyValue("name"));
        // The flag is already down when the step is called, so the entity could be queued again
        // from inside it.
        EXPECT_FALSE(e->movedqueued);
    };
    subsystems.updatesound = [] { steps.push_back("sound"); };
    // Writes down the state the cameras find, to show what the render has finished before it
    // reaches them.
    subsystems.rendercameras = [](World* w) {
        steps.push_back("cameras pass " + std::to_string(w->renderpass) + " polygons " +
                        std::to_string(w->polygons) + " queued " + std::to_string(w->octreequeue.Count()));
    };
    Pivot* walker = Pivot::Create();
    walker->SetKeyValue("name", "walker");
    // The unary plus turns a lambda without captures into a plain function pointer.
    walker->AddHook(Hook::UpdateHook, +[](Entity*) { steps.push_back("update"); });
    walker->AddHook(Hook::UpdatePhysicsHook, +[](Entity*) { steps.push_back("physics"); });
    // Turning navigation on is what puts the walker on the moved list, so the frame below has one
    // entity to report.
    walker->SetNavigationMode(true);
    ASSERT_TRUE(walker->movedqueued);

    world->Update();
    EXPECT_EQ(steps, std::vector<std::string>({"simulate", "physics", "update", "moved walker", "sound"}));
    EXPECT_TRUE(world->movedlist.Empty());
    EXPECT_GE(world->updatetime, 0);

    steps.clear();
    // A leftover count, a queued entity and a set shader are prepared so that the render has
    // something to reset. The cameras must see 0 polygons and an empty queue, and the driver must
    // end without a shader.
    world->polygons = 7;
    walker->SetPosition(3, 0, 0);
    ASSERT_TRUE(walker->octreequeued);
    Shader* shader = driver->CreateShader();
    driver->SetShader(shader);
    world->Render();
    EXPECT_EQ(steps, std::vector<std::string>({"cameras pass 1 polygons 0 queued 0"}));
    EXPECT_NE(walker->octreenode, nullptr);
    EXPECT_EQ(driver->GetShader(), nullptr);
    shader->Release();
    walker->Release();
}

namespace
{
    // The script forms need the script state: a world and a headless driver
    // next to it.
    class WorldScriptTest : public ScriptTest
    {
    protected:
        void SetUp() override
        {
            ScriptTest::SetUp();
            // The driver has to exist before the world is created. TearDown goes the other way
            // round and releases the world while its driver is still alive.
            driver = new HeadlessGraphicsDriver();
            world = World::Create();
        }

        void TearDown() override
        {
            world->Release();
            delete driver;
            ScriptTest::TearDown();
        }

        HeadlessGraphicsDriver* driver = nullptr;
        World* world = nullptr;
    };
}

TEST_F(WorldScriptTest, ScriptWalksCallGlobalFunctionsAndKeepTheStack)
{
    // The script counts its own calls. The second counter goes up only when the extra argument
    // arrives as nil, which is how the null pointer passed below must appear.
    ASSERT_TRUE(Interpreter::ExecuteString(
        "count = 0 nilextras = 0 "
        "function visit(e, extra) count = count + 1 if extra == nil then nilextras = nilextras + 1 end end "
        "visible = 0 function seen(c, e, x) visible = visible + 1 end "
        "notfunction = 3 "
        "function broken(e) error('broken walk') end"));
    Renderable* a = Renderable::Create(1.5f, 1.5f, 1.5f);
    Renderable* b = Renderable::Create(2.5f, 1.5f, 1.5f);
    // Lies far outside both the box and the frustum used below, so each walk should report two
    // entities, not three.
    Renderable* far = Renderable::Create(300.5f, 1.5f, 1.5f);
    AABB box(Vec3(0, 0, 0), Vec3(10, 10, 10));
    box.Update();
    // The level to which the interpreter's stack must return after each walk, whether the function
    // ran, was not found or failed.
    const int stack = Interpreter::GetStackSize();

    world->ForEachEntityInAABBDo(box, "visit", nullptr);
    EXPECT_EQ(Number("count"), 2);
    EXPECT_EQ(Number("nilextras"), 2);
    EXPECT_EQ(Interpreter::GetStackSize(), stack);

    // One name has no global behind it and the other holds the number 3. In both cases there is
    // nothing to call, and the value looked up must not stay on the stack.
    for (const char* name : {"nosuchfunction", "notfunction"})
    {
        world->ForEachEntityInAABBDo(box, name, nullptr);
        EXPECT_EQ(Interpreter::GetStackSize(), stack) << name;
    }
    // Emptied first, so that the message found below can only come from this walk. The script's
    // error ends up in the output and does not reach the test.
    output.Clear();
    world->ForEachEntityInAABBDo(box, "broken", nullptr);
    EXPECT_EQ(Interpreter::GetStackSize(), stack);
    EXPECT_TRUE(output.Contains("broken walk"));

    std::unique_ptr<ConvexHull> frustum(BoxHull(20, 0, 0, 0));
    // The view is given a raw pointer, so the unique_ptr has to keep the hull alive until the walk
    // is over.
    OctreeView view(frustum.get(), Vec3(0, 0, 0), 1000);
    world->ForEachVisibleEntityDo(view, "seen", nullptr);
    EXPECT_EQ(Number("visible"), 2);
    EXPECT_EQ(Interpreter::GetStackSize(), stack);
    a->Release();
    b->Release();
    far->Release();
}
