// Hostile scripts against the engine behind the bindings: each row is a way
// a plain script used to reach a wrong-typed asset, an unbounded size, an
// overflow or a leak, and what it answers now. Asset loads only ever answer
// their own kind; primitive and particle counts are refused beyond what a
// surface or an emitter holds (NaN and infinity arrive as clamped
// integers); stack indices never overflow; a map needs a current world.

#include "scriptapi/ScriptApiTesting.h"

#include "maps/SceneWriter.h"

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // The entity fixture, with "mappath" naming a map of two pivots.
    class HostileEngineTest : public EntityScriptTest
    {
    protected:
        void SetUp() override
        {
            EntityScriptTest::SetUp();
            SceneWriter writer;
            for (const char* name : {"first", "second"})
            {
                SceneWriter::Record pivot(SceneWriter::PivotKind);
                pivot.name = name;
                writer.Add(pivot);
            }
            Interpreter::PushString(Write("two.map", writer.Write()));
            Interpreter::SetGlobal("mappath");
        }
    };
}

TEST_F(HostileEngineTest, EngineWaysIn)
{
    const std::string outside = "stack index 1 to 2 or -2 to -1";
    ExpectLua({
        // A path cached as one kind of asset and loaded as another gives an
        // asset of the kind asked for; the cached one keeps working.
        {"local s = Shader:Load('Shaders/solid.shader') local m = Material:Load('Shaders/solid.shader')\n"
         "m:SetColor(1, 0, 0) local again = Shader:Load('Shaders/solid.shader')\n"
         "local result = {tolua.type(m), m:GetClassName(), s:GetClassName(), tostring(rawequal(again, s))}\n"
         "m:Release() s:Release() again:Release() return table.concat(result, ' ')",
         "Material Material Shader true"},
        {"local m = Material:Load('Shaders/grid.shader') local s = Shader:Load('Shaders/grid.shader')\n"
         "local result = {tolua.type(s), s:GetClassName(), m:GetClassName()}\n"
         "s:Release() m:Release() return table.concat(result, ' ')",
         "Shader Shader Material"},
        {"local t = Texture:Load('Materials/Demo/crate.mat', Asset.CreateNew)\n"
         "local m = Material:Load('Materials/Demo/crate.mat') m:SetColor(0, 1, 0)\n"
         "local result = {t:GetClassName(), t:GetWidth(), m:GetClassName()}\n"
         "m:Release() t:Release() return table.concat(result, ' ')",
         "Texture 0 Material"},
        {"local m = Material:Load('Materials/Demo/floor.mat')\n"
         "local t = Texture:Load('Materials/Demo/floor.mat', Asset.CreateNew)\n"
         "local s = Shader:Load('Materials/Demo/floor.mat', Asset.CreateNew)\n"
         "local result = {t:GetClassName(), t:GetWidth(), s:GetClassName(), m:GetClassName()}\n"
         "s:Release() t:Release() m:Release() return table.concat(result, ' ')",
         "Texture 0 Shader Material"},

        // Primitive counts whose surface would not fit are refused like
        // counts below the minimum, whatever number the script passes.
        {"return Model:Cylinder(2^31 - 1)", "nil"},
        {"return Model:Sphere(65536)", "nil"},
        {"return Model:Sphere(2^31 - 1)", "nil"},
        {"return Model:Cone('inf')", "nil"},
        {"return Model:Cone(0/0), Model:Cylinder(math.huge), Model:Sphere(-math.huge)", "nil, nil, nil"},
        {"return Model:Cone(349525), Model:Cylinder(262145), Model:Sphere(363)", "nil, nil, nil"},
        // Particle counts beyond the cap, as beyond zero.
        {"Emitter:Create():SetParticleCount(2^31 - 1)", "error: Particle count out of range."},
        {"Emitter:Create(100001)", "error: Particle count out of range."},
        {"Emitter:Create(math.huge)", "error: Particle count out of range."},
        {"local e = Emitter:Create(3) pcall(e.SetParticleCount, e, 1e308) return e:GetParticleCount()", "3"},
        // The lowest int as a stack index is outside the frame, not negated.
        {"return Interpreter:IsBool(-2^31), Interpreter:ToObject(-2^31), Interpreter:IsString(-2^31),\n"
         "Interpreter:IsTable(-2^31), Interpreter:IsFunction(-2^31), Interpreter:IsObject(-2^31),\n"
         "Interpreter:ToBool(-2^31)",
         "false, nil, false, false, false, false, false"},
        {"return Interpreter:ToString(-2^31)", ArgumentError("ToString", 2, "number", outside)},
        {"return Interpreter:ToString(3)", ArgumentError("ToString", 2, "number", outside)},
        {"return Interpreter:PushValue(-2^31)", ArgumentError("PushValue", 2, "number", outside)},

        // An entity given a parent leaves the octree before the light below
        // it moves, so the light's walk reaches it once (through its new
        // parent): deleting the entity unlinks the light cleanly.
        {"local box = Model:Box() local spot = SpotLight:Create(box) local sphere = Model:Sphere(3)\n"
         "box.parent = sphere box:Release() local alive = pcall(spot.GetParent, spot) sphere:Release() return alive",
         "false"},

        // A map needs a current world: without one nothing is made and no
        // hook is called.
        {"local w = World:GetCurrent() World:SetCurrent(nil)\n"
         "calls = 0 function seen() calls = calls + 1 end\n"
         "local ok = Map:Load(mappath, 'seen') local current, before = World:GetCurrent(), calls\n"
         "World:SetCurrent(w) local reloaded = Map:Load(mappath, 'seen')\n"
         "return ok, current, before, reloaded, calls",
         "false, nil, 0, true, 2"},
    });
}
