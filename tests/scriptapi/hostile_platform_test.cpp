// Plain scripts that used to take the engine down below the script
// interface: window sizes and places the X server cannot take, copies and
// instances of entities whose children are not duplicated (listeners,
// joints), and joints between bodies of different worlds. Each row is a
// script and the result or Lua error it must answer; the engine runs on
// through all of them.
//
// Windows need an X display (Xvfb in CI); the listener sounds through
// OpenAL Soft's loopback device.

#include "scriptapi/ScriptApiTesting.h"

#include "maps/MapTesting.h"
#include "platform/WindowSystem.h"
#include "sound/SoundTesting.h"

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // body(x): a box model of mass 1 with a box shape at (x, 0, 0) in the
    // current world. made(): one fresh entity of every kind a script can
    // create that has children of its own.
    const char* const HostilePrelude = R"(
        function body(x)
            local e = Model:Box() local s = Shape:Box() e:SetShape(s) s:Release()
            e:SetMass(1) e:SetPosition(x, 0, 0) return e
        end
        function made()
            return {Pivot:Create(), Model:Box(), Model:Create(), Camera:Create(), PointLight:Create(),
                    SpotLight:Create(), DirectionalLight:Create(), Emitter:Create(), Attractor:Create(),
                    Sprite:Create()}
        end
    )";

    class HostilePlatformTest : public EntityScriptTest
    {
    protected:
        void SetUp() override
        {
            EntityScriptTest::SetUp();
            ASSERT_TRUE(WindowSystem::Startup()) << "These tests need an X display: " << WindowSystem::GetLastError();
            ASSERT_EQ(Lua(HostilePrelude), "");
            PutListenerPrefabs(folder);
            for (auto [global, name] : {std::pair{"listenerchild", "child.pfb"}, {"listenerroot", "root.pfb"}})
            {
                Interpreter::PushString(folder.Path(name));
                Interpreter::SetGlobal(global);
            }
        }

        LoopbackSound mixer;
        TempFolder folder;
        CapturePrint output;
    };
}

TEST_F(HostilePlatformTest, ScriptsThatReachedPastThePlatformAndTheScene)
{
    ExpectLua({
        // X errors never end the program: what X cannot take is clamped
        // before it is sent (sizes 1 to 32767, places signed 16 bits).
        {"w = Window:Create('t', 0, 0, 65536, 100) return tolua.type(w), w:GetWidth(), w:GetHeight()",
         "Window, 32767, 100"},
        {"w:SetLayout(5, 2, 10, 65536) return w:GetWidth(), w:GetHeight()", "10, 32767"},
        {"w:SetLayout(-40000, 40000, 0, -1) return w:GetWidth(), w:GetHeight()", "1, 1"},
        {"local v = Window:Create('t', 2^31 - 1, -2^31, -2^31, 2^31 - 1, Window.Center + Window.Hidden) "
         "local size = {v:GetWidth(), v:GetHeight()} v:Release() return unpack(size)",
         "1, 32767"},
        {"return Window:Create('t', 0, 0, 65536, 65536, Window.FullScreen)", "nil, t"},
        // The cursor stops at the screen's edge (1280 x 1024); what is not a
        // number goes to 0.
        {"w:SetLayout(0, 0, 200, 100) w:SetMousePosition(0/0, 1e30) return w:MouseX(), w:MouseY()", "0, 1023"},
        {"w:SetMousePosition(1e30, -math.huge, 0/0) return w:MouseX(), w:MouseY()", "1279, 0"},
        {"return w:Release()", "0"},

        // Copies and instances leave out children that are not duplicated,
        // for every kind of entity and at every depth.
        {"local m = Model:Box() Listener:Create(m) local i, c = m:Instance(), m:Copy() "
         "return i:GetClassName(), i:CountChildren(), c:GetClassName(), c:CountChildren(), m:CountChildren()",
         "Model, 0, Model, 0, 1"},
        {"local out = {} for _, e in ipairs(made()) do "
         "  Listener:Create(e) Listener:Create(Pivot:Create(e)) Joint:Ball(0, 0, 0, body(0), body(1)):SetParent(e) "
         "  local c, i = e:Copy(), e:Instance() "
         "  local function kids(x) local k = x:GetChild(0) "
         "    return x:CountChildren() .. (k and k:CountChildren() or '') end "
         "  out[#out + 1] = c:GetClassName() .. ' ' .. kids(c) .. ' ' .. kids(i) "
         "end return table.concat(out, ', ')",
         // (A sprite's copies never take children.)
         "Pivot 10 10, Model 10 10, Model 10 10, Camera 10 10, PointLight 10 10, SpotLight 10 10, "
         "DirectionalLight 10 10, Emitter 10 10, Attractor 10 10, Sprite 0 0"},
        {"local p, target = Pivot:Create(), Pivot:Create() Listener:Create(p) p:CopyKids(target, 1) "
         "p:CopyKids(target, 0) return target:CountChildren()",
         "0"},
        {"local a, b = Prefab:Load(listenerchild), Prefab:Load(listenerchild) "
         "return a:CountChildren(), b:CountChildren(), a:GetChild(0):GetClassName()",
         "1, 1, Pivot"},
        {"return (Prefab:Load(listenerroot))", "nil"},

        // A joint lives in its bodies' world, whichever world is current.
        {"w1 = World:GetCurrent() a, b = body(0), body(2) w2 = World:Create() j = Joint:Ball(2, 8, 3, a, b, 100) "
         "w1:Update() w2:Update() return tolua.type(j), rawequal(j.world, w1), rawequal(World:GetCurrent(), w2)",
         "Joint, true, true"},
        // Bodies of two worlds give no joint, and a body cannot move to
        // another world.
        {"return Joint:Ball(0, 0, 0, a, body(5))", "nil"},
        {"a.world = w2",
         "error: invalid type in variable assignment.\n     value is 'World'; 'the entity's own World' expected.\n"},
        {"World:SetCurrent(nil) local p = Pivot:Create() World:SetCurrent(w1) local r = Joint:Fixed(0, 0, 0, p, a) "
         "p:Release() return r",
         "nil"},
        // A world deleted with its joints and bodies; the other worlds step on.
        {"w3 = World:Create() j3 = Joint:Hinge(0, 0, 0, 0, 0, 1, body(0), body(1)) w3:Update() w3:Release() "
         "w2:Update() w1:Update() return j3:GetLimits()",
         "error: invalid 'self' in function 'GetLimits'"},
        {"w2:Release() World:SetCurrent(w1) w1:Update() return tolua.type(j), j:GetLimits().x", "Joint, 100"},
    });
    EXPECT_TRUE(output.Contains("Error: Failed to load prefab \"" + folder.Path("root.pfb") + "\"."));
    EXPECT_TRUE(output.Contains("Error: Joint error"));
}
