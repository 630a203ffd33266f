// What the README tells a Lua game about what scripts reach: the classes
// that are C++ only, the navigation example (GoToPoint asked again until the
// navigation mesh is built, and nothing kept once its world is released),
// and where an entity made with a parent is placed. The README's examples
// run here as written: each test checks that the README holds the text it
// runs.

#include "maps/MapTesting.h"
#include "scriptapi/LuaTesting.h"

#include "foundation/System.h"
#include "foundation/Time.h"
#include "geometry/Brush.h"
#include "scene/Bone.h"
#include "scene/Pivot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    class ReadmeScripts : public MapTest
    {
    protected:
        void SetUp() override { SetUpWithScripts(); }

        // The example as the README shows it (indented by four spaces) must
        // be in the README; answers the example's own text.
        static std::string FromReadme(const std::string& example)
        {
            std::ifstream file(std::string(QUORVANE_SOURCE_DIR) + "/README.md");
            std::stringstream text;
            text << file.rdbuf();
            std::string indented = "    ";
            for (char c : example)
            {
                indented += c;
                if (c == '\n') indented += "    ";
            }
            indented.resize(indented.size() - 4);
            EXPECT_NE(text.str().find(indented), std::string::npos) << "not in the README:\n" << example;
            return example;
        }
    };
}

TEST_F(ReadmeScripts, ClassesOnlyCppReaches)
{
    ExpectLua({
        {"return Client, Server, Peer, Message, NetworkAddress", "nil, nil, nil, nil, nil"},
        {"return NavMesh, NavPath, Agent, CharacterController", "nil, nil, nil, nil"},
        {"return World.GetNavigationReady, World.UpdateNavigation", "nil, nil"},
        {"return SceneWriter, ModelWriter, Texture.Save", "nil, nil, nil"},
        // What a script has of them.
        {"return type(NetworkDriver.GetCurrent), type(Entity.GoToPoint), type(Entity.Follow), type(Entity.Stop)",
         "function, function, function, function"},
    });
}

TEST_F(ReadmeScripts, GoToPointIsAskedAgainUntilTheNavigationMeshIsBuilt)
{
    const std::string example = FromReadme(R"(local world = World:Create()
local floor = Model:Box(40, 1, 40)
floor:SetPosition(0, -0.5, 0)
local shape = Shape:Box(0, 0, 0, 0, 0, 0, 40, 1, 40)
floor:SetShape(shape)
shape:Release()   -- the floor holds the shape now
floor:SetNavigationMode(true)
local walker = Pivot:Create()
walker:SetMass(1)
walker:SetPhysicsMode(Entity.CharacterPhysics)
local going = false
for frame = 1, 240 do
    -- False until the navigation mesh under the point is built: the
    -- character sleeps, and the game asks again in a later frame.
    if not going then going = walker:GoToPoint(8, 0, 0, 4, 8) end
    Time:Step()
    world:Update()
end
world:Release()   -- and with it the floor and the walker
)");
    // Before any update there is no mesh under the point: false, asleep.
    const std::string setup = example.substr(0, example.find("local going"));
    EXPECT_EQ(Lua(setup + "local answer = walker:GoToPoint(8, 0, 0, 4, 8) world:Release() return answer"), "false");
    // The example walks there once the mesh is built.
    const std::string walk = example.substr(0, example.rfind("world:Release()"));
    EXPECT_EQ(Lua(walk + "local x = walker:GetPosition(true).x world:Release()\n"
                         "return going, math.floor(x + 0.5)"),
              "true, 8");
    // A game that makes its world this way again and again (collecting after
    // each) keeps nothing of the worlds it released: neither the Lua heap nor
    // the process heap grows. (Each shape the example kept would cost 300
    // bytes of the one and 11 KB of the other.) The clock runs only when the
    // engine waits, so the frames take no time.
    const auto luaHeap = [] {
        Interpreter::CollectGarbage();
        Interpreter::CollectGarbage();
        return lua_gc(Interpreter::L, LUA_GCCOUNT, 0) * 1024L + lua_gc(Interpreter::L, LUA_GCCOUNTB, 0);
    };
    GameClock::Start(true);
    for (int reload = 0; reload < 3; ++reload) ASSERT_EQ(Lua(example), "");
    const long lua = luaHeap();
    const long process = System::GetMemoryUsage();
    for (int reload = 0; reload < 20; ++reload)
    {
        ASSERT_EQ(Lua(example), "");
        luaHeap();
    }
    EXPECT_LT(luaHeap() - lua, 4 * 1024);
    EXPECT_LT(System::GetMemoryUsage() - process, 128 * 1024);
    GameClock::Stop();
}

TEST_F(ReadmeScripts, EntitiesMadeWithAParentArePlacedAsTheirClassDoes)
{
    // A parent away from the origin, turned; where the new entity is, and
    // where it is once the parent has moved one unit further along x.
    const std::string parent = "parent = Pivot:Create() parent:SetPosition(4, 2, -6) parent:Turn(0, 90, 0)\n";
    const std::string report = "local a = child:GetPosition(true) parent:SetPosition(5, 2, -6)\n"
                               "local b = child:GetPosition(true)\n"
                               "local function r(v) return math.floor(v * 100 + 0.5) / 100 end\n"
                               "return r(a.x), r(a.y), r(a.z), r(b.x), r(b.y), r(b.z)\n";
    const std::string onparent = "4, 2, -6, 5, 2, -6";
    const std::string atorigin = "0, 0, 0, 1, 0, 0";
    ExpectLua({
        {parent + "child = Pivot:Create(parent)\n" + report, onparent},
        {parent + "child = Model:Create(parent)\n" + report, onparent},
        {parent + "child = Model:Box(parent)\n" + report, onparent},
        {parent + "child = Sprite:Create(parent)\n" + report, onparent},
        {parent + "child = DirectionalLight:Create(parent)\n" + report, onparent},
        {parent + "child = SpotLight:Create(parent)\n" + report, onparent},
        {parent + "child = Camera:Create(parent)\n" + report, atorigin},
        {parent + "child = PointLight:Create(parent)\n" + report, atorigin},
        {parent + "child = Listener:Create(parent)\n" + report, atorigin},
        {parent + "child = Emitter:Create(10, parent)\n" + report, atorigin},
        {parent + "child = Attractor:Create(10, 1, parent)\n" + report, atorigin},
    });
    // Bones and brushes, made from C++ only, are placed on the parent.
    Pivot* holder = Pivot::Create();
    holder->SetPosition(4.0f, 2.0f, -6.0f);
    EXPECT_TRUE(Near(Bone::Create(holder)->GetPosition(true), Vec3(4.0f, 2.0f, -6.0f)));
    EXPECT_TRUE(Near(Brush::Create(holder)->GetPosition(true), Vec3(4.0f, 2.0f, -6.0f)));
    // The README's listener on a camera.
    const std::string example = FromReadme(R"(local camera = Camera:Create()
camera:SetPosition(0, 2, -10)
local listener = Listener:Create(camera)   -- hears from (0, 0, 0)
listener:SetPosition(0, 0, 0)              -- now on the camera: (0, 2, -10)
)");
    EXPECT_EQ(Lua(example + "local p = listener:GetPosition(true) return p.x, p.y, p.z"), "0, 2, -10");
}

TEST_F(ReadmeScripts, AGameThatNeverCallsTimeStepsOnceAnUpdate)
{
    // Without Time:Update() the clock stands still and each world:Update()
    // runs one step: after 30 updates a box falling from rest has the speed
    // of 29 steps of the world's gravity (20 units a second each second),
    // the 30th step being under way, and the drop of the 28 steps before.
    Time::Reset();
    EXPECT_EQ(Lua("local world = World:Create()\n"
                  "local box = Model:Box()\n"
                  "local shape = Shape:Box(0, 0, 0, 0, 0, 0, 1, 1, 1)\n"
                  "box:SetShape(shape)\n"
                  "shape:Release()\n"
                  "box:SetPosition(0, 50, 0)\n"
                  "box:SetMass(1)\n"
                  "for frame = 1, 30 do world:Update() end\n"
                  "local v, y = box:GetVelocity().y, box:GetPosition(true).y\n"
                  "world:Release()\n"
                  "return string.format('%.2f %.2f', v, 50 - y)"),
              "-9.67 2.26");
}
