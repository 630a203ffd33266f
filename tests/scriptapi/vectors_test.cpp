// Vec2, Vec3, Vec4 and PickInfo from scripts: constructors and their
// fall-through order, components, operators, methods, aliases and errors.

#include "scriptapi/LuaTesting.h"

#include "foundation/Hook.h"
#include "foundation/math/Vec3.h"
#include "scene/PickInfo.h"
#include "scene/Pivot.h"

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Adds nothing to LuaTest; its own name groups these tests in their own suite.
    class VectorsTest : public LuaTest
    {
    };

    // "x,y,z" of a Vec3 value in Lua.
    const char* const show3 = "local function s(v) return v.x .. ',' .. v.y .. ',' .. v.z end ";
}

// Components left out repeat the last one given: (1, 2) becomes 1, 2, 2 and '4,5' becomes 4, 5, 5.
// The call form returns the vector alone, while new and new_local also return a number or text
// argument as a string. The chain ends with the form without arguments, so four numbers are
// reported as an unwanted argument 2. Vec4 has no constructor for scripts.
TEST_F(VectorsTest, Vec3ConstructorsFallThroughFromTheText)
{
    ExpectLua({
        {"local v = Vec3() return v.x, v.y, v.z", "0, 0, 0"},
        {"local v = Vec3(1, 2) return v.x, v.y, v.z", "1, 2, 2"},
        {"local v = Vec3(1, 2, 3) return v.x, v.y, v.z", "1, 2, 3"},
        {"local v = Vec3('4,5') return v.x, v.y, v.z", "4, 5, 5"},
        {"local v, t = Vec3(7) return v.x, v.z, t", "7, 7, nil"},
        {"local v, t = Vec3:new_local(7) return v.x, v.z, type(t), t", "7, 7, string, 7"},
        {"local v, t = Vec3:new('1,2') return v.y, t, v:Release()", "2, 1,2, 0"},
        {"local v = Vec3(dVec3(1.5, 2.25, 3)) return v.x, v.y, v.z", "1.5, 2.25, 3"},
        {"return Vec3(1, 2, 3, 4)",
         "error: error in function 'new'.\n     argument #2 is 'number'; '[no object]' expected.\n"},
        {"return Vec3:new({})", "error: error in function 'new'.\n     argument #2 is 'table'; '[no object]' expected.\n"},
        {"return Vec3.new()", "error: error in function 'new'.\n     argument #1 is '[no object]'; 'Vec3' expected.\n"},
        {"local v = Vec3:new(1) return tolua.type(v), tolua.takeownership(v)", "Vec3, true"},
        {"return Vec4(1, 2, 3, 4)", "error: Attempt to call a non-callable object."},
        {"return Vec4.new", "nil"},
        {"local v = Vec2('1,2') return v.x, v.y", "1, 2"},
        {"local v, t = Vec2:new('1,2') return v.x, v.y, t, v:Release()", "1, 2, 1,2, 0"},
        {"local v = Vec2(3) return v.x, v.y", "3, 3"},
        {"local v = Vec2(3, 4) return v.x, v.y", "3, 4"},
    });
}

TEST_F(VectorsTest, Vec3ComponentsOperatorsAndMethods)
{
    // The strings made with append are temporaries. They live until the end of this whole
    // statement, so their c_str pointers stay valid during the call; in a table declared
    // beforehand they would dangle. An index is cut to a whole number, so 1.9 reads y, and one out
    // of range reads or writes x. Components are single precision, so 0.1 does not come back equal
    // to Lua's 0.1. Normalizing a zero vector gives zero.
    ExpectLua({
        {"local v = Vec3(1, 2, 3) v.r = 9 return v.x, v.g, v.b", "9, 2, 3"},
        {"local v = Vec3(1, 2, 3) return v[0], v[1], v[2], v[5], v[-1], v[1.9]", "1, 2, 3, 1, 1, 2"},
        {"local v = Vec3(1, 2, 3) v[2] = 7 v[9] = 5 return v.x, v.z", "5, 7"},
        {"local v = Vec3(1) v.x = 0.1 return v.x == 0.1, math.abs(v.x - 0.1) < 1e-7", "false, true"},
        {"v = Vec3(1) v.x = 'abc'", "error: invalid type in variable assignment.\n     value is 'string'; 'number' expected.\n"},
        {std::string(show3).append("return s(Vec3(1, 2, 3) + Vec3(1, 1, 1))").c_str(), "2,3,4"},
        {std::string(show3).append("return s(Vec3(1, 2, 3) - Vec3(1, 1, 1))").c_str(), "0,1,2"},
        {std::string(show3).append("return s(Vec3(1, 2, 3) * 2)").c_str(), "2,4,6"},
        {std::string(show3).append("return s(Vec3(1, 2, 3) * Vec3(2, 3, 4))").c_str(), "2,6,12"},
        {std::string(show3).append("return s(Vec3(2, 4, 6) / 2)").c_str(), "1,2,3"},
        {std::string(show3).append("return s(Vec3(2, 4, 6) / Vec3(2, 4, 3))").c_str(), "1,1,2"},
        {"local d = Vec3(1, 2, 3) + dVec3(0.5) return tolua.type(d), d.x", "dVec3, 1.5"},
        {"return 2 * Vec3(1)", "error: Attempt to perform operation on an invalid operand"},
        {"return Vec3(1, 2, 3) == Vec3(1, 2, 3), Vec3(1, 2, 3) == Vec3(1, 2, 4)", "true, false"},
        {"return Vec3(3, 4, 0):Length(), Vec3(0, 0, 0):DistanceToPoint(Vec3(0, 3, 4))", "5, 5"},
        {std::string(show3).append("return s(Vec3(0, 0, 5):Normalize()), s(Vec3(0):Normalize())").c_str(),
         "0,0,1, 0,0,0"},
        {std::string(show3).append("return s(Vec3(1, -2, 3):Inverse())").c_str(), "-1,2,-3"},
        {std::string(show3).append("return s(Vec3(1, 0, 0):Cross(Vec3(0, 1, 0)))").c_str(), "0,0,1"},
        {"return Vec3(1, 2, 3):Dot(Vec3(4, 5, 6))", "32"},
        {"local a, b, c = Vec3(1, 2, 3):xy(), Vec3(1, 2, 3):zy(), Vec3(1, 2, 3):xz() "
         "return a.x, a.y, b.x, b.y, c.x, c.y, tolua.type(a)",
         "1, 2, 3, 2, 1, 3, Vec2"},
        {"return Vec3(1, 2, 3):ToString()", "1.000000, 2.000000, 3.000000"},
        {"return Vec3(1, 2, 3):GetClassName(), Vec3(1):GetClass(), Vec3(1).Vec3Class", "Vec3, 0, 9"},
    });
}

// A nil self passes the type test and is caught by a later check with a message of its own, while
// a nil vector argument is refused as "value expected". Operators are stored under names with a
// leading dot, so Vec3.add is nil. Fetching them from the metatable lets the rows pass a nil self,
// which operator syntax could not do.
TEST_F(VectorsTest, ArgumentAndSelfErrorsOfTheVectors)
{
    ExpectLua({
        {"return Vec3.Length()", "error: error in function 'Length'.\n     argument #1 is '[no object]'; 'Vec3' expected.\n"},
        {"return Vec3:Length()", "error: error in function 'Length'.\n     argument #1 is 'class Vec3'; 'Vec3' expected.\n"},
        {"return Vec3(1):Length(1)", "error: error in function 'Length'.\n     argument #2 is 'number'; '[no object]' expected.\n"},
        {"return Vec3.Length(nil)", "error: invalid 'self' in function 'Length'"},
        {"return Vec3(1):Dot(nil)", "error: error in function 'Dot'.\n     argument #2 is 'nil'; 'value' expected.\n"},
        {"return Vec3(1):Dot(Vec2(1))", "error: error in function 'Dot'.\n     argument #2 is 'Vec2'; 'const Vec3' expected.\n"},
        {"return Vec3(1) + 1", "error: error in function '.add'.\n     argument #2 is 'number'; 'const Vec3' expected.\n"},
        {"return Vec3(1) * 'x'", "error: error in function '.mul'.\n     argument #2 is 'string'; 'const Vec3' expected.\n"},
        {"return Vec3.add", "nil"},
        {"local f = getmetatable(Vec3(1))['.geti'] return f(nil, 0)", "error: invalid 'self' in function 'operator[]'"},
        {"local f = getmetatable(Vec3(1))['.seti'] return f(nil, 0, 1)", "error: invalid 'self' in function 'operator&[]'"},
        {"local f = getmetatable(Vec3(1))['.eq'] return f(nil, Vec3(1))", "error: invalid 'self' in function 'operator=='"},
        {"local f = getmetatable(Vec3(1))['.add'] return f(nil, Vec3(1))", "error: invalid 'self' in function 'operator+'"},
        {"return Vec2(1):ToString()", "1.000000, 1.000000"},
        {"return Vec2.ToString(Vec3(1))", "error: error in function 'ToString'.\n     argument #1 is 'Vec3'; 'const Vec2' expected.\n"},
        {"return Vec2(3, 4):Length(), Vec2(0):DistanceToPoint(Vec2(3, 4))", "5, 5"},
        {"local n = Vec2(0, 2):Normalize() return n.x, n.y, tolua.type(n)", "0, 1, Vec2"},
        {"return Vec2(1):DistanceToPoint(nil)",
         "error: error in function 'DistanceToPoint'.\n     argument #2 is 'nil'; 'value' expected.\n"},
        {"local v = Vec2(1, 2) v.r, v.g = 5, 6 return v.x, v.y", "5, 6"},
    });
}

// An argument passed by value or by constant reference is tested as "const "
// and its class; only the result argument of Plane:IntersectsLine, which the
// engine writes into, is tested as its class.
TEST_F(VectorsTest, ValueArgumentsOfEveryValueClassAreTestedAsConstant)
{
    // One wrong call and the parts of the message it must give; the index counts self as argument
    // 1.
    struct Case
    {
        const char* code;
        const char* function;
        int index;
        const char* expected;
    };
    // An empty table fits none of these classes, so the error names the tested class. The equality
    // rows call ".eq" directly, because Lua compares a userdata with a table as unequal without
    // calling it. Mat4()[3] supplies a Vec4, which scripts cannot construct. Mat4 multiplication
    // has several forms, and the message comes from the last one, which takes a Vec3.
    const Case cases[] = {
        {"return Vec2(1):DistanceToPoint({})", "DistanceToPoint", 2, "const Vec2"},
        {"local v = Vec3(1) return getmetatable(v)['.eq'](v, {})", ".eq", 2, "const Vec3"},
        {"return Vec3(1) - {}", ".sub", 2, "const Vec3"},
        {"return Vec3(1) + {}", ".add", 2, "const Vec3"},
        {"return Vec3(1) * {}", ".mul", 2, "const Vec3"},
        {"return Vec3(1) / {}", ".div", 2, "const Vec3"},
        {"return Vec3(1):DistanceToPoint({})", "DistanceToPoint", 2, "const Vec3"},
        {"return Vec3(1):Cross({})", "Cross", 2, "const Vec3"},
        {"return Vec3(1):Dot({})", "Dot", 2, "const Vec3"},
        {"return Mat4()[3] + {}", ".add", 2, "const Vec4"},
        {"local v = Mat4()[3] return getmetatable(v)['.eq'](v, {})", ".eq", 2, "const Vec4"},
        {"local v = dVec3(1) return getmetatable(v)['.eq'](v, {})", ".eq", 2, "const dVec3"},
        {"return dVec3(1) - {}", ".sub", 2, "const dVec3"},
        {"return dVec3(1) + {}", ".add", 2, "const dVec3"},
        {"return dVec3(1) * {}", ".mul", 2, "const dVec3"},
        {"return dVec3(1) / {}", ".div", 2, "const dVec3"},
        {"return dVec3(1):DistanceToPoint({})", "DistanceToPoint", 2, "const dVec3"},
        {"return dVec3(1):Cross({})", "Cross", 2, "const dVec3"},
        {"return dVec3(1):Dot({})", "Dot", 2, "const dVec3"},
        {"return Mat3() * {}", ".mul", 2, "const Mat3"},
        {"return Mat4() * {}", ".mul", 2, "const Vec3"},
        {"local m = Mat4() return getmetatable(m)['.eq'](m, {})", ".eq", 2, "const Mat4"},
        {"return Quat():Multiply({})", "Multiply", 2, "const Quat"},
        {"return Quat():Slerp({}, 1)", "Slerp", 2, "const Quat"},
        {"return Plane():DistanceToPoint({})", "DistanceToPoint", 2, "const Vec3"},
        {"return Plane():IntersectsLine(Vec3(), {}, Vec3())", "IntersectsLine", 3, "const Vec3"},
        {"return Plane():IntersectsLine(Vec3(), Vec3(), {})", "IntersectsLine", 4, "Vec3"},
        {"return Plane():IntersectsPlanes(Plane(), {})", "IntersectsPlanes", 3, "const Plane"},
        {"return AABB():IntersectsPoint({})", "IntersectsPoint", 2, "const Vec3"},
        {"return AABB():IntersectsAABB({})", "IntersectsAABB", 2, "const AABB"},
        {"return AABB():IntersectsPlane({})", "IntersectsPlane", 2, "const Plane"},
        {"return AABB():IntersectsLine(Vec3(), {})", "IntersectsLine", 3, "const Vec3"},
        {"return AABB():DistanceToPoint({})", "DistanceToPoint", 2, "const Vec3"},
    };
    // The offending type is "table" in every row, so the cases leave it out; the code is added to
    // the failure text to tell the rows apart.
    for (const Case& c : cases)
        EXPECT_EQ(Lua(c.code), ArgumentError(c.function, c.index, "table", c.expected)) << "for: " << c.code;
}

TEST_F(VectorsTest, Vec4FromTheEngineAndItsOperators)
{
    // The value has to come from the engine side, since Vec4 cannot be called from a script and
    // has no new.
    Interpreter::PushVec4(Vec4(1, 2, 3, 4));
    Interpreter::SetGlobal("c");
    // The second row changes the global c for the rows after it, so c + c has w = 0.5 + 0.5 = 1.
    // An index out of range falls to w here, where Vec3 falls to x. Vec4 has addition and scaling
    // but no subtraction.
    ExpectLua({
        {"return c.r, c.g, c.b, c.a", "1, 2, 3, 4"},
        {"c.a = 0.5 return c.w", "0.5"},
        {"return c[0], c[1], c[2], c[3], c[5], c[-1]", "1, 2, 3, 0.5, 0.5, 0.5"},
        {"local d = c + c return d.x, d.w", "2, 1"},
        {"local d = c * 2 return d.y, d.z", "4, 6"},
        {"return c == c * 1, c == c * 2", "true, false"},
        {"local v = c:xyz() return v.x, v.y, v.z, tolua.type(v)", "1, 2, 3, Vec3"},
        {"local v = c:xy() return v.x, v.y, tolua.type(v)", "1, 2, Vec2"},
        {"return c - c", "error: Attempt to perform operation on an invalid operand"},
    });
}

// Reading a vector member gives access to the member itself, so pos.x = 5 changes p. Assigning one
// copies the value, so a later change to v leaves p.normal alone. Nil is allowed for the entity
// but not for a vector, and 4.8 is cut to 4 for the triangle. The rows share the global p and must
// stay in this order.
TEST_F(VectorsTest, PickInfoMembers)
{
    ExpectLua({
        {"local p = PickInfo() return p.triangle, p.entity, p.surface, p.face, p.position.x, p.normal.y",
         "-1, nil, nil, nil, 0, 0"},
        {"p = PickInfo() local pos = p.position pos.x = 5 return p.position.x", "5"},
        {"local v = Vec3(1, 2, 3) p.normal = v v.x = 9 return p.normal.x", "1"},
        {"p.position = nil", "error: invalid type in variable assignment.\n     value is 'nil'; 'value' expected.\n"},
        {"p.triangle = 4.8 return p.triangle", "4"},
        {"p.entity = nil return p.entity", "nil"},
        {"p.entity = Vec3(1)", "error: invalid type in variable assignment.\n     value is 'Vec3'; 'Entity' expected.\n"},
        {"return PickInfo(1)", "error: error in function 'new'.\n     argument #2 is 'number'; '[no object]' expected.\n"},
        {"return PickInfo.position", "error: invalid 'self' in accessing variable 'position'"},
    });
}

// The pick result does not keep its entity alive; what matters is that a script then reads nil and
// not a dangling pointer.
TEST_F(VectorsTest, APickResultNeverHandsOutAnEntityThatHasDied)
{
    PickInfo* pick = new PickInfo;
    Pivot* pivot = Pivot::Create();
    pick->entity = pivot;
    Interpreter::PushObject(pick);
    Interpreter::SetGlobal("p");
    // Makes sure the entity can be seen first, so that the later nil can only come from its death.
    ASSERT_EQ(Lua("return p.entity ~= nil"), "true");
    pivot->Release();
    EXPECT_EQ(Lua("return p.entity"), "nil");
    // The pick was made with new on the C++ side, and pushing it did not give it to the collector,
    // so it is released here.
    pick->Release();
}

// A member such as position lives inside its PickInfo, so its script value is usable only as long
// as the owner exists. The two halves cover an owner held by Lua and an owner held by the engine.
TEST_F(VectorsTest, MembersReadFromAValueKeepItAliveAndDieWithIt)
{
    // The pick result goes out of scope in Lua; its member's value keeps it.
    ASSERT_EQ(Lua("position = PickInfo().position collectgarbage() collectgarbage() position.x = 3 return position.x"),
              "3");

    // An engine-owned value: the member's script value is cleared with it.
    PickInfo* pick = new PickInfo;
    Interpreter::PushObject(pick);
    Interpreter::SetGlobal("p");
    ASSERT_EQ(Lua("normal = p.normal return normal.y"), "0");
    // The global "normal" outlives the pick and must have lost its pointer by the time the next
    // rows use it.
    pick->Release();
    // A released value is reported in two ways: as an invalid self when it is the target, and as a
    // released 'Vec3' when it is an argument. Ownership of "position" cannot be taken, since it is
    // a part of another object.
    ExpectLua({
        {"return normal.y", "error: invalid 'self' in accessing variable 'y'"},
        {"return normal:Length()", "error: invalid 'self' in function 'Length'"},
        {"return Vec3(1):Dot(normal)", "error: error in function 'Dot'.\n     argument #2 is a released 'Vec3'.\n"},
        {"return tolua.takeownership(position)", "false"},
    });
}

// Follows who must free a vector. Destroy hooks count the deaths, so the checks do not depend on
// reading memory that may be gone.
TEST_F(VectorsTest, ValueResultsAndLocalValuesAreCollectedButNewValuesAreNot)
{
    // The hooks are lambdas turned into plain function pointers, which cannot capture, so the
    // counter has to be static. It keeps its value between runs and is therefore set to zero
    // separately.
    static int destroyed;
    destroyed = 0;
    ASSERT_EQ(Lua("kept = Vec3:new(1) owned = Vec3:new_local(2) called = Vec3(3) result = called:Normalize() "
                  "added = called + called"),
              "");
    // Raw pointers taken while the globals still hold the values. After the collection only the
    // first of them may be used.
    std::vector<Object*> values;
    for (const char* name : {"kept", "owned", "called", "result", "added"})
    {
        Interpreter::GetGlobal(name);
        // Reads the value on top of the stack; the Pop that follows leaves the stack as it was
        // before GetGlobal.
        values.push_back(Interpreter::ToObject(-1));
        Interpreter::Pop();
        ASSERT_NE(values.back(), nullptr) << name;
        // The unary plus turns the lambda into a function pointer.
        values.back()->AddHook(Hook::DestroyHook, +[](Object*) { ++destroyed; });
    }
    ASSERT_EQ(Lua("kept, owned, called, result, added = nil collectgarbage() collectgarbage()"), "");
    // Four of five: the values from new_local, the call form, Normalize and the addition go, and
    // the one from new stays.
    EXPECT_EQ(destroyed, 4);
    // "new" left the value to nobody: it is still there, and its script value
    // has gone, so releasing it here is the only way to free it.
    EXPECT_EQ(static_cast<Vec3*>(values[0])->x, 1.0f);
    // Drops the last reference, which the hook reports as the fifth death.
    values[0]->Release();
    EXPECT_EQ(destroyed, 5);

    // A script may hand a "new" value to the collector itself.
    ASSERT_EQ(Lua("local v = Vec3:new(4) return tolua.takeownership(v)"), "true");

    // A value the collector owns is deleted by the collector alone: the
    // script's Release is refused, and it cannot be taken twice.
    ExpectLua({
        {"local v = Vec3(6) local ok = pcall(v.Release, v) return ok, v.x, tolua.takeownership(v)", "false, 6, false"},
        {"local v = Vec3(6) return rawequal(tolua.cast(v, 'Object'), v), rawequal(tolua.cast(v, 'Vec3'), v)",
         "true, true"},
    });

    // Given up by the script, it outlives its value.
    destroyed = 0;
    // Moves a collected value the other way: after this the script value can vanish without taking
    // the vector along, and someone else has to release it.
    ASSERT_EQ(Lua("given = Vec3(7) return tolua.releaseownership(given)"), "true");
    Interpreter::GetGlobal("given");
    // The pointer is taken before the global is cleared, because afterwards Lua has no name that
    // leads to the vector.
    Object* given = Interpreter::ToObject(-1);
    Interpreter::Pop();
    ASSERT_NE(given, nullptr);
    // Hooked before the collection, so that a wrong deletion would show as a count of 1. Vectors
    // from the rows above carry no hook and cannot disturb the count.
    given->AddHook(Hook::DestroyHook, +[](Object*) { ++destroyed; });
    ASSERT_EQ(Lua("given = nil collectgarbage() collectgarbage()"), "");
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(static_cast<Vec3*>(given)->x, 7.0f);
    // The C++ side is the owner now, and this one Release is enough to destroy the vector.
    given->Release();
    EXPECT_EQ(destroyed, 1);
}
