// What the engine hands to component functions (the other entity, a
// contact's position and normal, the speed, numbers) belongs to the call:
// once the call has returned and the collector has run, nothing of it is left
// in the Lua heap or the process heap, however many calls a long game makes.

#include "SceneTesting.h"

#include "foundation/System.h"
#include "foundation/Time.h"
#include "physics/Shape.h"
#include "scene/Component.h"
#include "scene/Pivot.h"
#include "scripting/Interpreter.h"
#include "scripting/ScriptTest.h"
#include "support/CaptureOutput.h"
#include "support/TempFolder.h"

#include "lua.hpp"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    constexpr int Calls = 100000;
    // A full collection leaves the heap where it was, give or take the
    // collector's own bookkeeping.
    constexpr long Flat = 64 * 1024;

    class ComponentMemoryTest : public SceneTest
    {
    protected:
        void SetUp() override
        {
            ASSERT_NO_FATAL_FAILURE(StartScripts());
            SceneTest::SetUp();
            // Each world:Update() is a frame of 17 ms: one physics step.
            GameClock::Start();
            Time::Update();
        }

        void TearDown() override
        {
            SceneTest::TearDown();
            GameClock::Stop();
            working.Restore();
        }

        void Frame()
        {
            GameClock::Advance(17);
            world->Update();
        }

        // The Lua heap after a full collection, in bytes. (The second
        // collection frees the values whose collectors the first one ran.)
        static long LuaHeap()
        {
            Interpreter::CollectGarbage();
            Interpreter::CollectGarbage();
            lua_State* L = Interpreter::L;
            return lua_gc(L, LUA_GCCOUNT, 0) * 1024L + lua_gc(L, LUA_GCCOUNTB, 0);
        }

        // Runs work until the script's counter has gone up by Calls, after a
        // warm-up of a tenth of that (the heap's tables reach their size),
        // and expects the Lua heap and the process heap where they were.
        void ExpectFlat(const std::string& counter, const std::function<void()>& work)
        {
            const int warmup = Calls / 10;
            for (int n = 0; n < Calls && GlobalNumber(counter) < warmup; ++n) work();
            ASSERT_GE(GlobalNumber(counter), warmup);
            const double start = GlobalNumber(counter);
            const long lua = LuaHeap();
            const long process = System::GetMemoryUsage();
            for (int n = 0; n < 4 * Calls && GlobalNumber(counter) < start + Calls; ++n) work();
            ASSERT_GE(GlobalNumber(counter), start + Calls);
            EXPECT_LT(LuaHeap() - lua, Flat) << counter;
            EXPECT_LT(System::GetMemoryUsage() - process, Flat) << counter;
        }

        TempFolder folder;
        WorkingFolder working;
        CapturePrint output;
    };
}

// Twenty boxes driven round circles on a floor touch it in every step, each
// at several points: every contact calls their component's "Collision".
TEST_F(ComponentMemoryTest, CollisionCallsLeaveNothingBehind)
{
    folder.Put("Box.lua", "function Script:Collision(entity, position, normal, speed) hits = (hits or 0) + 1 end\n");
    Pivot* floor = Pivot::Create();
    Shape* slab = Shape::Box(0, 0, 0, 0, 0, 0, 40, 1, 40);
    floor->SetShape(slab);
    slab->Release();
    floor->SetPosition(0, -0.5f, 0);
    std::vector<Pivot*> boxes;
    Shape* cube = Shape::Box();
    for (int n = 0; n < 20; ++n)
    {
        Pivot* box = Pivot::Create();
        box->SetShape(cube);
        box->SetMass(1);
        box->SetPosition(static_cast<float>(n % 5) * 4 - 8, 0.5f, static_cast<float>(n / 5) * 4 - 8);
        ASSERT_NE(box->AddComponent(folder.Path("Box.lua")), nullptr);
        boxes.push_back(box);
    }
    cube->Release();
    int frame = 0;
    ExpectFlat("hits", [&] {
        const float angle = static_cast<float>(frame++) * 3.0f;
        for (size_t n = 0; n < boxes.size(); ++n)
        {
            const Vec3 home(static_cast<float>(n % 5) * 4 - 8, 0.5f, static_cast<float>(n / 5) * 4 - 8);
            boxes[n]->PhysicsSetPosition(home.x + std::cos(angle * 0.0174533f), 0.5f,
                                         home.z + std::sin(angle * 0.0174533f), 1.0f);
        }
        Frame();
    });
}

// The control: "UpdatePhysics" hands the script nothing but self.
TEST_F(ComponentMemoryTest, UpdatePhysicsCallsLeaveNothingBehind)
{
    folder.Put("Ticker.lua", "function Script:UpdatePhysics() ticks = (ticks or 0) + 1 end\n");
    for (int n = 0; n < 200; ++n) ASSERT_NE(Pivot::Create()->AddComponent(folder.Path("Ticker.lua")), nullptr);
    ExpectFlat("ticks", [&] { Frame(); });
}

// The collision form called from C++, and the forms that hand over numbers
// or an object only. A vector a script keeps stays its own to read.
TEST_F(ComponentMemoryTest, FunctionCallsFromTheEngineLeaveNothingBehind)
{
    folder.Put("Probe.lua", "function Script:Collision(entity, a, b, speed)\n"
                            "  calls = (calls or 0) + 1 kept = b\n"
                            "end\n"
                            "function Script:Numbers(a, b) numbers = (numbers or 0) + 1 end\n"
                            "function Script:Touch(entity) touches = (touches or 0) + 1 end\n");
    Pivot* probe = Pivot::Create();
    Pivot* other = Pivot::Create();
    Component* component = probe->AddComponent(folder.Path("Probe.lua"));
    ASSERT_NE(component, nullptr);
    int n = 0;
    ExpectFlat("calls", [&] {
        ++n;
        EXPECT_TRUE(component->CallFunction("Collision", other, Vec3(1, 2, 3), Vec3(0, static_cast<float>(n), 0), 2.0f));
    });
    ASSERT_TRUE(Interpreter::ExecuteString("keptY = kept.y"));
    EXPECT_EQ(GlobalNumber("keptY"), n);
    ExpectFlat("numbers", [&] { EXPECT_TRUE(component->CallFunction("Numbers", 4, 5)); });
    ExpectFlat("touches", [&] { EXPECT_TRUE(component->CallFunction("Touch", other)); });
}

// A member read through a variable points into its owner and keeps the
// owner's value alive: owners made and dropped by the hundred thousand, each
// read, written through and dropped, leave nothing behind. The last member
// read is kept: it still reads its owner (while the owner's object lives),
// and the owner's value lives as long as it does.
TEST_F(ComponentMemoryTest, MemberReadsOfShortLivedOwnersLeaveNothingBehind)
{
    struct Kind
    {
        const char* name;
        // One read of a member of a new owner at i, written through and
        // checked against the owner; leaves kept, owner.
        const char* read;
        // What the kept member reads after the collections, as a text.
        const char* keptReads;
    };
    const Kind kinds[] = {
        {"a matrix row", "local m = Mat4(1) local t = m.t t.x = i "
                         "assert(m:GetTranslation().x == i and rawequal(m.t, t)) kept, owner = t, m",
         "kept.x = -1 return tostring(owner:GetTranslation().x == -1 and rawequal(owner.t, kept))"},
        {"a pick result's position", "local p = PickInfo() local v = p.position v.y = i "
                                     "assert(p.position.y == i and rawequal(p.position, v)) kept, owner = v, p",
         "kept.y = -1 return tostring(owner.position.y == -1 and rawequal(owner.position, kept))"},
        {"a box corner", "local b = AABB(0, 0, 0, 1, 1, 1) local lo = b.min lo.z = -i b:Update() "
                         "assert(b.size.z == 1 + i and rawequal(b.min, lo)) kept, owner = lo, b",
         "kept.z = 0 owner:Update() return tostring(owner.size.z == 1 and rawequal(owner.min, kept))"},
        {"a matrix made with new", "local m = Mat4:new(1) local t = m.t t.y = i "
                                   "assert(m.t.y == i and rawequal(m.t, t)) kept, owner = t, m m:Release()",
         "local ok, e = pcall(function() return kept.y end) return tostring(ok) .. ' ' .. e:match(\"invalid.*\")"},
        {"an entity's position", "local e = Pivot:Create() local v = e.position v.x = i "
                                 "assert(e:GetPosition().x == i and rawequal(e.position, v)) kept, owner = v, e e:Release()",
         "local ok, e = pcall(function() return kept.x end) return tostring(ok) .. ' ' .. e:match(\"invalid.*\")"},
    };
    const std::string released = "false invalid 'self' in accessing variable '";
    const std::string expected[] = {"true", "true", "true", released + "y'", released + "x'"};
    for (size_t k = 0; k < std::size(kinds); ++k)
    {
        SCOPED_TRACE(kinds[k].name);
        ASSERT_TRUE(Interpreter::ExecuteString(std::string("function Read(n) for i = n + 1, n + 1000 do ") +
                                               kinds[k].read +
                                               " end reads = n + 1000 end\n"
                                               "reads, kept, owner = 0"));
        ExpectFlat("reads", [] { ASSERT_TRUE(Interpreter::ExecuteString("Read(reads)")); });
        // Only the member holds the owner's value now.
        ASSERT_TRUE(Interpreter::ExecuteString("owners = setmetatable({owner}, {__mode = 'v'}) owner = nil "
                                               "collectgarbage() collectgarbage() owner = owners[1] "
                                               "alive = tostring(owner ~= nil)"));
        ASSERT_TRUE(Interpreter::ExecuteString(std::string("keptReads = (function() ") + kinds[k].keptReads + " end)()"));
        EXPECT_EQ(GlobalText("alive"), "true");
        EXPECT_EQ(GlobalText("keptReads"), expected[k]);
        // Without the member, the owner's value goes.
        ASSERT_TRUE(Interpreter::ExecuteString("owner, kept = nil collectgarbage() collectgarbage() "
                                               "alive = tostring(owners[1] ~= nil)"));
        EXPECT_EQ(GlobalText("alive"), "false");
    }
}

// Values a script gets back after the collector let them go (as weak keys,
// through finalizers of its own) answer "invalid 'self'" once their objects
// have gone, and made by the hundred thousand they leave nothing behind
// either: entities made and released with their values brought back, and
// the values of entities that live on, made again in every round. (Which of
// them a weak key still holds after a collection depends on when the
// collector finalized them; each one that comes back must answer right.)
TEST_F(ComponentMemoryTest, ValuesBroughtBackLeaveNothingBehind)
{
    ASSERT_TRUE(Interpreter::ExecuteString(
        "children = {} for k = 1, 10 do children[k] = Pivot:Create(Pivot:Create()) end\n"
        "reads, back, wrong = 0, 0, 0\n"
        "local function Answer(ok, alive) back = back + 1 if ok ~= alive then wrong = wrong + 1 end end\n"
        "local released, living = setmetatable({}, {__mode = 'k'}), setmetatable({}, {__mode = 'k'})\n"
        "local kept = {}\n"
        "local function Empty(t) for k in pairs(t) do t[k] = nil end end\n"
        "function Round(n)\n"
        "  Empty(released) Empty(living) Empty(kept)\n"
        "  for i = n + 1, n + 1000 do\n"
        "    local e = Pivot:Create()\n"
        "    local v = e.position\n"
        "    local p = newproxy(true)\n"
        "    getmetatable(p).__gc = function() kept[#kept + 1] = v end\n"
        "    released[e] = true\n"
        "    living[children[i % 10 + 1]:GetParent()] = true\n"
        "    e:Release()\n"
        "  end\n"
        "  collectgarbage()\n"
        "  for k in pairs(released) do Answer(pcall(k.GetPosition, k), false) end\n"
        "  for k in pairs(living) do Answer(pcall(k.GetPosition, k), true) end\n"
        "  for _, v in ipairs(kept) do Answer(pcall(function() return v.x end), false) end\n"
        "  reads = n + 1000\n"
        "end\n"));
    ExpectFlat("reads", [] { ASSERT_TRUE(Interpreter::ExecuteString("Round(reads)")); });
    // The positions come back through the finalizers in every round.
    EXPECT_GE(GlobalNumber("back"), GlobalNumber("reads"));
    EXPECT_EQ(GlobalNumber("wrong"), 0);
}
