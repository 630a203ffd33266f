// Entity from scripts: the variables that alias the live entity, transforms
// in local and global space, the hierarchy, keys, colours, component
// functions, the overload chains and their errors, objects refused as nil,
// physics setters reaching the simulation and picking into a PickInfo.

#include "scriptapi/ScriptApiTesting.h"

#include "physics/PhysicsTesting.h"
#include "scene/Component.h"
#include "scene/Pivot.h"
#include "scene/World.h"

#include <cmath>
#include <unistd.h>

using namespace Quorvane;
using namespace Quorvane::Testing;

TEST_F(EntityScriptTest, VariablesAliasTheLiveEntity)
{
    World* other = World::Create();
    // The current world is set explicitly after the second one is made, because Pivot:Create()
    // takes no world argument. The counts further down rely on the script's pivots landing in this
    // world.
    World::SetCurrent(world);
    PushGlobal(world, "world");
    PushGlobal(other, "otherworld");
    // The starting x of 1 is what the first row still finds in the global position and the matrix
    // after it has written 5 to the stored field.
    ASSERT_EQ(Lua("e = Pivot:Create() e:SetPosition(1, 2, 3)"), "");
    // Assigning a whole Vec3 copies its numbers into the entity: v.x = 0 afterwards leaves 7 8 9
    // in place. Reading e.position gives the same Lua value both times, while two GetPosition()
    // calls give two separate values.
    ExpectLua({
        // Writing a component writes the stored field; the matrix waits for
        // the next transform call.
        {"e.position.x = 5 return r(e:GetPosition().x), r(e:GetPosition(true).x), r(e.mat.t.x)", "5, 1, 1"},
        {"e:SetScale(1) return r(e:GetPosition(true).x), r(e.mat.t.x)", "5, 5"},
        {"v = Vec3(7, 8, 9) e.position = v v.x = 0 return v3(e.position), v3(e:GetPosition())", "7 8 9, 7 8 9"},
        {"e.scale = Vec3(2, 2, 2) e:SetPosition(0, 0, 0) return v3(e:GetScale(true))", "2 2 2"},
        {"e.rotation = Vec3(0, 45, 0) return r(e:GetRotation().y)", "45"},
        {"e.mat = Pivot:Create().mat return r(e.mat.t.x), r(e.mat.i.x)", "0, 1"},
        // One alias per field; every value result is a new value.
        {"return rawequal(e.position, e.position), rawequal(e:GetPosition(), e:GetPosition())", "true, false"},
        {"return tolua.type(e.position), tolua.type(e.mat), tolua.type(e.world), e.parent", "Vec3, Mat4, World, nil"},
        {"e.position = nil", "error: invalid type in variable assignment.\n     value is 'nil'; 'value' expected.\n"},
        {"e.mat = Vec3(1, 1, 1)", "error: invalid type in variable assignment.\n     value is 'Vec3'; 'Mat4' expected.\n"},
        // The world is the one the entity is in, and only that one.
        {"e.world = world return rawequal(e.world, world)", "true"},
        {"e.world = otherworld",
         "error: invalid type in variable assignment.\n     value is 'World'; 'the entity's own World' expected.\n"},
        {"e.world = nil",
         "error: invalid type in variable assignment.\n     value is 'nil'; 'the entity's own World' expected.\n"},
        {"e.world = e", "error: invalid type in variable assignment.\n     value is 'Pivot'; 'World' expected.\n"},
        {"return Entity.GetPosition(nil)", "error: invalid 'self' in function 'GetPosition'"},
    });
    // The two are e and the pivot made only to lend its matrix. The script kept no variable for
    // that pivot, yet it still counts, so dropping the Lua value does not remove the entity from
    // its world.
    EXPECT_EQ(world->CountEntities(), 2);
    // Assigning otherworld to e.world was refused, so nothing moved into the second world.
    EXPECT_EQ(other->CountEntities(), 0);

    // A parent assigned to the variable is a parent in every list.
    ExpectLua({
        {"p = Pivot:Create() p:SetPosition(10, 0, 0) c = Pivot:Create() c:SetPosition(1, 0, 0)", ""},
        {"c.parent = p return p:CountChildren(), rawequal(c:GetParent(), p), rawequal(c.parent, p)", "1, true, true"},
        // Parented keeping the world placement.
        {"return v3(c:GetPosition()), v3(c:GetPosition(true))", "-9 0 0, 1 0 0"},
        {"p:Move(1, 0, 0) return v3(c:GetPosition(true))", "2 0 0"},
        {"c.parent = nil return p:CountChildren(), c:GetParent(), v3(c:GetPosition())", "0, nil, 2 0 0"},
        {"c.parent = 5", "error: invalid type in variable assignment.\n     value is 'number'; 'Entity' expected.\n"},
    });

    // A dead entity's aliases and variables are cleared, not dangling.
    ExpectLua({
        {"d = Pivot:Create() dp = d.position d:Release() return d.position",
         "error: invalid 'self' in accessing variable 'position'"},
        {"d.parent = nil", "error: invalid 'self' in accessing variable 'parent'"},
        {"return dp.x", "error: invalid 'self' in accessing variable 'x'"},
        // A row of the entity's matrix, kept after the matrix's value went.
        {"d = Pivot:Create() dt = d.mat.t collectgarbage() collectgarbage() d:Release() return dt.x",
         "error: invalid 'self' in accessing variable 'x'"},
    });
    // The reference from World::Create() is given back here, after the last row, because the Lua
    // global otherworld names this world without the test handing over ownership.
    other->Release();
}

// Parent p stands at x = 10 with scale 2, so for its child c the global x is 10 + 2 * local x.
// Local 1 gives 12, and global 1 gives (1 - 10) / 2 = -4.5. A Translate of 1 without the global
// flag therefore moves c by 2 in the world, from 3 to 5, while the same call with the flag moves
// it by 1, to 6.
TEST_F(EntityScriptTest, TransformsInLocalAndGlobalSpace)
{
    // GetPosition answers in local space unless told otherwise, but GetMatrix answers in global
    // space: with c at global x = 3 it gives 3, and GetMatrix(false) gives (3 - 10) / 2 = -3.5.
    // Headings of 180 are compared through math.abs because 180 and -180 are the same direction.
    // In the LockMatrix row the new position is stored at once, but the matrix shows 0 until
    // UnlockMatrix brings it to 5.
    ExpectLua({
        {"p = Pivot:Create() p:SetPosition(10, 0, 0) p:SetScale(2) c = Pivot:Create() c:SetParent(p, false)", ""},
        {"return v3(c:GetPosition()), v3(c:GetPosition(true)), v3(c:GetScale()), v3(c:GetScale(true))",
         "0 0 0, 10 0 0, 1 1 1, 2 2 2"},
        // Local by default; the chain picks the form by its arguments.
        {"c:SetPosition(1, 0, 0) return v3(c:GetPosition()), v3(c:GetPosition(true))", "1 0 0, 12 0 0"},
        {"c:SetPosition(1, 0, 0, true) return v3(c:GetPosition()), v3(c:GetPosition(true))", "-4.5 0 0, 1 0 0"},
        {"c:SetPosition(Vec3(2, 0, 0)) return v3(c:GetPosition(true))", "14 0 0"},
        {"c:SetPosition(dVec3(3, 0, 0), true) return v3(c:GetPosition(true))", "3 0 0"},
        {"c:SetPosition('a')", ArgumentError("SetPosition", 2, "string", "const dVec3")},
        {"c:SetPosition(nil)", ArgumentError("SetPosition", 2, "nil", "value")},
        {"return r(c:GetMatrix().t.x), r(c:GetMatrix(false).t.x)", "3, -3.5"},
        {"c:Translate(1, 0, 0) return v3(c:GetPosition(true))", "5 0 0"},
        {"c:Translate(1, 0, 0, true) return v3(c:GetPosition(true))", "6 0 0"},
        // Move goes through the entity's own scale unless global.
        {"s = Pivot:Create() s:SetScale(2) s:Move(0, 0, 1) return v3(s:GetPosition())", "0 0 2"},
        {"s:Move(Vec3(0, 0, 1), true) return v3(s:GetPosition())", "0 0 3"},
        {"s:SetScale(Vec3(1, 2, 3)) return v3(s:GetScale())", "1 2 3"},
        {"s:SetScale(4, 5, 6) return v3(s:GetScale())", "4 5 6"},
        // Turned, Move follows the entity's axes and Translate the parent's.
        {"t = Pivot:Create() t:Turn(0, 90, 0) t:Move(0, 0, 2) return r(math.abs(t:GetPosition().x)), r(t:GetPosition().z)",
         "2, 0"},
        {"t:Translate(0, 0, 2) return r(t:GetPosition().z)", "2"},
        {"t:Turn(Vec3(0, 90, 0)) return r(math.abs(t:GetRotation().y))", "180"},
        {"t:SetRotation(0, 30, 0) return r(t:GetRotation().y)", "30"},
        {"t:SetRotation(Vec3(10, 0, 0)) return r(t:GetRotation().x)", "10"},
        {"q = Pivot:Create() q:SetRotation(0, 60, 0) t:SetRotation(q:GetQuaternion()) return r(t:GetRotation().y)",
         "60"},
        {"t:SetQuaternion(q:GetQuaternion(true), true) return r(t:GetRotation(true).y)", "60"},
        {"return rawequal(t:GetQuaternion(), t:GetQuaternion()), tolua.type(t:GetQuaternion())", "false, Quat"},
        {"a = Pivot:Create() a:SetPosition(0, 0, 5) t:SetPosition(0, 0, 0) t:Point(a) return r(t:GetRotation(true).y)",
         "0"},
        {"t:AlignToVector(1, 0, 0) return r(t:GetRotation(true).y)", "90"},
        {"t:AlignToVector(Vec3(0, 0, -1)) return r(math.abs(t:GetRotation(true).y))", "180"},
        {"t:SetMatrix(a:GetMatrix()) return v3(t:GetPosition())", "0 0 5"},
        {"o = Pivot:Create() b = Pivot:Create() b:SetPosition(3, 4, 0) return o:GetDistanceToEntity(b)", "5"},
        // An explicit nil is false, not the default: the local values stay.
        {"g = Pivot:Create() g:SetPosition(1, 0, 0) g:SetParent(p, nil) return v3(g:GetPosition()), v3(g:GetPosition(true))",
         "1 0 0, 12 0 0"},
        {"g:SetParent(nil) return v3(g:GetPosition())", "12 0 0"},
        {"m = Pivot:Create() m:LockMatrix() m:SetPosition(5, 0, 0) local before = r(m.mat.t.x) m:UnlockMatrix() return before, r(m.mat.t.x)",
         "0, 5"},
    });
}

// Children are listed newest first, so GetChild(0) is c2 although c1 was created before it. Rows
// that change p leave their mark on later ones: p must be shown again, and i must be an instance
// without children, before CopyKids can be seen to add exactly two.
TEST_F(EntityScriptTest, HierarchyCountsAndCopies)
{
    // Copy() hands the script a value typed Entity even though its class name is Pivot, unlike
    // GetChild, which gives the Pivot type. The copy takes both children along and starts with one
    // reference, which is why the Release in the last row returns 0. FindChild returns the
    // searched name as a second result, also when the child is nil.
    ExpectLua({
        {"p = Pivot:Create() c1 = Pivot:Create(p) c2 = Pivot:Create(p) c2:SetKeyValue('name', 'wheel')", ""},
        {"return p:CountChildren(), rawequal(c1:GetParent(), p), rawequal(p:GetChild(0), c2), rawequal(p:GetChild(1), c1)",
         "2, true, true, true"},
        {"return tolua.type(p:GetChild(0)), p:GetParent()", "Pivot, nil"},
        {"local found, name = p:FindChild('wheel') return rawequal(found, c2), name", "true, wheel"},
        {"return p:FindChild('door')", "nil, door"},
        {"p:Hide() return c1:Hidden(), p:Hidden()", "true, true"},
        {"p:Show() return c1:Hidden()", "false"},
        {"k = p:Copy() return tolua.type(k), k:GetClassName(), k:CountChildren(), k:GetRefCount()", "Entity, Pivot, 2, 1"},
        {"i = p:Instance(false) return i:CountChildren()", "0"},
        {"p:CopyKids(i, 1) return i:CountChildren(), i:FindChild('wheel') ~= nil", "2, true"},
        {"p:SetNavigationMode(true) p:CopyTo(i, 1) return i:GetNavigationMode()", "true"},
        {"p:SetViewRange(Entity.FarViewRange) return p:GetViewRange()", "2"},
        {"p:SetPickRadius(2) p:SetPickMode(Entity.SpherePick) return p:GetPickRadius(), p:GetPickMode()", "2, 1"},
        {"p:SetOcclusionCullingMode(true) return p:GetOcclusionCullingMode()", "true"},
        // Not drawn in the latest render: there was none.
        {"return p:GetCulled()", "true"},
        {"p:SetShadowMode(1) return p:GetShadowMode()", "1"},
        {"p:SetCollisionType(3) return p:GetCollisionType()", "3"},
        {"return type(p:Debug()), tolua.type(p:GetAABB()), tolua.type(p:GetAABB(Entity.LocalAABB))", "string, AABB, AABB"},
        {"return p:GetMaterial(), p:GetShape(), p:GetComponent('none')", "nil, nil, nil, none"},
        {"return k:Release(), i:Release()", "0, 0"},
    });
}

// These functions hand their string arguments back as extra results after their own.
// GetKeyValue('name', 'none') on a missing key thus yields the default, the key and the default
// again. In a return list Lua keeps only the first result of a call that is not last, so the
// extras show up just for the final call in a row.
TEST_F(EntityScriptTest, KeysAndTheirExtraResults)
{
    // Setting a key to the empty string removes it, which brings CountKeys back to 0. An index
    // outside the list gives an empty name rather than an error, and the square brackets make that
    // empty text visible in the expected output. A missing key without a default gives an empty
    // string too, hence the leading comma in the first row.
    ExpectLua({
        {"e = Pivot:Create() return e:GetKeyValue('name')", ", name"},
        {"return e:GetKeyValue('name', 'none')", "none, name, none"},
        {"return e:SetKeyValue('name', 'crate')", "name, crate"},
        {"return e:GetKeyValue('name'), e:CountKeys(), e:GetKeyName(0)", "crate, 1, name"},
        {"return '[' .. e:GetKeyName(5) .. ']', '[' .. e:GetKeyName(-1) .. ']'", "[], []"},
        {"e:SetKeyValue('name', '') return e:CountKeys()", "0"},
        {"e:SetKeyValue('a', 1) e:SetKeyValue('b', '2') local n = e:CountKeys() e:ClearKeys() return n, e:CountKeys()",
         "2, 0"},
        {"return e:SetString('a', 'b')", "a, b"},
        {"return e:SetObject('o', nil), e:SetFloat('f', 2)", "o, f"},
        {"return e:LoadAnimation('Models/none.mdl')", "-1, Models/none.mdl"},
        {"return e:CountAnimations(), e:SetAnimationFrame(2.5)", "0, 2.5"},
        {"e:SetKeyValue()", ArgumentError("SetKeyValue", 2, "[no object]", "string")},
    });
}

// The script sets the colours and C++ reads them back, so the check does not lean on a script
// getter for colours. Three slots are used, so a value sent to the wrong slot shows up as a
// mismatch.
TEST_F(EntityScriptTest, ColoursAndIntensities)
{
    Pivot* entity = Pivot::Create();
    // The child exists to tell a recursive call from a plain one: only the call with true as its
    // last argument may change it.
    Pivot* child = Pivot::Create(entity);
    PushGlobal(entity, "e");
    // The diffuse alpha is set to 0.5 first, so the later three-number call has something other
    // than the default 1 to preserve. The camera's clear colour supplies a Vec4 for the overload
    // that takes a colour value, a slot and the recursion flag.
    ASSERT_EQ(Lua("cam = Camera:Create() cam:SetClearColor(0.25, 0.5, 0.75, 0.5) e:SetColor(1, 1, 1, 0.5)"), "");
    // Numbers may be followed by a slot, as with Color.Specular after the alpha. Intensity is kept
    // apart from colour: after SetIntensity(2) the diffuse colour checked below still has its
    // unscaled components.
    ExpectLua({
        {"e:SetColor(0.5, 0.25, 0)", ""},
        {"e:SetColor(0, 0.5, 1, 0.25, Color.Specular)", ""},
        {"e:SetColor(cam:GetClearColor(), 2, true)", ""},
        {"e:SetIntensity(2) e:SetIntensity(3, Color.Specular) return e:GetIntensity(), e:GetIntensity(1)", "2, 3"},
        {"e:SetColor('red')", ArgumentError("SetColor", 2, "string", "number")},
    });
    // Three components keep the alpha; slot and recursion are passed on.
    EXPECT_EQ(entity->GetColor(Color::Diffuse), Vec4(0.5f, 0.25f, 0.0f, 0.5f));
    // Here the alpha was passed explicitly as 0.25, so it replaces the slot's own instead of being
    // kept.
    EXPECT_EQ(entity->GetColor(Color::Specular), Vec4(0.0f, 0.5f, 1.0f, 0.25f));
    EXPECT_EQ(entity->GetColor(2), Vec4(0.25f, 0.5f, 0.75f, 0.5f));
    // The recursive call reached the child with the same four components.
    EXPECT_EQ(child->GetColor(2), Vec4(0.25f, 0.5f, 0.75f, 0.5f));
    // Still white with full alpha, because neither diffuse call on the parent asked for recursion.
    EXPECT_EQ(child->GetColor(Color::Diffuse), Vec4(1.0f));
}

// CallFunction picks its form by the type of its first argument: a string calls a function of that
// name in the component and returns the name as a second result, while a number gives a bare
// false. What ran is seen through the Lua global log, which the component's functions append to
// and which several rows clear first.
TEST_F(EntityScriptTest, ComponentFunctionsAreCalledFromScripts)
{
    // Each function starts from (log or '') because the global is nil until the first call writes
    // it. Start also turns the entity, which proves that self.entity is the entity the component
    // was added to.
    const std::string path = Write("Scripts/probe.lua", R"(
        function Script:Start() log = (log or '') .. 'Start;' self.entity:Turn(0, 90, 0) end
        function Script:Hit(a, b) log = (log or '') .. 'Hit ' .. a .. ' ' .. b .. ';' end
        function Script:Touch(other) log = (log or '') .. 'Touch ' .. tolua.type(other) .. ';' end
    )");
    Pivot* entity = Pivot::Create();
    // Adding the component does not run Start by itself: after the explicit call, log holds a
    // single Start; and the rotation is 90, not 180. The component is found by the script's file
    // name without its extension, and letter case does not matter, as the lookup of PROBE shows.
    ASSERT_NE(entity->AddComponent(path), nullptr);
    PushGlobal(entity, "e");
    // Fractions are cut toward zero on the way to the integer form, so 4.9 and -2.5 arrive as 4
    // and -2.
    ExpectLua({
        // The name-and-object form with no object, two results.
        {"return e:CallFunction('Start')", "true, Start"},
        {"return log, r(e:GetRotation().y)", "Start;, 90"},
        // The name-and-integers form, the second integer 0 by default.
        {"log = '' return e:CallFunction('Hit', 4)", "true, Hit"},
        {"log = '' e:CallFunction('Hit', 4.9, -2.5) return log", "Hit 4 -2;"},
        {"log = '' e:CallFunction('Touch', e) return log", "Touch Pivot;"},
        {"return e:CallFunction('Missing')", "false, Missing"},
        // The integer form answers false.
        {"return e:CallFunction(3)", "false"},
        {"return e:CallFunction(3, e)", "false"},
        {"e:CallFunction()", ArgumentError("CallFunction", 2, "[no object]", "string")},
        {"local c, name = e:GetComponent('PROBE') return tolua.type(c), name", "Component, PROBE"},
        {"return e:GetComponent('other')", "nil, other"},
    });
}

// The binding checks these arguments before the engine sees them, so a script gets an error text
// it can read. Argument numbers count self as 1, which makes the first value in the brackets
// argument 2.
TEST_F(EntityScriptTest, ObjectsTheEngineNeedsAreRefusedAsNil)
{
    // Release() gives up the entity while the Lua variable dead still holds its value. That is a
    // different case from nil, and it gets its own message naming the type that was released.
    ASSERT_EQ(Lua("e = Pivot:Create() dead = Pivot:Create() dead:Release()"), "");
    // In the last row Follow is short of one number: self, nil and 1 fill places 1 to 3, so the
    // complaint is about argument 4.
    ExpectLua({
        {"return e:GetDistanceToEntity(nil)", ArgumentError("GetDistanceToEntity", 2, "nil", "Entity")},
        {"e:CopyAnimations(nil)", ArgumentError("CopyAnimations", 2, "nil", "Entity")},
        {"e:CopyTo(nil, 1)", ArgumentError("CopyTo", 2, "nil", "Entity")},
        {"e:CopyKids(nil, 1)", ArgumentError("CopyKids", 2, "nil", "Entity")},
        {"e:Point(nil)", ArgumentError("Point", 2, "nil", "Entity")},
        {"e:EmitSound(nil)", ArgumentError("EmitSound", 2, "nil", "Sound")},
        // A value whose entity has died is refused too, as released.
        {"return e:GetDistanceToEntity(dead)",
         "error: error in function 'GetDistanceToEntity'.\n     argument #2 is a released 'Pivot'.\n"},
        // Where the engine takes null, nil still passes.
        {"e:SetParent(nil) e:SetMaterial(nil) e:OnCollision(nil, Vec3(), Vec3(), 1) return e:Follow(nil, 1, 1)", "false"},
        {"e:Follow(nil, 1)", ArgumentError("Follow", 4, "[no object]", "number")},
    });
}

// Constants are looked up from the derived class toward the base: a Pivot sees both PivotClass and
// GlobalAABB, but Entity does not see PivotClass. The rawget result is nil because the constant is
// not stored as a plain field in the class table, so reading it depends on the metatable.
TEST_F(EntityScriptTest, ConstantsAndTheStaticFunction)
{
    // The average turn is the angle divided by the time: 90 degrees about y over 2 gives 45, and
    // the time comes back as an extra result. As a static function it expects the class table in
    // first place, so calling it through an instance fails on argument 1.
    ExpectLua({
        {"return Entity.NearViewRange, Entity.MediumViewRange, Entity.FarViewRange, Entity.MaxViewRange", "0, 1, 2, 3"},
        {"return Entity.LocalAABB, Entity.GlobalAABB, Entity.RecursiveAABB", "1, 2, 4"},
        {"return Entity.RigidBodyPhysics, Entity.CharacterPhysics, Entity.SpherePick, Entity.PolygonPick", "1, 2, 1, 2"},
        {"e = Pivot:Create() return e.PivotClass, e.GlobalAABB, Entity.PivotClass, rawget(Entity, 'GlobalAABB')",
         "1, 2, nil, nil"},
        {"return Entity()", "error: Attempt to call a non-callable object."},
        {"t = Pivot:Create() local w, dt = Entity:CalcAverageOmega(Quat(), Quat(90, Vec3(0, 1, 0)), 2) "
         "return r(w.x), r(w.y), r(w.z), dt",
         "0, 45, 0, 2"},
        {"e:CalcAverageOmega(e:GetQuaternion(), t:GetQuaternion(), 1)",
         ArgumentError("CalcAverageOmega", 1, "Pivot", "Entity")},
    });
}

// Engine errors inside a script call end the process, as everywhere.
TEST_F(EntityScriptTest, EngineErrorsInsideAScriptCallEndTheProcess)
{
    // The entity is made before the loop, so the dying snippets all find the same global e.
    ASSERT_TRUE(Interpreter::ExecuteString("e = Pivot:Create()"));
    // The second and fourth cases share one message: assigning e.parent meets the same engine
    // check as calling SetParent.
    const struct
    {
        const char* code;
        // Google Test matches this as a regular expression against what the dying process wrote to
        // stderr.
        const char* message;
    } cases[] = {
        {"e:GetChild(-1)", "Child index out of range."},
        {"e:SetParent(e)", "Cannot parent an entity to itself."},
        {"e:SetPhysicsMode(7)", "Invalid physics mode."},
        {"e.parent = e", "Cannot parent an entity to itself."},
    };
    // EXPECT_EXIT runs its statement in a child process, so a fatal error ends only that child and
    // the loop goes on. Streaming the code names the failing case, as the cases share one
    // assertion.
    for (const auto& c : cases)
        EXPECT_EXIT(ExecuteDying(c.code), ::testing::ExitedWithCode(1), c.message)
            << c.code;
}

namespace
{
    // Bullet bodies in a world stepped by hand, reached from scripts.
    class EntityPhysicsScriptTest : public SimulationTest
    {
    protected:
        // The prelude has to run after Interpreter::Reset(), since globals defined earlier would
        // not outlast the reset. An empty string from Lua() means the chunk ran without an error
        // and returned nothing.
        void SetUp() override
        {
            SimulationTest::SetUp();
            ASSERT_EQ(chdir(QUORVANE_ASSETS_DIR), 0);
            Interpreter::Reset();
            ASSERT_EQ(Lua(EntityPrelude), "");
        }

        CapturePrint output;
    };
}

TEST_F(EntityPhysicsScriptTest, PhysicsSettersReachTheSimulation)
{
    // A free box turned a quarter about y, without gravity.
    Pivot* box = ShapedBox(0, 5, 0, 1, 1, 1, 1);
    // The quarter turn makes local and global axes differ, so a force or velocity taken in the
    // wrong space gives a different number.
    box->SetRotation(0, 90, 0);
    PushGlobal(box, "b");
    ExpectLua({
        {"b:SetGravityMode(false) b:SetSweptCollisionMode(true) return b:GetMass(), b:GetPhysicsMode()", "1, 1"},
        // Forces are global by default: 60 units for one step of 1/60 s.
        {"b:AddForce(0, 0, 60)", ""},
    });
    // A force of 60 on a mass of 1 for 1/60 s changes the speed by 60 / 60 = 1, which gives the
    // round values checked next.
    Step(1, true);
    // The modes reached the body with the step; without gravity it does not fall.
    EXPECT_EQ(Lua("return b:GetGravityMode(), b:GetSweptCollisionMode()"), "false, true");
    // The global velocity is (0, 0, 1). Seen from the turned box the same motion runs along its
    // own -x, hence -1 for the local x.
    EXPECT_EQ(Lua("local v = b:GetVelocity() return r(v.x), r(v.y), r(v.z), r(b:GetVelocity(false).x)"),
              "0, 0, 1, -1");
    // In the entity's own space, +z is the world's +x.
    ASSERT_EQ(Lua("b:AddForce(Vec3(0, 0, 60), false)"), "");
    // This push adds 1 along the world's x. The z speed stays 1 instead of growing to 2, which
    // shows that the first force acted for its own step only.
    Step(1, true);
    EXPECT_EQ(Lua("local v = b:GetVelocity() return r(v.x), r(v.z)"), "1, 1");
    // Both forms of GetPointVelocity are used, one with a vector and one with three numbers. The
    // box is not spinning yet, so any point on it moves at the body's own velocity and the exact
    // point does not matter.
    EXPECT_EQ(Lua("return v3(b:GetPointVelocity(b:GetPosition(true))), v3(b:GetPointVelocity(0, 5, 0))"),
              "1 0 1, 1 0 1");
    ASSERT_EQ(Lua("b:AddTorque(0, 60, 0)"), "");
    Step(1, true);
    // Only a lower bound on the size of the spin is tested, since the exact value also depends on
    // the box's inertia.
    EXPECT_GT(std::fabs(std::stod(Lua("return b:GetOmega().y"))), 1.0);
    // Three steps have passed and the height is still 5, so gravity has stayed off and no push
    // leaked into y.
    EXPECT_NEAR(box->GetPosition(true).y, 5.0f, 1e-4f);
    // A mass the physics cannot take is refused: the body keeps its own.
    EXPECT_EQ(Lua("b:SetMass(3) b:SetMass(1e30) b:SetMass(1/0) b:SetMass(0/0) b:SetMass(-1) return b:GetMass()"), "3");
    // Mass 0 makes the body static.
    ASSERT_EQ(Lua("b:SetMass(0) return b:GetMass()"), "0");
    // One step lets the new mass reach the simulation before the reference position is taken.
    Step(1, true);
    const Vec3 stopped = box->GetPosition(true);
    // The box was moving at 1 along x and z before. If it were still dynamic at that speed, ten
    // steps of 1/60 s would carry it about 0.17 on both axes, so the exact comparison would fail.
    Step(10, true);
    EXPECT_EQ(box->GetPosition(true), stopped);
}

TEST_F(EntityPhysicsScriptTest, PhysicsSetPositionCarriesTheBodyThere)
{
    Pivot* box = ShapedBox(0, 0, 0, 1, 1, 1, 1);
    PushGlobal(box, "b");
    // With gravity off, the box has no fall to mix with the motion that PhysicsSetPosition causes.
    ASSERT_EQ(Lua("b:SetGravityMode(false)"), "");
    for (int n = 0; n < 30; ++n)
    {
        // The request is repeated before every step, 30 times in all, which is half a second of
        // simulated time.
        ASSERT_EQ(Lua("b:PhysicsSetPosition(2, 0, 0, 1)"), "");
        Step(1, true);
    }
    // The box starts at x = 0, so ending within 0.1 of 2 means the simulation really carried it.
    EXPECT_NEAR(box->GetPosition(true).x, 2.0f, 0.1f);
}

// The pick target is a sphere of radius 0.5 at the origin, so a ray along +x from -5 first meets
// it at x = -0.5. The result is written into the PickInfo the script passed in, whose entity is
// the very value the script holds.
TEST_F(EntityScriptTest, PickingFillsTheScriptsPickInfo)
{
    // A ray at y = 2 passes clear of the sphere. At y = 0.9 a thin ray would miss as well, but a
    // swept radius of 0.5 extends the reach to 0.5 + 0.5 = 1.0 and makes it a hit. The info object
    // is argument 4, after self and the two points, and neither nil nor another type is accepted
    // there.
    ExpectLua({
        {"e = Pivot:Create() e:SetPickMode(Entity.SpherePick) e:SetPickRadius(0.5) info = PickInfo()", ""},
        {"return e:Pick(Vec3(-5, 0, 0), Vec3(5, 0, 0), info), v3(info.position), rawequal(info.entity, e)",
         "true, -0.5 0 0, true"},
        {"return e:Pick(Vec3(-5, 2, 0), Vec3(5, 2, 0), PickInfo())", "false"},
        // The swept radius reaches it.
        {"miss = PickInfo() return e:Pick(Vec3(-5, 0.9, 0), Vec3(5, 0.9, 0), miss, 0.5), rawequal(miss.entity, e)",
         "true, true"},
        {"e:Pick(Vec3(-5, 0, 0), Vec3(5, 0, 0), nil)", ArgumentError("Pick", 4, "nil", "value")},
        {"e:Pick(Vec3(-5, 0, 0), Vec3(5, 0, 0), Vec3())", ArgumentError("Pick", 4, "Vec3", "PickInfo")},
    });
}
