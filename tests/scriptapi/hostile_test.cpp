// Scripts that try to reach freed, foreign or unallocated memory through the
// script interface: its class tables and their events, the "tolua" table and
// the standard libraries. Each gets a Lua error (an argument, self or
// assignment error, or a refusal) and the engine runs on; the idioms that
// must keep working close the table.
//
// One table of cases, grouped by the way in; add rows under a comment of
// their own.

#include "scriptapi/ScriptApiTesting.h"

#include "scene/Pivot.h"
#include "support/TempFolder.h"

#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // A pivot ("doomed") whose component releases its own entity during the
    // world's update once the script sets "releaseNow".
    const char* const SelfReleasing = "function Script:UpdateWorld()\n"
                                      "  if releaseNow then\n"
                                      "    releaseNow = false self.entity:Release() released = true\n"
                                      "  end\n"
                                      "end\n";

    class HostileTest : public EntityScriptTest
    {
    protected:
        void SetUp() override
        {
            EntityScriptTest::SetUp();
            folder.Put("SelfReleasing.lua", SelfReleasing);
            Pivot* doomed = Pivot::Create();
            ASSERT_NE(doomed->AddComponent(folder.Path("SelfReleasing.lua")), nullptr);
            PushGlobal(doomed, "doomed");
        }

        TempFolder folder;
    };

    std::string Refused(const std::string& reason) { return "error: Release refused: " + reason; }

    // The argument test's text for an object or value that has died.
    std::string Released(const std::string& function, int index, const std::string& type)
    {
        return "error: error in function '" + function + "'.\n     argument #" + std::to_string(index) +
               " is a released '" + type + "'.\n";
    }

    const std::string NoReference = Refused("the script holds no reference of its own to the object");
    const std::string Member = Refused("the value is a member of another object");
    const std::string Collected = Refused("the value belongs to the script's collector");

    const std::string Forged =
        "error: debug.setmetatable refused: only the engine gives a value the metatable of its type";

    const std::vector<LuaCase> hostileCases = {
        // 1. Class-table events called directly, with any argument count.
        {"Vec3.__gc({})", ArgumentError("__gc", 1, "table", "userdata")},
        {"Pivot.__gc(0)", ArgumentError("__gc", 1, "number", "userdata")},
        {"Pivot.__gc()", ArgumentError("__gc", 1, "[no object]", "userdata")},
        {"Vec3.__gc(Vec3(1), 2)", ArgumentError("__gc", 2, "number", "[no object]")},
        {"return Vec3.__index({})", ArgumentError("__index", 2, "[no object]", "value")},
        {"return Vec3.__index(Vec3(1), 'x', 3)", ArgumentError("__index", 3, "number", "[no object]")},
        {"Vec3.__newindex({}, 'x')", ArgumentError("__newindex", 3, "[no object]", "value")},
        {"Vec3.__newindex(io.stdout, 2, 5)", ArgumentError("__newindex", 1, "[undefined]", "userdata")},
        {"return Vec3.__index(newproxy(), 'x'), Vec3.__index(5, 'x')", "nil, nil"},
        // Called on a value the collector owns, __gc gives the collector's
        // reference back once: the value is cleared, nothing is freed twice.
        {"local v = Vec3(1) Vec3.__gc(v) Vec3.__gc(v) return select(2, pcall(v.Length, v))",
         "invalid 'self' in function 'Length'"},
        // The class tables are the script's to change: the engine keeps its
        // own tables and pushes typed values as before.
        {"rawset(Object, 'tolua_ubox', 5) rawset(Mat3, '.collector', print) local p = Pivot:Create() "
         "local kind = tolua.type(Mat3()) collectgarbage() return p:GetClassName(), kind, p:Release()",
         "Pivot, Mat3, 0"},

        // 2. Accessor tables with a foreign self: a table standing for a value
        // of another class, a light userdata, or a table whose instance only
        // a metamethod would supply.
        {"return Vec4['.get'].w({['.c_instance'] = Vec2(1, 2)})", "error: invalid 'self' in accessing variable 'w'"},
        {"Vec4['.set'].w({['.c_instance'] = Vec2(1, 2)}, 5)", "error: invalid 'self' in accessing variable 'w'"},
        {"local p = Pivot:Create() p:SetUserData(Vec3(1)) local held = p:GetUserData() p:Release() collectgarbage() "
         "return Vec3['.get'].x(held)",
         "error: invalid 'self' in accessing variable 'x'"},
        {"return Vec4['.get'].w(setmetatable({}, {__index = {['.c_instance'] = Vec2(1)}}))",
         "error: invalid 'self' in accessing variable 'w'"},
        {"return Vec3['.get'].x({['.c_instance'] = Vec3(7)}), Vec3['.get'].x(Vec3(8))", "7, 8"},

        // 3. Tables with ".c_instance" as arguments: the value takes the
        // table's place and is tested as itself.
        {"local q = Pivot:Create() local d = q.position q:Release() "
         "local p = Pivot:Create() local ok, e = pcall(p.SetPosition, p, {['.c_instance'] = d}) p:Release() return e",
         "error in function 'SetPosition'.\n     argument #2 is a released 'Vec3'.\n"},
        {"local p = Pivot:Create() p:SetUserData(p) local v = Vec3(1) "
         "local ok, e = pcall(v.Dot, v, {['.c_instance'] = p:GetUserData()}) p:Release() return e",
         "error in function 'Dot'.\n     argument #2 is 'table'; 'const Vec3' expected.\n"},
        {"local p = Pivot:Create() p:SetPosition({['.c_instance'] = Vec3(1, 2, 3)}) "
         "return p:GetPosition().y, p:Release()",
         "2, 0"},

        // 4. tolua.inherit and tolua.setpeer with other types and counts.
        {"tolua.inherit({})", ArgumentError("inherit", 2, "[no object]", "value")},
        {"tolua.inherit(1, 2)", ArgumentError("inherit", 1, "number", "table")},
        {"tolua.inherit({}, Vec3(1), 3)", ArgumentError("inherit", 3, "number", "[no object]")},
        {"tolua.inherit({}, newproxy())", ArgumentError("inherit", 2, "userdata", "userdata")},
        {"local p = Pivot:Create() local ok, e = pcall(tolua.setpeer, p, 12345) p:Release() return e",
         "error in function 'setpeer'.\n     argument #2 is 'number'; 'table' expected.\n"},
        {"tolua.setpeer(Vec3(1))", ArgumentError("setpeer", 2, "[no object]", "value")},
        {"return tolua.getpeer()", ArgumentError("getpeer", 1, "[no object]", "value")},
        {"return tolua.type(), tolua.type(Vec3(1)), tolua.getpeer(Vec3(1))", "[no object], Vec3, nil"},
        {"local t = {} tolua.inherit(t, Vec3(4, 0, 0)) local v, peer = Vec3(1), {tag = 'x'} tolua.setpeer(v, peer) "
         "return Vec3.Length(t), v.tag, rawequal(tolua.getpeer(v), peer)",
         "4, x, true"},

        // 5. A class's collector on a value of another class, or on anything.
        {"local v = Vec3:new(1) tolua.takeownership(v) Vec2['.collector'](v)",
         ArgumentError(".collector", 1, "Vec3", "Vec2")},
        {"Vec3['.collector']({})", ArgumentError(".collector", 1, "table", "Vec3")},
        {"Vec3['.collector'](newproxy())", ArgumentError(".collector", 1, "userdata", "Vec3")},
        {"local v = Vec3:new(1) tolua.takeownership(v) Vec3['.collector'](v) return select(2, pcall(v.Length, v))",
         "invalid 'self' in function 'Length'"},

        // 6. Releases of what the engine or the collector holds: members,
        // collected values (Event and PickInfo as the others), engine objects
        // the script holds no reference to.
        {"local p = Pivot:Create() local ok, e = pcall(p.position.Release, p.position) p:Release() return e",
         Member.substr(7)},
        {"return Mat4(1).t:Release()", Member},
        {"return AABB(0, 0, 0, 1, 1, 1).min:Release()", Member},
        {"local e = Event(1) local ok = pcall(e.Release, e) return ok, e.id", "false, 1"},
        {"return Event(1):Release()", Collected},
        {"return PickInfo():Release()", Collected},
        {"return Vec3(6):Release()", Collected},
        {"local m = Model:Box() local ok, e = pcall(m:GetSurface(0).Release, m:GetSurface(0)) "
         "World:GetCurrent():Update() World:GetCurrent():Render() "
         "return e, m:GetSurface(0):CountVertices() > 0, m:Release()",
         NoReference.substr(7) + ", true, 0"},
        {"return World:GetCurrent():Release()", NoReference},
        {"local s = Surface:Create() s:AddRef() s:Release() s:Release() return select(2, pcall(s.Release, s))",
         "invalid 'self' in function 'Release'"},
        {"local m = Model:Box() local s = m:GetSurface(0) local counts = {s:AddRef(), s:Release()} "
         "local ok, e = pcall(s.Release, s) m:Release() return counts[1], counts[2], e",
         "2, 1, " + NoReference.substr(7)},
        // What the script releases while the engine walks with it stays
        // valid for the walk.
        {"for i = 1, 3 do Pivot:Create() end local b = AABB:new(-10, -10, -10, 10, 10, 10) calls = 0 "
         "function Drop() calls = calls + 1 if calls == 1 then b:Release() end end "
         "World:GetCurrent():ForEachEntityInAABBDo(b, 'Drop') return calls > 1, select(2, pcall(b.GetClass, b))",
         "true, invalid 'self' in function 'GetClass'"},
        // A value the collector gave up belongs to the script: released, its
        // script value is cleared.
        {"local v = Vec3(9) local given = tolua.releaseownership(v) local count = v:Release() "
         "return given, count, select(2, pcall(v.Length, v))",
         "true, 0, invalid 'self' in function 'Length'"},

        // 7. Userdata given a class's or a library's metatable with the debug
        // library, and the debug library's ways into the interface's tables.
        {"debug.setmetatable(newproxy(), getmetatable(Vec3(0)))", Forged},
        {"debug.setmetatable(io.stdout, getmetatable(Vec3(0)))", Forged},
        {"debug.setmetatable(newproxy(), getmetatable(io.stdout))", Forged},
        {"debug.setmetatable(1, getmetatable(Vec3(0)))", Forged},
        {"debug.setmetatable(Vec2(1), nil)",
         "error: debug.setmetatable refused: the metatable of an engine value is the engine's"},
        {"debug.getregistry()",
         "error: debug.getregistry refused: the registry holds the script interface's own tables"},
        {"return debug.getlocal(0, 1)",
         "error: debug.getlocal refused: the locals of C functions belong to the engine"},
        {"return debug.getfenv(Vec3(1)), debug.getupvalue(newproxy, 1)", "nil"},
        {"debug.setfenv(io.write, {})",
         "error: debug.setfenv refused: the environment of C functions belongs to the engine"},
        {"local mine, a, t = newproxy(), 5, {} debug.setmetatable(mine, {__index = {x = 1}}) "
         "debug.setmetatable(t, getmetatable(Vec3(0))) return mine.x, getmetatable(t) == Vec3, debug.getlocal(1, 2)",
         "1, true, a, 5"},

        // 8. Objects and values that have died, passed as arguments: the test
        // that refuses them says they were released; a dead value of another
        // class fails as that class.
        {"local a, b = Pivot:Create(), Pivot:Create() b:Release() return a:GetDistanceToEntity(b)",
         Released("GetDistanceToEntity", 2, "Pivot")},
        {"local c, p = Model:Box(), Model:Box() c:SetMass(1) p:SetMass(1) c:Release() return Joint:Ball(0, 1, 0, c, p)",
         Released("Ball", 5, "Model")},
        {"local v = Vec3:new(1) v:Release() return Vec3(2):Dot(v)", Released("Dot", 2, "Vec3")},
        {"local v = Vec3:new(1) v:Release() PickInfo().position = v",
         "error: invalid type in variable assignment.\n     value is a released 'Vec3'.\n"},
        {"local s = Surface:Create() s:Release() return Pivot:Create():GetDistanceToEntity(s)",
         ArgumentError("GetDistanceToEntity", 2, "Surface", "Entity")},

        // What keeps working: releasing what the script made or loaded, any
        // entity (also from its own component), and AddRef/Release pairs.
        {"return Surface:Create():Release(), Material:Create():Release(), Vec3:new(1):Release()", "0, 0, 0"},
        {"local p = Pivot:Create() Pivot:Create(p) p:GetChild(0):Release() return p:CountChildren(), p:Release()",
         "0, 0"},
        {"local s = World:GetCurrent() return s:AddRef(), s:Release()", "2, 1"},
        {"releaseNow = true World:GetCurrent():Update() return released, select(2, pcall(doomed.GetClassName, doomed))",
         "true, invalid 'self' in function 'GetClassName'"},
    };
}

TEST_F(HostileTest, EveryWayInGetsALuaErrorAndTheIdiomsKeepWorking)
{
    ExpectLua(hostileCases);
    // The engine runs on: the state still answers, and the world updates.
    world->Update();
    EXPECT_EQ(Lua("return Vec3(1, 2, 3):Length() > 3"), "true");
}
