// The Material script class over the headless graphics driver: named
// values, colours and their overload chain, shader and texture slots with
// their index checks, the modes, and loading.

#include "scriptapi/LuaTesting.h"

#include "graphics/Material.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"

#include <unistd.h>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Runs short Lua chunks against the Material script class and compares the text of what they
    // return or the error they raise, with a headless driver standing in for real graphics. Setup
    // leaves one material in the Lua global m, and the rows of a table run in order on that same
    // state, so a later row may rely on values an earlier one set. Teardown releases the material
    // before the driver is deleted.
    class MaterialBindingTest : public LuaTest
    {
    protected:
        // The driver is in place before the first Material:Create(). Because m and v4 are Lua
        // globals, chunks run later by a test can still reach them.
        void SetUp() override
        {
            LuaTest::SetUp();
            graphics = new HeadlessGraphicsDriver;
            ASSERT_EQ(Lua("m = Material:Create()\n"
                          "function v4(v) return string.format('%g %g %g %g', v.x, v.y, v.z, v.w) end\n"
                          "return tolua.type(m)"),
                      "Material");
        }

        // Undoes the setup in reverse: the script's reference to m goes while Lua can still run
        // and the driver still exists, then the driver, then the base fixture.
        void TearDown() override
        {
            Lua("m:Release()");
            delete graphics;
            LuaTest::TearDown();
        }

        // Owned by the fixture: allocated in SetUp and deleted in TearDown.
        HeadlessGraphicsDriver* graphics = nullptr;
    };
}

// Setters return the name, getters the value followed by the name, and a float that was never set
// reads as 0. Argument numbers in the errors count m itself as 1, so the name is 2 and the first
// value is 3.
TEST_F(MaterialBindingTest, NamedValuesReturnTheirNames)
{
    // Lua cuts a call to one result unless it stands last in a list, which is why SetVec2 adds
    // only 'offset' here and the extra parentheses around GetMat3 drop its name.
    ExpectLua({
        {"return m:SetFloat('shininess', 0.5)", "shininess"},
        {"return m:GetFloat('shininess')", "0.5, shininess"},
        {"return m:GetFloat('nothing')", "0, nothing"},
        {"return m:SetVec2('offset', Vec2(1, 2)), m:GetVec2('offset').y", "offset, 2"},
        {"return m:SetVec2('offset', 3, 4), m:GetVec2('offset').x", "offset, 3"},
        {"return m:SetVec3('tint', Vec3(1, 2, 3)), m:GetVec3('tint').z", "tint, 3"},
        {"return m:SetVec3('tint', 4, 5, 6), m:GetVec3('tint').x", "tint, 4"},
        {"return m:SetVec4('glow', m:GetColor()), v4(m:GetVec4('glow'))", "glow, 1 1 1 1"},
        {"return m:SetVec4('glow', 1, 2, 3, 4), v4(m:GetVec4('glow'))", "glow, 1 2 3 4"},
        {"local v, name = m:GetVec3('tint') return tolua.type(v), name", "Vec3, tint"},
        {"local a, name = m:GetMat4('none') return tolua.type(a), name, tolua.type((m:GetMat3('none')))",
         "Mat4, none, Mat3"},
        // A missing vector fails the vector form; the number form reports.
        {"return m:SetVec3('tint', nil)",
         "error: error in function 'SetVec3'.\n     argument #3 is 'nil'; 'number' expected.\n"},
        {"return m:SetFloat('x')",
         "error: error in function 'SetFloat'.\n     argument #3 is '[no object]'; 'number' expected.\n"},
        {"return Material.GetFloat(nil, 'x')", "error: invalid 'self' in function 'GetFloat'"},
    });
}

// Three numbers leave alpha alone: after 1, 0, 0, 0.5 the call with 0, 1, 0 reads back as 0 1 0
// 0.5. A fifth number, or a second argument after a vector, picks the colour slot.
TEST_F(MaterialBindingTest, ColorsByOverload)
{
    ExpectLua({
        {"return v4(m:GetColor()), v4(m:GetColor(1))", "1 1 1 1, 0 0 0 0"},
        {"m:SetColor(1, 0, 0, 0.5) m:SetColor(0, 1, 0) return v4(m:GetColor())", "0 1 0 0.5"},
        {"m:SetColor(0.5, 0.5, 0.5, 1, 1) return v4(m:GetColor(1)), v4(m:GetColor())", "0.5 0.5 0.5 1, 0 1 0 0.5"},
        {"m:SetColor(m:GetColor(1)) return v4(m:GetColor())", "0.5 0.5 0.5 1"},
        {"m:SetColor(m:GetColor(), 1) m:SetColor(0, 0, 1, 1) return v4(m:GetColor(1))", "0.5 0.5 0.5 1"},
        {"return m:SetColor('x')",
         "error: error in function 'SetColor'.\n     argument #2 is 'string'; 'const Vec4' expected.\n"},
        {"return m:SetColor(nil)",
         "error: error in function 'SetColor'.\n     argument #2 is 'nil'; 'value' expected.\n"},
    });
}

// Colours have slots 0 and 1, shaders 0 to 2. The colour set in the first row must survive the
// rejected calls, and 1e10 must be refused, not wrapped into range.
TEST_F(MaterialBindingTest, SlotIndicesOutsideTheSlotsAreLuaErrorsThatChangeNothing)
{
    // The final count of 2 is the script's own reference plus shader slot 0, since slot 2 was
    // cleared again.
    ExpectLua({
        {"m:SetColor(0.25, 0.25, 0.25, 1)", ""},
        {"return m:SetColor(1, 1, 1, 1, 2)", "error: Invalid material color index."},
        {"return m:SetColor(m:GetColor(), -1)", "error: Invalid material color index."},
        {"return m:GetColor(2)", "error: Invalid material color index."},
        {"return m:GetColor(1e10)", "error: Invalid material color index."},
        {"return v4(m:GetColor())", "0.25 0.25 0.25 1"},
        {"s = Shader:Create() m:SetShader(s, 2) return rawequal(m:GetShader(2), s), m:GetShader(1)", "true, nil"},
        {"return m:SetShader(s, 3)", "error: Invalid material shader index."},
        {"return m:GetShader(3)", "error: Invalid material shader index."},
        {"return m:GetShader(-1)", "error: Invalid material shader index."},
        {"m:SetShader(s) m:SetShader(nil, 2) return rawequal(m:GetShader(), s), m:GetShader(2)", "true, nil"},
        {"return s:GetRefCount()", "2"},
    });
}

// Each slot holds a reference: the script, slot 0 and slot 31 make 3, and clearing slot 0, the
// default index, brings it to 2.
TEST_F(MaterialBindingTest, TextureSlots)
{
    ExpectLua({
        {"t = Texture:Create(4, 4) m:SetTexture(t) return rawequal(m:GetTexture(), t), rawequal(m:GetTexture(0), t)",
         "true, true"},
        {"m:SetTexture(t, 31) return rawequal(m:GetTexture(31), t), m:GetTexture(1), t:GetRefCount()", "true, nil, 3"},
        {"m:SetTexture(nil) return m:GetTexture(), t:GetRefCount()", "nil, 2"},
    });
}

// Unlike a bad colour or shader index, this one ends the process, so each chunk needs a death test
// and pcall could not catch it.
TEST_F(MaterialBindingTest, ATextureIndexOutsideTheSlotsIsTheEnginesError)
{
    for (const char* code : {"m:SetTexture(nil, 32)", "m:GetTexture(-1)"})
        EXPECT_EXIT(ExecuteDying(code), ::testing::ExitedWithCode(1), "Error: Texture index out of range\\.")
            << code;
}

// The first two rows read the defaults and must stay ahead of the setters. An explicit nil counts
// as false, while a missing argument is an error.
TEST_F(MaterialBindingTest, Modes)
{
    ExpectLua({
        {"return m:GetBlendMode(), m:GetBackFaceCullMode(), m:GetSortMode(), m:GetLightingMode()", "0, true, false, 2"},
        {"return m:GetDepthTestMode(), m:GetDepthMaskMode(), m:GetShadowMode()", "true, true, true"},
        {"m:SetBlendMode(Blend.Alpha) m:SetBackFaceCullMode(false) m:SetSortMode(true) m:SetLightingMode(1) "
         "return m:GetBlendMode(), m:GetBackFaceCullMode(), m:GetSortMode(), m:GetLightingMode()",
         "1, false, true, 1"},
        {"m:SetDepthTestMode(false) m:SetDepthMaskMode(nil) m:SetShadowMode(false) "
         "return m:GetDepthTestMode(), m:GetDepthMaskMode(), m:GetShadowMode()",
         "false, false, false"},
        {"return m:SetShadowMode()",
         "error: error in function 'SetShadowMode'.\n     argument #2 is '[no object]'; 'boolean' expected.\n"},
    });
}

// A second load of the same path returns the same object with its count at 2, while
// Asset.Unmanaged gives a separate one. A missing file yields nil but still returns the path.
TEST_F(MaterialBindingTest, LoadReturnsTheMaterialAndThePath)
{
    const std::string path = Write("Materials/red.mat", "diffuse=1,0.25,0,1\nblendmode=1\n");
    // Handing the path over as a global avoids having to quote it inside Lua source.
    Interpreter::PushString(path);
    Interpreter::SetGlobal("path");
    ExpectLua({
        {"red, p = Material:Load(path) return tolua.type(red), p == path, v4(red:GetColor()), red:GetBlendMode()",
         "Material, true, 1 0.25 0 1, 1"},
        {"return rawequal(Material:Load(path), red), red:GetRefCount()", "true, 2"},
        {"other = Material:Load(path, Asset.Unmanaged) return rawequal(other, red)", "false"},
        {"local missing, p = Material:Load(path .. '.missing') return missing, p == path .. '.missing'", "nil, true"},
        {"return Material.Load(m, path)",
         "error: error in function 'Load'.\n     argument #1 is 'Material'; 'Material' expected.\n"},
    });
    EXPECT_TRUE(output.Contains("Error: Failed to load material"));
}
