// Attractors and cameras from scripts: the attractor's defaults and the
// variables that share its fields, the camera's settings, projection round
// trips and picking at screen coordinates into a PickInfo.

#include "scriptapi/ScriptApiTesting.h"

#include "graphics/Buffer.h"
#include "scene/Camera.h"
#include "scene/Pivot.h"

using namespace Quorvane;
using namespace Quorvane::Testing;

// The cases share one script state and run in order, so a case reads what earlier ones left in the
// globals. The two refused assignments change nothing: a.range stays 3 and a.fadeOut stays true,
// and the copy then answers "Entity, 3, true, 0". Calling Create through the object a passes an
// Attractor where the class table is expected, which is why the error names Attractor twice.
// Argument numbers count self as 1, so the 'x' in Attractor:Create('x') is argument 2.
TEST_F(EntityScriptTest, AttractorDefaultsVariablesAndSetters)
{
    ExpectLua({
        {"a = Attractor:Create() return tolua.type(a), a:GetRange(), a:GetForce(), a:GetAlphaMode(), a.fadeOut, "
         "a:GetParent()",
         "Attractor, 10, 1, true, true, nil"},
        {"b = Attractor:Create(5) return b:GetRange(), b:GetForce()", "5, 1"},
        {"p = Pivot:Create() c = Attractor:Create(2, 3, p) return c:GetForce(), rawequal(c:GetParent(), p)", "3, true"},
        {"a:SetForce(5) a:SetRange(4) return a:GetForce(), a.force, a:GetRange(), a.range", "5, 5, 4, 4"},
        {"a:SetForce() a:SetRange() return a:GetForce(), a:GetRange()", "1, 10"},
        {"a:SetAlphaMode() return a.fadeOut, a:GetAlphaMode()", "false, false"},
        {"a.fadeOut = true return a:GetAlphaMode()", "true"},
        {"a.range = 3 a.force = 2.5 return a:GetRange(), a:GetForce()", "3, 2.5"},
        {"a.range = 'far'", "error: invalid type in variable assignment.\n     value is 'string'; 'number' expected.\n"},
        {"a.fadeOut = 1", "error: invalid type in variable assignment.\n     value is 'number'; 'boolean' expected.\n"},
        // The engine duplicates attractors with their settings.
        {"k = a:Copy() local pushed = tolua.type(k) local t = tolua.cast(k, 'Attractor') "
         "return pushed, t:GetRange(), t.fadeOut, k:Release()",
         "Entity, 3, true, 0"},
        {"return Attractor.GetRange(nil)", "error: invalid 'self' in function 'GetRange'"},
        {"a:Create()", ArgumentError("Create", 1, "Attractor", "Attractor")},
        {"Attractor:Create('x')", ArgumentError("Create", 2, "string", "number")},
    });
}

namespace
{
    // The fixture with a camera rendering into a current 200 x 100 buffer.
    class CameraScriptTest : public EntityScriptTest
    {
    protected:
        // The base SetUp comes first because it makes the driver and the world that the next steps
        // use.
        void SetUp() override
        {
            EntityScriptTest::SetUp();
            buffer = driver->CreateBuffer(200, 100, 1, true, 0);
            ASSERT_NE(buffer, nullptr);
            // The buffer has to be current for the screen coordinates in the tests to hold: its
            // 200 x 100 size puts the centre at (100, 50).
            buffer->Enable();
            ASSERT_EQ(Lua("cam = Camera:Create()"), "");
            // Index 0 is the camera because nothing else has been created in the new world yet. An
            // entity made before this line would break the lookup.
            camera = dynamic_cast<Camera*>(world->GetEntity(0));
            ASSERT_NE(camera, nullptr);
        }

        void TearDown() override
        {
            // The world goes first, then the buffer, and the base deletes the driver last, so
            // neither outlives the driver it was made with. Setting world to null keeps the base
            // TearDown from releasing it a second time. The null checks matter because TearDown
            // also runs when an assertion in SetUp has failed.
            if (world) world->Release();
            world = nullptr;
            if (buffer) buffer->Release();
            EntityScriptTest::TearDown();
        }

        Buffer* buffer = nullptr;
        // Found in the world and not released by the fixture; it must not be used once the world
        // is released.
        Camera* camera = nullptr;
    };
}

TEST_F(CameraScriptTest, SettingsAndTheirCopies)
{
    // The getters answer copies: g.x = 5 leaves the camera's near value at 0.5, and c.a = 0.5
    // takes effect after SetClearColor(c). When neither form of SetClearColor fits, the error is
    // that of the number form, so 'red' and nil are both reported as "number expected".
    ExpectLua({
        {"return tolua.type(cam), cam:GetParent()", "Camera, nil"},
        {"p = Pivot:Create() return rawequal(Camera:Create(p):GetParent(), p)", "true"},
        {"cam:Create()", ArgumentError("Create", 1, "Camera", "Camera")},
        // Three numbers: alpha 1. A Vec4 takes the other form.
        {"cam:SetClearColor(1, 0, 0) local c = cam:GetClearColor() return c.r, c.g, c.b, c.a", "1, 0, 0, 1"},
        {"local c = cam:GetClearColor() c.a = 0.5 local before = cam:GetClearColor().a cam:SetClearColor(c) "
         "return before, cam:GetClearColor().a",
         "1, 0.5"},
        {"cam:SetClearColor('red')", ArgumentError("SetClearColor", 2, "string", "number")},
        {"cam:SetClearColor(nil)", ArgumentError("SetClearColor", 2, "nil", "number")},
        {"cam:SetRange(0.5, 250) local g = cam:GetRange() g.x = 5 return cam:GetRange().x, cam:GetRange().y, tolua.type(g)",
         "0.5, 250, Vec2"},
        {"cam:SetRange(1)", ArgumentError("SetRange", 3, "[no object]", "number")},
        {"cam:SetFOV(90) local fov = cam:GetFOV() cam:SetZoom(4) return fov, cam:GetZoom()", "90, 4"},
        {"cam:SetProjectionMode(2) local m = cam:GetProjectionMode() cam:SetProjectionMode(1) return m", "2"},
        {"cam:SetDebugPhysicsMode()", ArgumentError("SetDebugPhysicsMode", 2, "[no object]", "boolean")},
        {"cam:SetDebugEntityBoxesMode(true) cam:SetDebugPhysicsMode(true) cam:SetDebugNavigationMode(true)", ""},
        {"cam:AddPostEffect(nil) cam:ClearPostEffects()", ""},
        {"return Camera.GetFOV(nil)", "error: invalid 'self' in function 'GetFOV'"},
    });
    // The case that turns the debug modes on returns nothing, so the result is read from the
    // engine object.
    EXPECT_TRUE(camera->GetDebugEntityBoxesMode());
    EXPECT_TRUE(camera->GetDebugPhysicsMode());
    EXPECT_TRUE(camera->GetDebugNavigationMode());
}

TEST_F(CameraScriptTest, ProjectionRoundTrips)
{
    // Two modes times two points give four entries, and v3 rounds away the float error of the
    // round trip. The third case puts the camera back at the origin because the first one moved
    // and turned it. With a field of view of 90 degrees the half height equals the depth, so the
    // point (0, 5, 5) lands at y = 50 - 50 * 5 / 5 = 0, and z keeps the depth 5.
    ExpectLua({
        {"cam:SetPosition(3, -2, 1) cam:SetRotation(10, 30, 5) cam:SetFOV(70)", ""},
        {"local out = {} for mode = 1, 2 do cam:SetProjectionMode(mode) for _, p in ipairs({Vec3(4, -1, 12), "
         "Vec3(-2, 3, 30)}) do out[#out + 1] = v3(cam:UnProject(cam:Project(p))) end end "
         "return table.concat(out, '; ')",
         "4 -1 12; -2 3 30; 4 -1 12; -2 3 30"},
        // The view axis lands on the buffer's centre, one unit up at depth 1
        // on its top edge.
        {"cam:SetProjectionMode(1) cam:SetPosition(0, 0, 0) cam:SetRotation(0, 0, 0) cam:SetFOV(90) "
         "return v3(cam:Project(Vec3(0, 0, 5))), v3(cam:Project(Vec3(0, 5, 5)))",
         "100 50 5, 100 0 5"},
        {"return v3(cam:UnProject(Vec3(100, 0, 5)))", "0 5 5"},
        {"cam:Project(nil)", ArgumentError("Project", 2, "nil", "value")},
    });
}

TEST_F(CameraScriptTest, PickingAtScreenCoordinates)
{
    // The target's sphere has radius 1 around z = 5, so the ray along the view axis meets it at z
    // = 5 - 1 = 4. At 80 pixels the miss of 1.86 is more than 1 but less than 1 + 2, which is why
    // the radius argument turns false into true.
    ExpectLua({
        {"target = Pivot:Create() target:SetPosition(0, 0, 5) target:SetPickMode(Entity.SpherePick) "
         "target:SetPickRadius(1) info = PickInfo()",
         ""},
        // Fractions are cut off: (100, 50) is the centre of the buffer.
        {"return cam:Pick(100.7, 50.2, info), rawequal(info.entity, target), r(info.position.z)", "true, true, 4"},
        // 20 pixels aside the ray passes 1.86 units from the target: the
        // swept radius reaches it.
        {"return cam:Pick(80, 50, PickInfo()), cam:Pick(80, 50, PickInfo(), 2)", "false, true"},
        {"cam:Pick(100, 50)", ArgumentError("Pick", 4, "[no object]", "PickInfo")},
        {"cam:Pick(100, 50, nil)", ArgumentError("Pick", 4, "nil", "value")},
    });
}
