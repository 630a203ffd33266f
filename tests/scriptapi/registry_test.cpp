// What the registration entry makes: the 65 class tables with their bases,
// names, variables and constants, the 67 type names, and the two global
// functions that replace the standard library's.

#include "scriptapi/LuaTesting.h"

#include <string>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Checks what registration leaves in the Lua state against a table written by hand. The
    // fixture opens the Lua registry to scripts and defines a Lua function, describe, that sums up
    // a class table as one line of text. The first test builds the same line from each row and
    // compares the two, so a wrong base, a lost function or a changed count shows as differing
    // text. The other tests read the registry for type names and call the replaced global
    // functions. A change to the script classes has to be matched by the numbers here.
    struct ClassRow
    {
        // The global that holds the class table. It is also the label printed when the row fails.
        const char* name;
        const char* base; // "" for none
        bool collector; // the value classes' own, or the releasing one of other
                        // classes derived from Object (see ScriptGuard)
        int names;     // distinct function names
        // Names found in both the ".get" and the ".set" table of the class itself; inherited ones
        // count for the base's row.
        int variables; // readable and writable
        // Names found in ".get" with no partner in ".set".
        int constants; // read-only
    };

    // In registration order.
    const ClassRow classes[] = {
        {"Object", "", true, 10, 0, 18},
        {"Asset", "Object", true, 2, 1, 3},
        {"Blend", "", false, 0, 0, 5},
        {"Buffer", "Object", true, 12, 0, 0},
        {"Collision", "", false, 0, 0, 7},
        {"Color", "", false, 0, 0, 2},
        {"Component", "Object", true, 1, 0, 0},
        {"Context", "Buffer", true, 22, 0, 0},
        {"Device", "", false, 3, 0, 2},
        {"Driver", "Object", true, 1, 0, 0},
        {"GraphicsDriver", "Driver", true, 3, 0, 0},
        {"OpenGL2GraphicsDriver", "GraphicsDriver", true, 0, 0, 0},
        {"OpenGLES2GraphicsDriver", "GraphicsDriver", true, 0, 0, 0},
        {"NetworkDriver", "Driver", true, 2, 0, 0},
        {"PhysicsDriver", "Driver", true, 2, 0, 0},
        {"NewtonDynamicsPhysicsDriver", "PhysicsDriver", true, 0, 0, 0},
        {"SoundDriver", "Driver", true, 2, 0, 0},
        {"OpenALSoundDriver", "SoundDriver", true, 1, 0, 0},
        {"Entity", "Object", true, 103, 6, 11},
        {"Attractor", "Entity", true, 7, 3, 0},
        {"Bone", "Entity", true, 0, 0, 0},
        {"Brush", "Entity", true, 0, 0, 0},
        {"Camera", "Entity", true, 19, 0, 0},
        {"Emitter", "Entity", true, 50, 0, 0},
        {"Joint", "Entity", true, 6, 0, 0},
        {"Light", "Entity", true, 2, 0, 0},
        {"DirectionalLight", "Light", true, 1, 0, 0},
        {"PointLight", "Light", true, 1, 0, 0},
        {"SpotLight", "Light", true, 3, 0, 0},
        {"Listener", "Entity", true, 1, 0, 0},
        {"Model", "Entity", true, 11, 0, 0},
        {"Pivot", "Entity", true, 1, 0, 0},
        {"Sprite", "Entity", true, 4, 0, 0},
        {"Event", "Object", true, 3, 3, 13},
        {"Font", "Asset", true, 4, 0, 4},
        {"Interpreter", "", false, 44, 0, 0},
        {"Key", "", false, 0, 0, 101},
        {"Map", "", false, 1, 0, 1},
        {"Material", "Asset", true, 32, 0, 0},
        {"AABB", "Object", true, 9, 5, 0},
        {"dVec3", "Object", true, 16, 6, 0},
        {"Mat3", "Object", true, 8, 0, 0},
        {"Mat4", "Object", true, 14, 4, 0},
        {"Math", "", false, 23, 0, 0},
        {"Plane", "Object", true, 9, 0, 0},
        {"Quat", "Object", true, 8, 0, 0},
        {"Vec2", "Object", true, 7, 4, 0},
        {"Vec3", "Object", true, 19, 6, 0},
        {"Vec4", "Object", true, 7, 8, 0},
        {"PickInfo", "Object", true, 3, 6, 0},
        {"Prefab", "Map", false, 1, 0, 0},
        {"Shader", "Asset", true, 19, 0, 0},
        {"Shape", "Asset", true, 8, 0, 0},
        {"Sound", "Asset", true, 3, 0, 6},
        {"Source", "Object", true, 17, 0, 3},
        {"Stream", "Object", true, 20, 0, 0},
        {"Surface", "Object", true, 27, 0, 0},
        {"Texture", "Asset", true, 16, 0, 19},
        {"Transform", "", false, 5, 0, 0},
        {"Window", "Object", true, 31, 0, 5},
        {"World", "Object", true, 10, 0, 0},
        {"Debug", "", false, 3, 0, 0},
        {"FileSystem", "", false, 22, 0, 2},
        {"System", "", false, 5, 0, 0},
        {"Time", "", false, 9, 0, 0},
    };

    class RegistryTest : public LuaTest
    {
    protected:
        // Defines describe, which gives for example "Object true 2 1 3" for Asset. It reads with
        // rawget and pairs, so entries reached through a base's metatable are not counted. A
        // missing table yields "no table" and a wrong metatable "other base", so both end as a
        // readable mismatch and not as a Lua error. A name with a setter but no getter would be in
        // neither count.
        void SetUp() override
        {
            // The base fixture goes first because the calls below work on the state in
            // Interpreter::L.
            LuaTest::SetUp();
            // Scripts cannot reach the registry (debug.getregistry is
            // refused): the test hands it to them as "registry".
            lua_pushvalue(Interpreter::L, LUA_REGISTRYINDEX);
            // Takes the pushed registry off the stack again, so the stack is as it was before.
            lua_setglobal(Interpreter::L, "registry");
            // Counts of a class table: distinct function names (operators,
            // "new" and ".call" included; metamethods and the collector
            // left out), variables (with a setter) and constants (getter
            // only); its base's table, or "" for none.
            ASSERT_EQ(Lua("function describe(name, base) "
                          "  local t = rawget(_G, name) "
                          "  if type(t) ~= 'table' then return 'no table' end "
                          "  local names, variables, constants = 0, 0, 0 "
                          "  for k, v in pairs(t) do "
                          "    if type(v) == 'function' and k:sub(1, 2) ~= '__' and k ~= '.collector' then "
                          "      names = names + 1 end end "
                          "  local get, set = rawget(t, '.get') or {}, rawget(t, '.set') or {} "
                          "  for k in pairs(get) do "
                          "    if set[k] then variables = variables + 1 else constants = constants + 1 end end "
                          "  local expected = base == '' and registry.tolua_commonclass or rawget(_G, base) "
                          "  local found = getmetatable(t) == expected and base or 'other base' "
                          "  return table.concat({found, tostring(rawget(t, '.collector') ~= nil), names, variables, "
                          "                       constants}, ' ') "
                          "end"),
                      "");
        }
    };
}

// Each row is compared as a whole line. A class without a base gives an empty first field on both
// sides, so Object is expected as " true 10 0 18", with the leading space.
TEST_F(RegistryTest, EveryClassTableHasItsBaseNamesVariablesAndConstants)
{
    // The order of the rows plays no part here. A class is checked once it has a row.
    for (const ClassRow& row : classes)
    {
        // The first operand is made a std::string because two plain C strings cannot be joined
        // with +. The fields must keep the order and single spaces of the table.concat in
        // describe.
        std::string expected = std::string(row.base) + " " + (row.collector ? "true" : "false") + " " +
                               std::to_string(row.names) + " " + std::to_string(row.variables) + " " +
                               std::to_string(row.constants);
        // EXPECT and not ASSERT, so one wrong class does not hide the rows after it. Name and base
        // are pasted between single quotes in the Lua text and so must not contain one.
        EXPECT_EQ(Lua(std::string("return describe('") + row.name + "', '" + row.base + "')"), expected) << row.name;
    }
}

// A registry entry counts as a type when the pair holds both ways: the name leads to a table and
// that table leads back to the name. The "const " prefix, six characters long, sorts the entries
// into two totals. tolua_commonclass is left out as it is the shared metatable of classes without
// a base. Face and Quorvane::Plane are registered types with no global table of that name.
TEST_F(RegistryTest, SixtySevenTypeNamesEachWithItsConstForm)
{
    // tolua++ keeps name -> metatable and metatable -> name in the registry.
    EXPECT_EQ(Lua("local r, n, c = registry, 0, 0 "
                  "for k, v in pairs(r) do "
                  "  if type(k) == 'string' and type(v) == 'table' and r[v] == k and k ~= 'tolua_commonclass' then "
                  "    if k:sub(1, 6) == 'const ' then c = c + 1 else n = n + 1 end end end "
                  "return n, c, r['Face'] ~= nil, r['Quorvane::Plane'] ~= nil, rawget(_G, 'Face'), "
                  "rawget(_G, 'Quorvane::Plane')"),
              "67, 67, true, true, nil, nil");
}

// Two checks are needed, since the standard dofile and require are C functions as well.
TEST_F(RegistryTest, TheEnginesDofileAndRequireReplaceTheStandardOnes)
{
    // "C" rules out a replacement written in Lua; it does not yet tell the engine's function from
    // the standard one.
    EXPECT_EQ(Lua("return debug.getinfo(dofile).what, debug.getinfo(require).what"), "C, C");
    // This tells them apart: the standard dofile raises an error for a missing file, while the
    // engine's returns false as its first result. A raised error would come back from Lua() as
    // error text, not as "false".
    EXPECT_EQ(Lua("local ok, path = dofile('Scripts/NoSuchScript.lua') return ok"), "false");
}
