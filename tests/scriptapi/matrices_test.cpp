// AABB, dVec3, Mat3, Mat4, Math, Plane and Quat from scripts.

#include "scriptapi/LuaTesting.h"

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Exercises the bounding box, double vector, matrix, plane, quaternion and Math bindings by
    // running Lua chunks and comparing their results as text. Setup defines global Lua helpers
    // that turn vectors and matrices into strings, and the tests build on them. Names assigned
    // without local outlive their row, so the order of rows matters wherever b, m, p or row is
    // reused. One test is devoted to how long a matrix row stays usable compared with its matrix.
    class MatricesTest : public LuaTest
    {
    protected:
        // The helpers are globals because each chunk's locals vanish when it ends. s and s4 print
        // components exactly, so they suit results without rounding; near parses the ToString text
        // of two quaternions and allows 1e-6 per component; rows joins i, j, k and t with
        // semicolons.
        void SetUp() override
        {
            LuaTest::SetUp();
            // Components as text; adding 0 turns -0 into 0.
            ASSERT_EQ(Lua("function s(v) return (v.x + 0) .. ',' .. (v.y + 0) .. ',' .. (v.z + 0) end "
                          "function s4(v) return s(v) .. ',' .. (v.w + 0) end "
                          "function near(q, r) local a, b = {}, {} "
                          "  for n in q:ToString():gmatch('[^,]+') do a[#a + 1] = tonumber(n) end "
                          "  for n in r:ToString():gmatch('[^,]+') do b[#b + 1] = tonumber(n) end "
                          "  for i = 1, 4 do if math.abs(a[i] - b[i]) > 1e-6 then return false end end return true end "
                          "function rows(m) return s4(m.i) .. ';' .. s4(m.j) .. ';' .. s4(m.k) .. ';' .. s4(m.t) end"),
                      "");
        }
    };
}

// Six numbers are sorted per axis: 1, 2, 3 and 0, -1, 5 give min 0,-1,3 and max 1,2,5. Two vectors
// are taken as they come, even with min above max. Size, center and radius are stored values, so
// assigning max leaves them stale until Update: 2,2,2 becomes 4,4,4, and the radius is half the
// diagonal, sqrt(48) / 2.
TEST_F(MatricesTest, AABB)
{
    // b.max is a live reference, so m.x = 10 widens b itself to x 0 to 10 with y and z 0 to 4. The
    // optional last argument is a margin: x = 11 is outside until a margin of 1 is given. For
    // planes, y + 1 is positive over the whole box and gives 1, y - 5 is negative and gives -1,
    // and y - 2 changes sign and gives 0.
    ExpectLua({
        {"local b = AABB(1, 2, 3, 0, -1, 5) return s(b.min), s(b.max), s(b.size), s(b.center)",
         "0,-1,3, 1,2,5, 1,3,2, 0.5,0.5,4"},
        {"local b = AABB(Vec3(1, 1, 1), Vec3(0, 2, 0)) return s(b.min), s(b.max)", "1,1,1, 0,2,0"},
        {"local b = AABB() return s(b.min), s(b.max), b.radius", "0,0,0, 0,0,0, 0"},
        {"b = AABB(0, 0, 0, 2, 2, 2) b.max = Vec3(4, 4, 4) return s(b.size), s(b.center)", "2,2,2, 1,1,1"},
        {"b:Update() return s(b.size), s(b.center), math.abs(b.radius - math.sqrt(48) / 2) < 1e-5", "4,4,4, 2,2,2, true"},
        {"local m = b.max m.x = 10 return b.max.x, b:IntersectsPoint(Vec3(9, 1, 1)), b:IntersectsPoint(Vec3(11, 1, 1))",
         "10, true, false"},
        {"return b:IntersectsPoint(Vec3(11, 1, 1), 1)", "true"},
        {"return b:IntersectsAABB(AABB(11, 0, 0, 12, 1, 1)), b:IntersectsAABB(AABB(11, 0, 0, 12, 1, 1), 1)",
         "false, true"},
        {"return b:IntersectsPlane(Plane(0, 1, 0, 1)), b:IntersectsPlane(Plane(0, 1, 0, -5)), "
         "b:IntersectsPlane(Plane(0, 1, 0, -2))",
         "1, -1, 0"},
        {"return b:IntersectsLine(Vec3(-1, 1, 1), Vec3(20, 1, 1)), b:IntersectsLine(Vec3(-1, 9, 1), Vec3(20, 9, 1))",
         "true, false"},
        {"return AABB(0, 0, 0, 1, 1, 1):DistanceToPoint(Vec3(4, 0.5, 0.5)), "
         "AABB(0, 0, 0, 1, 1, 1):DistanceToPoint(Vec3(4, 0.5, 0.5), 1)",
         "3, 2"},
        {"b.radius = 2.5 return b.radius", "2.5"},
        {"b.min = nil", "error: invalid type in variable assignment.\n     value is 'nil'; 'value' expected.\n"},
        {"b.radius = 'x'", "error: invalid type in variable assignment.\n     value is 'string'; 'number' expected.\n"},
        {"return AABB(1, 2, 3)", "error: error in function 'new'.\n     argument #2 is 'number'; '[no object]' expected.\n"},
        {"return AABB.Update(nil)", "error: invalid 'self' in function 'Update'"},
        {"return AABB(1, 2, 3, 4, 5, 6):IntersectsPoint()",
         "error: error in function 'IntersectsPoint'.\n     argument #2 is '[no object]'; 'const Vec3' expected.\n"},
    });
}

// Missing components repeat the last one given, so 1, 2 and the text '1,2' both become 1,2,2. The
// constructors also return their arguments after the object, which is why new_local(5) has a
// second result, and it arrives as a string. An object made by new belongs to the script until
// tolua.takeownership hands it to the collector.
TEST_F(MatricesTest, dVec3)
{
    // Index 3 and -1 both fall back to x, and 1.9 is cut to 1. Components keep full double
    // precision, so 0.1 reads back equal, whereas Length comes only within 1e-8 of it. Mixing with
    // a Vec3 still gives a dVec3, but a number works only as the right operand. The last two rows
    // fetch the operator from the metatable because that is the way to call it with a nil left
    // side.
    ExpectLua({
        {"local v, t = dVec3(5) return v.x, v.y, v.z", "5, 5, 5"},
        {"local v, t = dVec3:new_local(5) return type(t), t", "string, 5"},
        {"local v, a, b = dVec3:new_local(1, 2) return s(v), a, b", "1,2,2, 1, 2"},
        {"local v, a, b, c = dVec3:new(1, 2, 3) tolua.takeownership(v) return s(v), a, b, c", "1,2,3, 1, 2, 3"},
        {"local v, t = dVec3:new_local('1,2') return s(v), t", "1,2,2, 1,2"},
        {"return s(dVec3(Vec3(1.5, 2, 3)))", "1.5,2,3"},
        {"local v = dVec3(1, 2, 3) v.r = 7 v.b = 0.1 return v.x, v.z == 0.1", "7, true"},
        {"local v = dVec3(1, 2, 3) return v[0], v[1], v[2], v[3], v[-1], v[1.9]", "1, 2, 3, 1, 1, 2"},
        {"local v = dVec3(1, 2, 3) v[2] = 0.1 return v.z == 0.1", "true"},
        {"return dVec3(0.1, 0, 0):Length() == 0.1, math.abs(dVec3(0.1, 0, 0):Length() - 0.1) < 1e-8", "false, true"},
        {"return s(dVec3(1, 2, 3) * 2), s(dVec3(1, 2, 3) * dVec3(2, 2, 2)), s(dVec3(2, 4, 6) / 2)", "2,4,6, 2,4,6, 1,2,3"},
        {"local d = dVec3(1, 2, 3) - Vec3(1, 1, 1) return tolua.type(d), s(d)", "dVec3, 0,1,2"},
        {"return s(dVec3(1, 2, 3) + dVec3(1, 1, 1)), s(dVec3(4, 4, 4) / dVec3(2, 1, 4))", "2,3,4, 2,4,1"},
        {"return dVec3(1, 2, 3) == dVec3(1, 2, 3), dVec3(1, 2, 3) == dVec3(1, 2, 4)", "true, false"},
        {"return dVec3(0, 0, 0):DistanceToPoint(dVec3(0, 3, 4)), dVec3(0):DistanceToPoint(Vec3(3, 4, 0))", "5, 5"},
        {"return s(dVec3(0, 0, 2):Normalize()), s(dVec3(1, -2, 3):Inverse()), s(dVec3(1, 0, 0):Cross(dVec3(0, 1, 0)))",
         "0,0,1, -1,2,-3, 0,0,1"},
        {"return dVec3(1, 2, 3):Dot(dVec3(4, 5, 6))", "32"},
        {"return 2 * dVec3(1)", "error: Attempt to perform operation on an invalid operand"},
        {"return dVec3(1) * 'x'", "error: error in function '.mul'.\n     argument #2 is 'string'; 'const dVec3' expected.\n"},
        {"local f = getmetatable(dVec3(1))['.div'] return f(nil, 2)", "error: invalid 'self' in function 'operator/'"},
        {"local f = getmetatable(dVec3(1))['.sub'] return f(nil, Vec3(1))", "error: invalid 'self' in function 'operator-'"},
    });
}

// An index outside 0 to 2 means row 0, for writing as well as reading: m[7] reads 1,2,3, and
// assigning m[7] changes m[0]. Reading a row yields a copy, so row.x = 5 leaves m[1].x at 9; a row
// has to be assigned back as a whole.
TEST_F(MatricesTest, Mat3)
{
    // The inverse uses a diagonal of 2, 4 and 8 because their reciprocals are exact in binary,
    // which lets the product be compared as text without a tolerance.
    ExpectLua({
        {"local m = Mat3() return s(m[0]), s(m[1]), s(m[2])", "1,0,0, 0,1,0, 0,0,1"},
        {"local m = Mat3(Mat4()) return s(m[0]), s(m[1]), s(m[2])", "1,0,0, 0,1,0, 0,0,1"},
        {"m = Mat3(Vec3(1, 2, 3), Vec3(4, 5, 6), Vec3(7, 8, 10)) return s(m[1]), s(m[7])", "4,5,6, 1,2,3"},
        {"m[1] = Vec3(9, 9, 9) m[7] = Vec3(0, 0, 1) return s(m[0]), s(m[1])", "0,0,1, 9,9,9"},
        {"local row = m[1] row.x = 5 return m[1].x", "9"},
        {"local t = Mat3(Vec3(1, 2, 3), Vec3(4, 5, 6), Vec3(7, 8, 9)):Transpose() return s(t[0]), s(t[2])",
         "1,4,7, 3,6,9"},
        {"local a = Mat3(Vec3(2, 0, 0), Vec3(0, 4, 0), Vec3(0, 0, 8)) local i = a:Inverse() local p = a * i "
         "return s(i[0]), s(i[1]), s(p[2]), tolua.type(p)",
         "0.5,0,0, 0,0.25,0, 0,0,1, Mat3"},
        {"m[1] = 5", "error: error in function '.seti'.\n     argument #3 is 'number'; 'Vec3' expected.\n"},
        {"m[1] = nil", "error: error in function '.seti'.\n     argument #3 is 'nil'; 'value' expected.\n"},
        {"return Mat3(Vec3(1))", "error: error in function 'new'.\n     argument #2 is 'Vec3'; '[no object]' expected.\n"},
        {"local f = getmetatable(m)['.seti'] return f(nil, 0, Vec3(1))", "error: invalid 'self' in function 'operator&[]'"},
    });
}

// A single number only replaces the first component of the identity, so Mat4(2) is not a uniform
// scale. Text with several components fills from the start and zeroes the rest: '1,2,3' gives
// 1,2,3,0 and three zero rows. Text holding one number, like '5', acts as the number and returns
// nil instead of the text as its second result.
TEST_F(MatricesTest, Mat4)
{
    // Named rows are live and indexed rows are copies: t.x = 9 through m.t moves the translation
    // to 9,6,7, while r.x = 100 through m[3] leaves it. Indices 4 and -1 write row 0. In a product
    // the right matrix acts first: with a moving x by 1 and b scaling by 2, a * b takes 1,1,1 to
    // 2,2,2 and then 3,2,2, while b * a takes it to 2,1,1 and then 4,2,2.
    ExpectLua({
        {"return Mat4() == Mat4(1), Mat4() == Mat4(Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1), Vec3(0, 0, 0))",
         "true, true"},
        {"return rows(Mat4(2))", "2,0,0,0;0,1,0,0;0,0,1,0;0,0,0,1"},
        {"local m, t = Mat4:new_local('1,2,3') return rows(m), t", "1,2,3,0;0,0,0,0;0,0,0,0;0,0,0,0, 1,2,3"},
        {"local m, t = Mat4:new_local('5') return rows(m), t", "5,0,0,0;0,1,0,0;0,0,1,0;0,0,0,1, nil"},
        {"local a = Mat4(3) local m = Mat4(a.t, a.k, a.j, a.i) return rows(m)", "0,0,0,1;0,0,1,0;0,1,0,0;3,0,0,0"},
        {"m = Mat4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1) return s(m * Vec3(0, 0, 0)), s(m:GetTranslation())",
         "5,6,7, 5,6,7"},
        {"local t = m.t t.x = 9 return s(m:GetTranslation())", "9,6,7"},
        {"local r = m[3] r.x = 100 return m.t.x, r.x, tolua.type(r)", "9, 100, Vec4"},
        {"local r = m[3] m[3] = r * 2 return rows(m)", "1,0,0,0;0,1,0,0;0,0,1,0;18,12,14,2"},
        {"m[4] = m.j m[-1] = m.j return s4(m.i)", "0,1,0,0"},
        {"local a = Mat4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1) "
         "local b = Mat4(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1) "
         "return s((a * b) * Vec3(1, 1, 1)), s((b * a) * Vec3(1, 1, 1))",
         "3,2,2, 4,2,2"},
        {"local m = Mat4(2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1) return s(m:GetScale()), rows(m:Normalize())",
         "2,3,4, 1,0,0,0;0,1,0,0;0,0,1,0;1,2,3,1"},
        {"local m = Mat4(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1) return s(m:Inverse() * Vec3(1, 2, 3))",
         "0,0,0"},
        {"return rows(Mat4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16):Transpose())",
         "1,5,9,13;2,6,10,14;3,7,11,15;4,8,12,16"},
        {"return tolua.type(Mat4():GetQuaternion()), Mat4():GetQuaternion():ToString(), s(Mat4():GetRotation())",
         "Quat, 0.000000,0.000000,0.000000,1.000000, 0,0,0"},
        {"m.t = nil", "error: invalid type in variable assignment.\n     value is 'nil'; 'value' expected.\n"},
        {"m.t = Vec3(1)", "error: invalid type in variable assignment.\n     value is 'Vec3'; 'Vec4' expected.\n"},
        {"return Vec3(1) * Mat4()", "error: error in function '.mul'.\n     argument #2 is 'Mat4'; 'const Vec3' expected.\n"},
        {"return Mat4() * 2", "error: error in function '.mul'.\n     argument #2 is 'number'; 'const Vec3' expected.\n"},
        {"local f = getmetatable(m)['.mul'] return f(nil, Mat4())", "error: invalid 'self' in function 'operator*'"},
        {"return Mat4.Transpose(nil)", "error: invalid 'self' in function 'Transpose'"},
        {"return m.i.PivotClass, m.i:GetClassName()", "1, Vec4"},
    });
}

// A row such as m.i refers into its matrix, so two things must hold: the collector may not take
// the matrix while a script can still reach the row, and an explicit Release must turn the row
// into an invalid object instead of leaving it pointing at freed memory.
TEST_F(MatricesTest, MatrixRowsAreClearedWithTheirMatrixAndKeepItAlive)
{
    // The global row is all that keeps this temporary matrix reachable. Two passes are run because
    // Lua finalises a userdata in one collection and frees it in a later one.
    ASSERT_EQ(Lua("row = Mat4(3).i collectgarbage() collectgarbage() return row.x"), "3");
    // Holding the row does not outweigh an explicit Release: the matrix goes at once, and the next
    // access to the row raises an error.
    ASSERT_EQ(Lua("local m = Mat4:new(4) row = m.i m:Release() return row.x"),
              "error: invalid 'self' in accessing variable 'x'");
    const std::string released = "error: invalid 'self' in accessing variable 'x'";
    // Reading m.t again finds the fields set on it before, while m.i has none of them, so fields
    // belong to a particular row. In the last row the peer table and environment are both
    // replaced, yet w still reads 1 after two collections, so the link that keeps the matrix alive
    // cannot be lost through either of them.
    ExpectLua({
        // A row the matrix no longer owns dies with it.
        {"local m = Mat4(2) row = m.i tolua.releaseownership(m) m:Release() return row.x", released},
        // A row found again by a weak-keyed table after the collector took
        // it and its matrix reads as released.
        {"seen = setmetatable({}, {__mode = 'k'}) seen[Mat4(5).i] = true collectgarbage() "
         "for row in pairs(seen) do return row.x end",
         released},
        // The matrix and each row keep fields of their own, also when the
        // matrix had some before its first row was read.
        {"local m = Mat4(1) m.tag = 'm' local t = m.t t.tag = 't' "
         "return m.tag, t.tag, m.t.tag, m.i.tag, tolua.getpeer(t).tag, debug.getfenv(m).tag",
         "m, t, t, nil, t, m"},
        // Replacing a row's fields leaves it holding its matrix.
        {"row = Mat4(1).t tolua.setpeer(row, {tag = 1}) local tag = row.tag debug.setfenv(row, {}) "
         "tolua.setpeer(row, nil) collectgarbage() collectgarbage() "
         "return tag, row.tag, row.w, tolua.getpeer(row), debug.getfenv(row)",
         "1, nil, 1, nil, nil"},
    });
}

// Angles are in degrees, and Sin, Cos and Tan return their argument after the result. Random
// results are checked by range only, apart from the seeded row: seeding with 7 twice must give the
// same number, which ties Math:Random to math.randomseed. Calls need the colon, because argument 1
// has to be Math itself.
TEST_F(MatricesTest, Math)
{
    // Pow2 rounds down to a power of two, so 1000 gives 512 and 1024 stays. Sgn(0) is 1, and Curve
    // with a divisor of 0 returns the target. Inc stops at the target: from 9 by 3 it gives 10,
    // not 12. IncAngle goes the short way round, 350 to 355 on the way to 10, and CurveAngle
    // covers half of those 20 degrees and returns 360 without wrapping. Hex limits 1e300 to
    // 0x7fffffff and turns NaN into 0.
    ExpectLua({
        {"local v, a = Math:Sin(30) return math.abs(v - 0.5) < 1e-9, a", "true, 30"},
        {"local v, a = Math:Cos(60) return math.abs(v - 0.5) < 1e-7, a", "true, 60"},
        {"local v, a = Math:Tan(45) return math.abs(v - 1) < 1e-7, a", "true, 45"},
        {"return Math:ATan2(1, 0), Math:ASin(1), Math:ACos(1), Math:ATan(1)", "90, 90, 0, 45"},
        {"return Math:Hex(255.9), Math:Pow2(1000), Math:Pow2(1024)", "0x000000ff, 512, 1024"},
        {"return Math:Sgn(0), Math:Sgn(-3), Math:Mod(-1, 360), Math:Curve(10, 0, 0)", "1, -1, 359, 10"},
        {"return Math:Round(1.4), Math:Round(1.5), Math:Clamp(5, 0, 2), Math:Min(3, 4), Math:Max(3, 4), Math:Abs(-2)",
         "1, 2, 2, 3, 4, 2"},
        {"return Math:Inc(10, 0, 3), Math:Inc(10, 9, 3), Math:IncAngle(10, 350, 5), Math:CurveAngle(10, 350, 2)",
         "3, 10, 355, 360"},
        {"return Math:Degrees(math.pi) - 180 < 1e-4, math.abs(Math:Radians(180) - math.pi) < 1e-6", "true, true"},
        {"local r = Math:Random() return r >= 0 and r <= 1", "true"},
        {"local r = Math:Random(5) return r >= 1 and r <= 5", "true"},
        {"local r = Math:Random(2, 3) return r >= 2 and r <= 3", "true"},
        {"math.randomseed(7) local a = Math:Random() math.randomseed(7) return a == Math:Random()", "true"},
        {"return Math:Random(nil)", "error: error in function 'Random'.\n     argument #2 is 'nil'; 'number' expected.\n"},
        {"return Math:Sin()", "error: error in function 'Sin'.\n     argument #2 is '[no object]'; 'number' expected.\n"},
        {"return Math.Sin(30)", "error: error in function 'Sin'.\n     argument #1 is 'number'; 'Math' expected.\n"},
        {"return Math:Hex(1e300), Math:Hex(0/0)", "0x7fffffff, 0x00000000"},
    });
}

// A plane built from a point and a normal measures signed distance along that normal: through y =
// 2 facing up, the point at y = 3 is at 1. A normal that is not of unit length scales the result,
// so with 0,2,0 the same point reads 2 * 3 - 4 = 2.
TEST_F(MatricesTest, Plane)
{
    // IntersectsLine writes the hit point into the vector passed in and leaves it alone on a miss,
    // hence the starting value 5. A line coming from behind the plane misses unless the fourth
    // argument is true. Inverse returns a new plane, so p still reads 1 afterwards, and Invert
    // returns nothing, so it adds no value to the list.
    ExpectLua({
        {"p = Plane(Vec3(0, 2, 0), Vec3(0, 1, 0)) return p:DistanceToPoint(Vec3(0, 3, 0)), p:DistanceToPoint(0, 3, 0), "
         "p:DistanceToPoint(5, 2, -4)",
         "1, 1, 0"},
        {"local q = Plane(Vec3(0, 2, 0), Vec3(0, 2, 0)) local before = q:DistanceToPoint(0, 0, 0) "
         "local far = q:DistanceToPoint(0, 3, 0) q:Normalize() return before, far, q:DistanceToPoint(0, 0, 0), "
         "q:DistanceToPoint(0, 1, 0) - q:DistanceToPoint(0, 0, 0)",
         "-4, 2, -4, 1"},
        {"local i = p:Inverse() return i:DistanceToPoint(0, 3, 0), p:DistanceToPoint(0, 3, 0), i:Invert()", "-1, 1"},
        {"local q = Plane(0, 1, 0, 0) local r = Vec3(5) "
         "local hit = q:IntersectsLine(Vec3(0, 1, 0), Vec3(0, -1, 0), r) return hit, s(r)",
         "true, 0,0,0"},
        {"local q = Plane(0, 1, 0, 0) local r = Vec3(5) "
         "return q:IntersectsLine(Vec3(0, -1, 0), Vec3(0, 1, 0), r), s(r), "
         "q:IntersectsLine(Vec3(0, -1, 0), Vec3(0, 1, 0), r, true), s(r)",
         "false, 5,5,5, true, 0,0,0"},
        {"return Plane(0, 1, 0, 0):IntersectsLine(Vec3(0, 1, 0), Vec3(0, -1, 0), Vec3(), 1)",
         "error: error in function 'IntersectsLine'.\n     argument #5 is 'number'; 'boolean' expected.\n"},
        {"return s(Plane(1, 0, 0, -1):IntersectsPlanes(Plane(0, 1, 0, -2), Plane(0, 0, 1, -3)))", "1,2,3"},
        {"return Plane(1, 2, 3)", "error: error in function 'new'.\n     argument #2 is 'number'; '[no object]' expected.\n"},
        {"return Plane(1, 0, 0, 0) + 1", "error: Attempt to perform operation on an invalid operand"},
    });
}

// One number fills all four components, two are refused, and a number with a vector is an angle in
// degrees about an axis. Multiplying is a method only; the * operator is an error. Inverse just
// flips the signs of x, y and z, so 1,2,3,4 becomes -1,-2,-3,4 without being scaled to unit
// length.
TEST_F(MatricesTest, Quat)
{
    // Trigonometric rounding is why near is used for rotations built from angles, while plain
    // constructor values are compared exactly. Slerp towards 0,0,0,-1 must end at 0,0,0,1: both
    // stand for the same rotation, and the sign is flipped to take the short way. Two turns of 90
    // degrees about y must equal one of 180.
    ExpectLua({
        {"return Quat():ToString()", "0.000000,0.000000,0.000000,1.000000"},
        {"local q, t = Quat:new_local(5) return q:ToString(), type(t), t", "5.000000,5.000000,5.000000,5.000000, string, 5"},
        {"return Quat(1, 2)", "error: error in function 'new'.\n     argument #2 is 'number'; '[no object]' expected.\n"},
        {"return Quat(1, 2, 3, 4):ToString()", "1.000000,2.000000,3.000000,4.000000"},
        {"local q = Quat(180, Vec3(0, 1, 0)) return near(q, Quat(0, 1, 0, 0)), math.abs(q:ToString():match('([^,]+)$')) < 1e-7",
         "true, true"},
        {"return Quat(1, 2, 3, 4):Inverse():ToString()", "-1.000000,-2.000000,-3.000000,4.000000"},
        {"return Quat(0, 0, 0, 2):Normalize():ToString()", "0.000000,0.000000,0.000000,1.000000"},
        {"local a, b = Quat(), Quat(90, Vec3(0, 1, 0)) return a:Slerp(b, 0):ToString(), a:Slerp(b, 1):ToString() == b:ToString()",
         "0.000000,0.000000,0.000000,1.000000, true"},
        {"return near(Quat(0, 0, 0, 1):Slerp(Quat(0, 0, 0, -1), 1), Quat())", "true"},
        {"return Quat():Slerp(Quat())", "error: error in function 'Slerp'.\n     argument #3 is '[no object]'; 'number' expected.\n"},
        {"local a = Quat(90, Vec3(0, 1, 0)) return near(a:Multiply(a), Quat(180, Vec3(0, 1, 0)))", "true"},
        {"return near(Quat(Vec3(0, 0, 0)), Quat()), near(Quat(Vec3(0, 360, 0)), Quat())", "true, true"},
        {"return Quat.Normalize(nil)", "error: invalid 'self' in function 'Normalize'"},
        {"return Quat() * Quat()", "error: Attempt to perform operation on an invalid operand"},
    });
}
