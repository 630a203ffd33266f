// Emitters from scripts: defaults of the optional arguments, the two
// velocity and colour slots (other slots refused), copies of vector results,
// the emission volume's overloads and the particle count.

#include "scriptapi/ScriptApiTesting.h"

#include "geometry/Emitter.h"

using namespace Quorvane;
using namespace Quorvane::Testing;

TEST_F(EntityScriptTest, EmitterSettings)
{
    // Leaving out an optional argument sets the default again, as SetDuration() does with 3000,
    // instead of keeping the old value. SetLoopMode has no default: nil counts as false, but a
    // missing argument is an error. Counts are cut to whole numbers, so 2.9 gives 2 particles. The
    // control points are cleared first so that the count is exactly the two added. Halfway between
    // them the value is interpolated: alpha from 1 to 0 gives 0.5, and scale from 1 to 3 gives 1 +
    // 2 * 0.5 = 2.
    ExpectLua({
        {"e = Emitter:Create() return tolua.type(e), e:GetParticleCount(), e:GetParent()", "Emitter, 10, nil"},
        {"return Emitter:Create(2.9):GetParticleCount()", "2"},
        {"p = Pivot:Create() return rawequal(Emitter:Create(5, p):GetParent(), p)", "true"},
        {"e:SetDuration(10) local d = e:GetDuration() e:SetDuration() return d, e:GetDuration()", "10, 3000"},
        {"e:SetEmissionShape(1) e:SetViewMode(2) local s, v = e:GetEmissionShape(), e:GetViewMode() "
         "e:SetEmissionShape() e:SetViewMode() return s, v, e:GetEmissionShape(), e:GetViewMode()",
         "1, 2, 0, 0"},
        {"e:SetRotationSpeed(3) local s = e:GetRotationSpeed() e:SetRotationSpeed() return s, e:GetRotationSpeed()",
         "3, 0"},
        {"e:SetRotationByVelocityMode(true) return e:GetRotationByVelocityMode()", "true"},
        {"e:SetReleaseQuantity(3) e:SetInterval(50) e:SetMaxScale(2) "
         "return e:GetReleaseQuantity(), e:GetInterval(), e:GetMaxScale()",
         "3, 50, 2"},
        {"e:SetParticleCount(4) return e:GetParticleCount()", "4"},
        {"e:SetLoopMode(true) e:SetLoopMode(nil) return e:GetLoopMode()", "false"},
        {"e:SetLoopMode()", ArgumentError("SetLoopMode", 2, "[no object]", "boolean")},
        {"e:Pause() local p = e:GetPaused() e:Play() return p, e:GetPaused()", "true, false"},
        {"e:ClearAlphaControlPoints() e:AddAlphaControlPoint(0, 1) e:AddAlphaControlPoint(1, 0) "
         "return e:CountAlphaControlPoints(), e:GetAlphaAtTime(0.5)",
         "2, 0.5"},
        {"e:ClearScaleControlPoints() e:AddScaleControlPoint(0, 1) e:AddScaleControlPoint(1, 3) "
         "return e:CountScaleControlPoints(), e:GetScaleAtTime(0.5)",
         "2, 2"},
        {"e:SetAnimationRows(2) e:SetAnimationColumns(3) e:SetAnimationCycles(4) "
         "return e:GetAnimationRows(), e:GetAnimationColumns(), e:GetAnimationCycles()",
         "2, 3, 4"},
        {"e:Reset() e:Update() return Emitter.Reset(nil)", "error: invalid 'self' in function 'Reset'"},
    });
}

TEST_F(EntityScriptTest, EmitterVectorsAreCopiesAndSlotsAreChecked)
{
    // The cases build on each other: slot 1 gets (4, 5, 6) early on, and the later "4 5 6, 10"
    // shows that the refused slots and counts left velocity and particle count alone. A slot of 0
    // / 0 is not a number and is taken as slot 0, so it passes the range check. In
    // SetParticleColor self and the four components are arguments 1 to 5, which makes the missing
    // slot argument 6. SetEmissionVolume(Vec3, 4) fits neither form and gets the error of the
    // number form.
    ExpectLua({
        {"e = Emitter:Create()", ""},
        // Three numbers set velocity 0, which a call without a slot reads.
        {"e:SetVelocity(1, 2, 3) return v3(e:GetVelocity()), v3(e:GetVelocity(0))", "1 2 3, 1 2 3"},
        {"e:SetVelocity(4, 5, 6, 1) return v3(e:GetVelocity(1)), v3(e:GetVelocity())", "4 5 6, 1 2 3"},
        {"local v = e:GetVelocity() v.x = 9 return r(e:GetVelocity().x)", "1"},
        {"e:SetAcceleration(1, 2, 3) local v = e:GetAcceleration() v.y = 9 return v3(e:GetAcceleration())", "1 2 3"},
        {"e:SetFacingDirection(0, 0, 1) local v = e:GetFacingDirection() v.z = 9 return v3(e:GetFacingDirection())",
         "0 0 1"},
        {"e:SetEmissionVolume(Vec3(1, 2, 3)) return v3(e:GetEmissionVolume())", "1 2 3"},
        {"e:SetEmissionVolume(4, 5, 6) local v = e:GetEmissionVolume() v.x = 0 return v3(e:GetEmissionVolume())",
         "4 5 6"},
        {"e:SetEmissionVolume(nil)", ArgumentError("SetEmissionVolume", 2, "nil", "number")},
        {"e:SetEmissionVolume(Vec3(1, 2, 3), 4)", ArgumentError("SetEmissionVolume", 2, "Vec3", "number")},
        // Both colour slots; the slot has no default.
        {"e:SetParticleColor(1, 0, 0, 0.5, 1) local c = e:GetParticleColor(1) c.g = 1 "
         "local d = e:GetParticleColor(1) return d.r, d.g, d.a, tolua.type(d)",
         "1, 0, 0.5, Vec4"},
        {"e:SetParticleColor(1, 0, 0, 1)", ArgumentError("SetParticleColor", 6, "[no object]", "number")},
        {"e:GetParticleColor()", ArgumentError("GetParticleColor", 2, "[no object]", "number")},
        // Slots other than 0 and 1 and negative counts never reach the emitter.
        {"e:SetVelocity(1, 1, 1, 2)", "error: Velocity index out of range."},
        {"e:SetVelocity(1, 1, 1, -1)", "error: Velocity index out of range."},
        {"return e:GetVelocity(2)", "error: Velocity index out of range."},
        {"e:SetParticleColor(1, 1, 1, 1, 2)", "error: Color index out of range."},
        {"return e:GetParticleColor(-1)", "error: Color index out of range."},
        {"return e:GetParticleColor(0 / 0).r", "1"},
        {"e:SetParticleCount(-1)", "error: Particle count out of range."},
        {"Emitter:Create(-5)", "error: Particle count out of range."},
        {"return v3(e:GetVelocity(1)), e:GetParticleCount()", "4 5 6, 10"},
        {"return Emitter.GetVelocity(nil, 5)", "error: invalid 'self' in function 'GetVelocity'"},
        {"e:GetVelocity('a')", ArgumentError("GetVelocity", 2, "string", "number")},
        {"e:Create()", ArgumentError("Create", 1, "Emitter", "Emitter")},
    });
    // The refused calls changed nothing.
    auto* emitter = dynamic_cast<Emitter*>(world->GetEntity(0));
    // The emitter is entity 0 because it is the first one created in this world.
    ASSERT_NE(emitter, nullptr);
    // The script wrote colour slot 1 and was refused for slots 2 and -1, so slot 0 must still have
    // its initial value.
    EXPECT_EQ(emitter->GetParticleColor(0), Vec4(1.0f));
    // Emitter:Create(-5) has to fail before an emitter joins the world; a half-made one would
    // raise this count to 2.
    EXPECT_EQ(world->CountEntities(), 1);
}
