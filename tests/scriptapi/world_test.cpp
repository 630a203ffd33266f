// The World script class over the headless graphics driver: current world,
// ambient light chain, picking in both forms, clearing, and the walks that
// call script functions, with entities and the extra object deleted by the
// callbacks themselves.

#include "scriptapi/LuaTesting.h"

#include "geometry/Model.h"
#include "graphics/Buffer.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "scene/Camera.h"
#include "scene/Pivot.h"
#include "scene/World.h"

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Runs Lua chunks against a World on a driver that needs no display, and checks the results
    // from both languages. SetUp publishes the C++ world as the Lua global world, so both sides
    // act on the same object. Tests create entities in C++, hand them over with Set, let a script
    // pick, clear or walk them, and then count what is left. Several callbacks delete the objects
    // being walked, so pointers held in C++ may be dead after a script has run.
    class WorldBindingTest : public LuaTest
    {
    protected:
        void SetUp() override
        {
            // The interpreter comes first because Set needs it, and the driver is made before the
            // world.
            LuaTest::SetUp();
            graphics = new HeadlessGraphicsDriver;
            world = World::Create();
            Set("world", world);
        }

        // Takes down in reverse order: world, driver, interpreter. It releases whichever world is
        // current, so a test that switches worlds has to leave its last living one current.
        void TearDown() override
        {
            if (World::GetCurrent()) World::GetCurrent()->Release();
            delete graphics;
            LuaTest::TearDown();
        }

        // Makes a C++ object a Lua global, so that scripts can compare it by rawequal with what
        // the engine passes them.
        static void Set(const char* name, Object* object)
        {
            Interpreter::PushObject(object);
            Interpreter::SetGlobal(name);
        }

        static Model* BoxAt(float x, float y, float z)
        {
            Model* box = Model::Box();
            box->SetPosition(x, y, z);
            return box;
        }

        HeadlessGraphicsDriver* graphics = nullptr;
        World* world = nullptr;
    };
}

// Create makes the new world current, and releasing a world that is not current leaves the current
// one alone. The row that releases second first sets world again, which is also the state TearDown
// relies on. The last message names World twice because Create wants the class itself, not an
// object of it.
TEST_F(WorldBindingTest, CurrentWorld)
{
    ExpectLua({
        {"return rawequal(World:GetCurrent(), world), tolua.type(World:GetCurrent())", "true, World"},
        {"second = World:Create() return rawequal(World:GetCurrent(), second), tolua.type(second)", "true, World"},
        {"World:SetCurrent(world) return rawequal(World:GetCurrent(), world)", "true"},
        {"World:SetCurrent(nil) return World:GetCurrent()", "nil"},
        {"World:SetCurrent(world) second:Release() return rawequal(World:GetCurrent(), world)", "true"},
        {"return world:Create()",
         "error: error in function 'Create'.\n     argument #1 is 'World'; 'World' expected.\n"},
    });
}

// One number sets red, green and blue together, with alpha 1. Three numbers keep the alpha from
// before: after 0.25, setting 1, 0, 0 gives 1, 0, 0, 0.25. Two numbers fit no form and are
// refused.
TEST_F(WorldBindingTest, AmbientLightByOverload)
{
    auto ambient = [&] { return world->GetAmbientLight().ToString(); };
    ASSERT_EQ(Lua("world:SetAmbientLight(0.5)"), "");
    EXPECT_EQ(world->GetAmbientLight().x, 0.5f);
    EXPECT_EQ(world->GetAmbientLight().z, 0.5f);
    EXPECT_EQ(world->GetAmbientLight().w, 1.0f);
    ASSERT_EQ(Lua("world:SetAmbientLight(0, 0, 0, 0.25) world:SetAmbientLight(1, 0, 0)"), "");
    EXPECT_EQ(ambient(), Vec4(1.0f, 0.0f, 0.0f, 0.25f).ToString());
    ExpectLua({
        {"return world:SetAmbientLight(1, 0)",
         "error: error in function 'SetAmbientLight'.\n     argument #3 is 'number'; '[no object]' expected.\n"},
        {"return world:SetAmbientLight()",
         "error: error in function 'SetAmbientLight'.\n     argument #2 is '[no object]'; 'number' expected.\n"},
        {"return World.SetAmbientLight(nil, 1)", "error: invalid 'self' in function 'SetAmbientLight'"},
    });
}

// The pick sphere has radius 0.5 at the origin, so a line straight down from y = 10 hits it at y =
// 0.5. At x = 5 the thin line misses, but with a pick radius of 5 it hits, as 5 is less than 5 +
// 0.5. When no form fits, the error comes from the vector form, hence 'const Vec3'.
TEST_F(WorldBindingTest, PickByNumbersEqualsPickByVectors)
{
    Pivot* ball = Pivot::Create();
    ball->SetPickMode(Entity::SpherePick);
    ball->SetPickRadius(0.5f);
    Set("ball", ball);
    ExpectLua({
        {"a, b = PickInfo(), PickInfo() "
         "return world:Pick(0, 10, 0, 0, -10, 0, a), world:Pick(Vec3(0, 10, 0), Vec3(0, -10, 0), b)",
         "true, true"},
        {"return a.position.y, b.position.y, rawequal(a.entity, ball), rawequal(b.entity, ball)", "0.5, 0.5, true, true"},
        {"return world:Pick(5, 10, 0, 5, -10, 0, PickInfo()), world:Pick(Vec3(5, 10, 0), Vec3(5, -10, 0), PickInfo(), 5)",
         "false, true"},
        {"return world:Pick(0, 10, 0, 0, -10, 0, nil)",
         "error: error in function 'Pick'.\n     argument #2 is 'number'; 'const Vec3' expected.\n"},
    });
}

// kept has two references, one from Create and one from AddRef. Clear() drops one from each
// entity, which ends the other pivot and leaves kept with 1. Clear(true) deletes regardless of the
// count, so kept must not be used afterwards.
TEST_F(WorldBindingTest, ClearReleasesOnceOrDeletes)
{
    Pivot* kept = Pivot::Create();
    kept->AddRef();
    Pivot::Create();
    ASSERT_EQ(world->CountEntities(), 2);
    ASSERT_EQ(Lua("world:Clear()"), "");
    EXPECT_EQ(world->CountEntities(), 1) << "an entity held elsewhere survives";
    EXPECT_EQ(kept->GetRefCount(), 1);
    ASSERT_EQ(Lua("world:Clear(true)"), "");
    EXPECT_EQ(world->CountEntities(), 0);
}

TEST_F(WorldBindingTest, RegionWalkCallsTheNamedFunctionAndSurvivesDeletions)
{
    Model* a = BoxAt(1, 1, 1);
    Model* b = BoxAt(2, 1, 1);
    Model* c = BoxAt(3, 1, 1);
    Pivot* extra = Pivot::Create();
    // At x = 100 the extra object lies outside the box, so it is passed to the callback but never
    // visited itself.
    extra->SetPosition(100, 0, 0);
    for (auto [object, name] : {std::pair<Object*, const char*>{a, "a"}, {b, "b"}, {c, "c"}, {extra, "extra"}})
        Set(name, object);
    // count runs on across the rows: 3 boxes, then 6, and still 6 after a function name that does
    // not exist. got is set to 1 before the second walk, so the nil shows that the callback really
    // ran without an extra object.
    ExpectLua({
        {"box = AABB(Vec3(0, 0, 0), Vec3(10, 10, 10)) count = 0 "
         "function visit(e, x) count = count + 1 got = x end "
         "return world:ForEachEntityInAABBDo(box, 'visit', extra), count, rawequal(got, extra)",
         "visit, 3, true"},
        {"got = 1 return world:ForEachEntityInAABBDo(box, 'visit'), count, got", "visit, 6, nil"},
        {"return world:ForEachEntityInAABBDo(box, 'nosuchfunction'), count", "nosuchfunction, 6"},
        // The first call deletes every box, itself included, and the extra
        // object: nothing else is visited, and nothing freed is touched.
        {"calls = 0 "
         "function purge(e, x) calls = calls + 1 a:Release() b:Release() c:Release() x:Release() end "
         "world:ForEachEntityInAABBDo(box, 'purge', extra) return calls",
         "1"},
        {"return pcall(extra.GetClass, extra)", "false, invalid 'self' in function 'GetClass'"},
    });
    EXPECT_EQ(world->CountEntities(), 0);
}

// The first call releases the extra object, and the second still runs but receives a value whose
// methods fail. tostring keeps only the first result of pcall, so each entry is just "true" or
// "false".
TEST_F(WorldBindingTest, TheExtraObjectDeletedByOneCallReachesTheNextAsAClearedValue)
{
    BoxAt(1, 1, 1);
    BoxAt(2, 1, 1);
    Set("extra", Pivot::Create());
    ExpectLua({
        {"box = AABB(Vec3(0, 0, 0), Vec3(10, 10, 10)) seen = {} "
         "function visit(e, x) seen[#seen + 1] = tostring(pcall(x.GetClass, x)) if #seen == 1 then x:Release() end end "
         "world:ForEachEntityInAABBDo(box, 'visit', extra) return seen[1], seen[2]",
         "true, false"},
    });
}

TEST_F(WorldBindingTest, VisibleWalkCallsWithTheCameraAndSurvivesDeletions)
{
    // The walk needs a buffer to view into, so one is made and enabled before the camera.
    Buffer* buffer = graphics->CreateBuffer(200, 100, 1, true, 0);
    buffer->Enable();
    Camera* camera = Camera::Create();
    ASSERT_NE(camera, nullptr);
    Set("camera", camera);
    Model* front = BoxAt(0, 0, 5);
    Model* side = BoxAt(1, 0, 6);
    Model* behind = BoxAt(0, 0, -5);
    for (auto [object, name] : {std::pair<Object*, const char*>{front, "front"}, {side, "side"}, {behind, "behind"}})
        Set(name, object);
    // The boxes at z = 5 and 6 are visited and the one at z = -5 is not, which gives 2. In the
    // last walk, wipe deletes the whole world in its first call, so the second visible box gets no
    // call.
    ExpectLua({
        {"seen = {} function look(c, e, x) seen[#seen + 1] = e okcamera = rawequal(c, camera) okextra = x end "
         "return world:ForEachVisibleEntityDo(camera, 'look', front), #seen, okcamera, rawequal(okextra, front)",
         "look, 2, true, true"},
        {"for _, e in ipairs(seen) do if rawequal(e, behind) then return 'behind seen' end end return 'ok'", "ok"},
        {"return world:ForEachVisibleEntityDo(nil, 'look')",
         "error: error in function 'ForEachVisibleEntityDo'.\n     argument #2 is 'nil'; 'Camera' expected.\n"},
        {"return world:ForEachVisibleEntityDo(camera)",
         "error: error in function 'ForEachVisibleEntityDo'.\n     argument #3 is '[no object]'; 'string' expected.\n"},
        // The callback deletes the camera and every entity of the world.
        {"calls = 0 function wipe(c, e) calls = calls + 1 world:Clear(true) end "
         "world:ForEachVisibleEntityDo(camera, 'wipe') return calls",
         "1"},
        {"return pcall(camera.GetClass, camera)", "false, invalid 'self' in function 'GetClass'"},
    });
    EXPECT_EQ(world->CountEntities(), 0);
    // Released here, while the driver that made it still exists: TearDown deletes the driver.
    buffer->Release();
}
