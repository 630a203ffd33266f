// The smaller entity classes from scripts: joints limiting a body, lights
// with their range and cones, a listener, models with their surfaces and
// factories, pivots, sprites, and the empty classes Bone and Brush.

#include "scriptapi/ScriptApiTesting.h"

#include "foundation/math/Math.h"
#include "geometry/Brush.h"
#include "geometry/Model.h"
#include "geometry/ModelWriter.h"
#include "geometry/Surface.h"
#include "physics/PhysicsTesting.h"
#include "scene/Bone.h"
#include "scene/Light.h"
#include "sound/Listener.h"
#include "sound/SoundTesting.h"

#include <cmath>
#include <unistd.h>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Bullet bodies in a world stepped by hand, reached from scripts.
    class JointScriptTest : public SimulationTest
    {
    protected:
        void SetUp() override
        {
            // The simulation fixture supplies the physics world but is not a LuaTest, so the
            // script side is prepared by the steps that follow.
            SimulationTest::SetUp();
            ASSERT_EQ(chdir(QUORVANE_ASSETS_DIR), 0);
            // The reset has to come before the prelude and the pushed globals, because a fresh
            // state would lose them.
            Interpreter::Reset();
            ASSERT_EQ(Lua(EntityPrelude), "");
            // A static anchor at the origin and free boxes beside it.
            PushGlobal(ShapedBox(0, 0, 0, 0.5f, 0.5f, 0.5f, 0), "anchor");
            // The last argument is the mass: 1 lets the arm fall, while the anchor's 0 keeps it
            // fixed. The arm's centre lies one unit from the origin along x, so its angle can be
            // read from its position.
            arm = ShapedBox(1, 0, 0, 0.5f, 0.5f, 0.5f, 1);
            PushGlobal(arm, "arm");
            PushGlobal(ShapedBox(0, -1, 0, 0.5f, 0.5f, 0.5f, 1), "bob");
        }

        // Kept in C++ as well as in the script global so that a test can follow the body between
        // steps.
        Pivot* arm = nullptr;
        CapturePrint output;
    };

    // Degrees below the horizontal of a point swinging about the origin in
    // the x-y plane.
    float Droop(const Vec3& p) { return Math::Degrees(std::atan2(-p.y, p.x)); }
}

TEST_F(JointScriptTest, AHingeWithLimitsHoldsItsBodyWithinThem)
{
    // The hinge sits at the origin and turns about z, so gravity swings the arm down in the x-y
    // plane that Droop measures. GetLimits answers a copy, and writing to it leaves the joint at
    // -45.
    ExpectLua({
        {"h = Joint:Hinge(0, 0, 0, 0, 0, 1, arm, anchor, -45, 45) local l = h:GetLimits() "
         "return tolua.type(h), l.x, l.y, tolua.type(l)",
         "Joint, -45, 45, Vec2"},
        {"local l = h:GetLimits() l.x = 0 return h:GetLimits().x", "-45"},
    });
    float lowest = 0.0f;
    for (int n = 0; n < 180; ++n)
    {
        Step(1, true);
        // The largest angle seen is kept, not the last one, so a swing past the limit is caught
        // even if the arm comes back. A centre at (0.7, -0.7) counts as 45 degrees.
        lowest = std::max(lowest, Droop(arm->GetPosition(true)));
    }
    // The lower bound proves that the arm really fell to its limit, since a body that did not move
    // would pass the upper bound alone. The upper bound allows 2 degrees beyond 45 for the solver.
    EXPECT_GT(lowest, 40.0f);
    EXPECT_LT(lowest, 47.0f);
    EXPECT_EQ(Lua("h:SetLimits(-10, 10) return h:GetLimits().y"), "10");
}

TEST_F(JointScriptTest, FactoryOverloadsAndNilEntities)
{
    // The number of arguments picks the form of a factory. Positions in the errors count self as
    // 1: Hinge has six numbers in 2 to 7, so its entities are 8 and 9, while Ball and Fixed have
    // three numbers and their entities are 5 and 6. A nil entity is an argument error, but the
    // same entity given twice passes the argument test and simply answers nil.
    ExpectLua({
        // Eight arguments: a hinge without limits, which then swings down.
        {"free = Joint:Hinge(0, 0, 0, 0, 0, 1, arm, anchor) local l = free:GetLimits() return l.x, l.y", "0, 0"},
        // The ball's three forms by the numbers after the entities.
        {"local l = Joint:Ball(0, 0, 0, bob, anchor, 30):GetLimits() return l.x, l.y", "30, 0"},
        {"local l = Joint:Ball(0, 0, 0, bob, arm, 30, 10):GetLimits() return l.x, l.y", "30, 10"},
        {"return tolua.type(Joint:Ball(0, 0, 0, arm, bob))", "Joint"},
        {"return Joint:Ball(0, 0, 0, arm)", ArgumentError("Ball", 6, "[no object]", "Entity")},
        {"local s = Joint:Slider(0, 0, 0, 1, 0, 0, bob, anchor, -1, 1) return s:GetLimits().y", "1"},
        {"return tolua.type(Joint:Slider(0, 0, 0, 1, 0, 0, arm, anchor))", "Joint"},
        {"return tolua.type(Joint:Fixed(0, 0, 0, bob, anchor))", "Joint"},
        // Both entities are needed.
        {"Joint:Hinge(0, 0, 0, 0, 0, 1, nil, anchor)", ArgumentError("Hinge", 8, "nil", "Entity")},
        {"Joint:Hinge(0, 0, 0, 0, 0, 1, arm, nil, -1, 1)", ArgumentError("Hinge", 9, "nil", "Entity")},
        {"Joint:Ball(0, 0, 0, nil, anchor, 5, 5)", ArgumentError("Ball", 5, "nil", "Entity")},
        {"Joint:Slider(0, 0, 0, 1, 0, 0, arm, nil)", ArgumentError("Slider", 9, "nil", "Entity")},
        {"Joint:Fixed(0, 0, 0, arm, nil)", ArgumentError("Fixed", 6, "nil", "Entity")},
        // The same entity twice makes no joint.
        {"return Joint:Fixed(0, 0, 0, arm, arm)", "nil"},
        {"Joint.Hinge(arm, 0, 0, 0, 0, 0, 1, arm, anchor)", ArgumentError("Hinge", 1, "Pivot", "Joint")},
    });
}

TEST_F(EntityScriptTest, LightsWithTheirRangeAndCones)
{
    // A point light's local box reaches as far as its range, so range 4 gives -4 to 4, and
    // GetAABB() without an argument follows the light to x = 10. SpotLight.GetRange is nil
    // although s:GetRange() answers 7: the function is registered with Light, and an object finds
    // it through its parent class while the class table does not.
    ExpectLua({
        {"l = PointLight:Create() l:SetRange(4) local b = l:GetAABB(Entity.LocalAABB) "
         "return tolua.type(l), l:GetRange(), v3(b.min), v3(b.max)",
         "PointLight, 4, -4 -4 -4, 4 4 4"},
        {"l:SetPosition(10, 0, 0) return v3(l:GetAABB().center)", "10 0 0"},
        {"s = SpotLight:Create() s:SetConeAngles(30, 20) local c = s:GetConeAngles() c.x = 0 "
         "return s:GetConeAngles().x, s:GetConeAngles().y, tolua.type(c)",
         "30, 20, Vec2"},
        {"s:SetConeAngles(30)", ArgumentError("SetConeAngles", 3, "[no object]", "number")},
        {"s:SetRange(7) return s:GetRange()", "7"},
        {"p = Pivot:Create() d = DirectionalLight:Create(p) return tolua.type(d), rawequal(d:GetParent(), p)",
         "DirectionalLight, true"},
        {"return PointLight:Create(p):GetParent() ~= nil, SpotLight:Create(p):GetParent() ~= nil", "true, true"},
        {"return Light.Create, DirectionalLight.SetRange, SpotLight.GetRange", "nil, nil, nil"},
        {"return Light.GetRange(nil)", "error: invalid 'self' in function 'GetRange'"},
        {"SpotLight.SetConeAngles(p, 1, 2)", ArgumentError("SetConeAngles", 1, "Pivot", "SpotLight")},
    });
}

TEST_F(EntityScriptTest, ListenerAndEmittedSound)
{
    // The loopback driver has to exist before the sound and the listener are made, and it lets the
    // test read what reached the driver.
    LoopbackSound mixer;
    ASSERT_NE(mixer.driver, nullptr);
    TempFolder folder;
    Sound* sound = SineSound(folder, 0.5f);
    ASSERT_NE(sound, nullptr);
    PushGlobal(sound, "sound");
    // The listener stays at the global origin although its parent is at (1, 2, 3); being created
    // under a parent does not move it there. It also cannot be copied: Copy answers nil.
    ExpectLua({
        {"p = Pivot:Create() p:SetPosition(1, 2, 3) l = Listener:Create(p) "
         "return tolua.type(l), rawequal(l:GetParent(), p), v3(l:GetPosition(true)), l:Copy()",
         "Listener, true, 0 0 0, nil"},
        {"l:SetPosition(100, 0, 0, true)", ""},
    });
    // Nothing updates the world in between, so setting the position has to pass it on to the
    // driver at once.
    EXPECT_FLOAT_EQ(mixer.driver->ListenerPosition.x, 100.0f);
    EXPECT_EQ(Lua("return Listener:Create('x')"), ArgumentError("Create", 2, "string", "Entity"));
    EXPECT_EQ(Lua("return l:Release()"), "0");

    // A sound emitted from the entity's place with the script's settings.
    ASSERT_EQ(Lua("p:EmitSound(sound, 10, 0.5, 2, true)"), "");
    Interpreter::GetGlobal("p");
    auto* emitter = dynamic_cast<Entity*>(Interpreter::ToObject(-1));
    // Balances the GetGlobal above. The pointer stays usable because the global p and the world
    // still hold the entity.
    Interpreter::Pop();
    ASSERT_NE(emitter, nullptr);
    // The source is reached through the entity's own list, since EmitSound returns nothing to the
    // script.
    ASSERT_EQ(emitter->sources.size(), 1u);
    const Source* source = emitter->sources.front();
    EXPECT_EQ(source->sound, sound);
    EXPECT_FLOAT_EQ(source->range, 10.0f);
    EXPECT_FLOAT_EQ(source->volume, 0.5f);
    EXPECT_FLOAT_EQ(source->pitch, 2.0f);
    EXPECT_TRUE(source->loop);
    EXPECT_EQ(source->position, Vec3(1.0f, 2.0f, 3.0f));
    ASSERT_EQ(Lua("p:EmitSound(sound)"), "");
    // The front is read again because the second call's source is now found there: the first one
    // had range 10 and looped. Arguments left out give range 50 and no loop.
    EXPECT_FLOAT_EQ(emitter->sources.front()->range, 50.0f);
    EXPECT_FALSE(emitter->sources.front()->loop);
    // Gives up the test's own reference, after the last check that needs the sound.
    sound->Release();
}

TEST_F(EntityScriptTest, ModelsTheirSurfacesAndFactories)
{
    // A model file of a box, for Load.
    Model* saved = Model::Box(2.0f);
    const std::string path = Temp() + "/box.mdl";
    // The script loads this file later, so a failed save ends the test here instead of showing up
    // as a failed load. The model can be released once it is written.
    ASSERT_TRUE(ModelWriter::Save(saved, path));
    saved->Release();
    Interpreter::PushString(path);
    // Handing the path over as a global avoids quoting it inside the snippets.
    Interpreter::SetGlobal("path");
    // Box picks its form from the kind and number of arguments, and an entity or nil in first
    // place gives the unit box. Boxes are centred, so the sizes 2, 4, 6 give the maximum 1 2 3.
    // Segment counts are cut to whole numbers before the test: Cylinder(3.9) counts as 3 and is
    // made, Cone(2.9) counts as 2 and answers nil. Load answers the path as a second result, also
    // when it fails.
    ExpectLua({
        {"m = Model:Create() return tolua.type(m), m:CountSurfaces()", "Model, 0"},
        {"s = m:AddSurface() return tolua.type(s), m:CountSurfaces(), rawequal(m:GetSurface(0), s)",
         "Surface, 1, true"},
        // No material and no lightmap: the new surface.
        {"return rawequal(m:FindSurface(nil), s), rawequal(m:FindSurface(nil, nil), s)", "true, true"},
        {"m:FindSurface()", ArgumentError("FindSurface", 2, "[no object]", "Material")},
        {"m:UpdateAABB()", ArgumentError("UpdateAABB", 2, "[no object]", "number")},
        // The three boxes: unit, one size, three sizes.
        {"b = Model:Box() return tolua.type(b), b:CountSurfaces(), v3(b:GetAABB(Entity.LocalAABB).max)",
         "Model, 1, 0.5 0.5 0.5"},
        {"return v3(Model:Box(nil):GetAABB(Entity.LocalAABB).max)", "0.5 0.5 0.5"},

        {"return v3(Model:Box(2):GetAABB(Entity.LocalAABB).max)", "1 1 1"},
        {"return v3(Model:Box(2, 4, 6):GetAABB(Entity.LocalAABB).max)", "1 2 3"},
        {"p = Pivot:Create() return rawequal(Model:Box(1, 1, 1, p):GetParent(), p), "
         "rawequal(Model:Box(3, p):GetParent(), p), rawequal(Model:Box(p):GetParent(), p)",
         "true, true, true"},
        {"Model:Box('a')", ArgumentError("Box", 2, "string", "Entity")},
        {"return Model:Sphere() ~= nil, Model:Cone() ~= nil, Model:Cylinder(3.9) ~= nil", "true, true, true"},
        {"return Model:Cone(2.9), Model:Cylinder(2), Model:Sphere(1)", "nil, nil, nil"},
        {"return rawequal(Model:Sphere(8, p):GetParent(), p)", "true"},
        {"local l, name = Model:Load(path) return tolua.type(l), l:CountSurfaces(), name == path", "Model, 1, true"},
        {"return Model:Load('Models/none.mdl')", "nil, Models/none.mdl"},
        {"b:Load(path)", ArgumentError("Load", 1, "Model", "Model")},
    });
    // UpdateAABB reads the box again from the surfaces.
    Interpreter::GetGlobal("b");
    auto* box = dynamic_cast<Model*>(Interpreter::ToObject(-1));
    Interpreter::Pop();
    ASSERT_NE(box, nullptr);
    // Moves a corner outside the old box. The stored box does not notice, so the snippet below
    // still reads 0.5 before it calls UpdateAABB and 3 afterwards.
    box->GetSurface(0)->SetVertexPosition(0, 3.0f, 3.0f, 3.0f);
    EXPECT_EQ(Lua("local before = v3(b:GetAABB(Entity.LocalAABB).max) b:UpdateAABB(Entity.LocalAABB) "
                  "return before, v3(b:GetAABB(Entity.LocalAABB).max)"),
              "0.5 0.5 0.5, 3 3 3");
}

TEST_F(EntityScriptTest, PivotsSpritesBonesAndBrushes)
{
    // Scripts have no factory for these two classes, as the last case shows with nil for
    // Bone.Create and Brush.Box, so the objects are made here and pushed.
    Bone* bone = Bone::Create();
    Brush* brush = Brush::Box(2.0f, 2.0f, 2.0f);
    ASSERT_NE(bone, nullptr);
    ASSERT_NE(brush, nullptr);
    PushGlobal(bone, "bone");
    PushGlobal(brush, "brush");
    // An object of these classes finds the entity functions through its parent class, so
    // bone:GetPosition() works while Bone.GetPosition is nil. The brush is 2 units wide and
    // centred, which gives the maximum 1 1 1. GetSize answers a copy, so z.x = 9 leaves the sprite
    // at 2.
    ExpectLua({
        {"p = Pivot:Create() c = Pivot:Create(p) return tolua.type(p), rawequal(c:GetParent(), p)", "Pivot, true"},
        {"Pivot:Create(5)", ArgumentError("Create", 2, "number", "Entity")},
        {"s = Sprite:Create(p) s:SetSize(2, 3) s:SetAngle(45) local z = s:GetSize() z.x = 9 "
         "return tolua.type(s), s:GetSize().x, s:GetSize().y, tolua.type(z), rawequal(s:GetParent(), p)",
         "Sprite, 2, 3, Vec2, true"},
        {"s:SetSize(2)", ArgumentError("SetSize", 3, "[no object]", "number")},
        // The empty classes reach every entity function.
        {"bone:SetPosition(1, 2, 3) return tolua.type(bone), v3(bone:GetPosition()), bone.BoneClass", "Bone, 1 2 3, 19"},
        {"brush:SetParent(p) return tolua.type(brush), rawequal(brush:GetParent(), p), v3(brush:GetAABB(1).max)",
         "Brush, true, 1 1 1"},
        {"brush:BuildShape() return tolua.type(brush:GetShape())", "Shape"},
        {"return Bone.Create, Brush.Box, Bone.GetPosition", "nil, nil, nil"},
    });
}
