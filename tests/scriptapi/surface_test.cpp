// The Surface script class over the headless graphics driver: the vertex
// overload chains, attribute reads and writes, the checked vertex, triangle
// and coordinate set numbers, normals, boxes, materials, Add and Pick.

#include "scriptapi/LuaTesting.h"

#include "graphics/GraphicsDriver.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "physics/bullet/BulletPhysicsDriver.h"

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Exercises the Surface script class on one shared surface, the Lua global s, which SetUp
    // creates and TearDown releases. Tests fill it from Lua, often with the one-triangle helper,
    // and compare what Lua reads back as text. The helpers v2, v3 and v4 turn vectors into short
    // strings so that a row can check whole values. Rows run in order on the same surface, so
    // indices and counts build up from row to row.
    class SurfaceBindingTest : public LuaTest
    {
    protected:
        // Both drivers exist before s is created. The returned counts prove that each test starts
        // from an empty surface.
        void SetUp() override
        {
            LuaTest::SetUp();
            graphics = new HeadlessGraphicsDriver;
            physics = BulletPhysicsDriver::Create();
            PhysicsDriver::SetCurrent(physics);
            // %g drops trailing zeros, which is why expected values read "1 2 3" and "0.5 0.25".
            ASSERT_EQ(Lua("s = Surface:Create()\n"
                          "function v2(v) return string.format('%g %g', v.x, v.y) end\n"
                          "function v3(v) return string.format('%g %g %g', v.x, v.y, v.z) end\n"
                          "function v4(v) return string.format('%g %g %g %g', v.x, v.y, v.z, v.w) end\n"
                          "return tolua.type(s), s:CountVertices(), s:CountTriangles()"),
                      "Surface, 0, 0");
        }

        // The surface is released from Lua first, while the drivers and the Lua state still exist.
        void TearDown() override
        {
            Lua("s:Release()");
            delete physics;
            delete graphics;
            LuaTest::TearDown();
        }

        // A triangle in the xy plane facing +z: (0, 0, 0), (1, 0, 0), (0, 1, 0).
        void Triangle() { ASSERT_EQ(Lua("s:AddVertex(0, 0, 0) s:AddVertex(1, 0, 0) s:AddVertex(0, 1, 0) "
                                        "return s:AddTriangle(0, 1, 2)"),
                                    "0"); }

        HeadlessGraphicsDriver* graphics = nullptr;
        BulletPhysicsDriver* physics = nullptr;
    };
}

// AddVertex returns the new vertex's index, the count before the call. The long number form takes
// 3 for position, 3 for normal, 2 and 2 for the coordinate sets and 4 for colour, 14 in all. What
// a shorter form leaves out becomes normal 0, coordinates 0 and colour white.
TEST_F(SurfaceBindingTest, EveryAddVertexFormStoresTheSameDefaults)
{
    // Lua evaluates results from left to right, so a row may add a vertex and read it back in the
    // same return. Indices 0 to 6 are used up by the valid calls; the final count of 7 shows that
    // the failed one added nothing.
    ExpectLua({
        {"return s:AddVertex(1, 2, 3), s:AddVertex(Vec3(1, 2, 3)), s:CountVertices()", "0, 1, 2"},
        {"return v3(s:GetVertexPosition(0)), v3(s:GetVertexNormal(0)), v2(s:GetVertexTexCoords(0)), "
         "v2(s:GetVertexTexCoords(0, 1)), v4(s:GetVertexColor(0))",
         "1 2 3, 0 0 0, 0 0, 0 0, 1 1 1 1"},
        {"return v3(s:GetVertexPosition(1)), v3(s:GetVertexNormal(1)), v2(s:GetVertexTexCoords(1)), "
         "v2(s:GetVertexTexCoords(1, 1)), v4(s:GetVertexColor(1))",
         "1 2 3, 0 0 0, 0 0, 0 0, 1 1 1 1"},
        {"return s:AddVertex(0, 0, 0, 0, 1, 0, 0.5, 0.25, 0.75, 1, 1, 0, 0, 1)", "2"},
        {"return v3(s:GetVertexNormal(2)), v2(s:GetVertexTexCoords(2)), v2(s:GetVertexTexCoords(2, 1)), "
         "v4(s:GetVertexColor(2))",
         "0 1 0, 0.5 0.25, 0.75 1, 1 0 0 1"},
        {"return s:AddVertex(Vec3(4), Vec3(0, 0, 1)), v3(s:GetVertexNormal(3)), v4(s:GetVertexColor(3))",
         "3, 0 0 1, 1 1 1 1"},
        {"return s:AddVertex(Vec3(5), Vec3(0, 0, 1), Vec2(0.5, 0.25)), v2(s:GetVertexTexCoords(4)), "
         "v2(s:GetVertexTexCoords(4, 1))",
         "4, 0.5 0.25, 0 0"},
        {"return s:AddVertex(Vec3(6), Vec3(0, 0, 1), Vec2(0.5), Vec2(0.25)), v2(s:GetVertexTexCoords(5, 1))",
         "5, 0.25 0.25"},
        {"return s:AddVertex(Vec3(7), Vec3(0, 0, 1), Vec2(0), Vec2(0), s:GetVertexColor(2)), v4(s:GetVertexColor(6))",
         "6, 1 0 0 1"},
        // nil fails every vector form and the number form reports.
        {"return s:AddVertex(Vec3(1, 2, 3), nil)",
         "error: error in function 'AddVertex'.\n     argument #2 is 'Vec3'; 'number' expected.\n"},
        {"return s:CountVertices()", "7"},
    });
}

// Setters take either plain numbers or a vector, and both must store the same thing. For
// coordinates the last argument picks the set, 0 when left out: (0, 0.75, 1, 1) writes 0.75 and 1
// to set 1 of vertex 0.
TEST_F(SurfaceBindingTest, AttributesAreWrittenAndReadByEitherForm)
{
    // Index 1.9 reads vertex 1, hence "7 8 9". In the colour error self is argument 1 and the
    // index argument 2. Three colour numbers do not fill the number form, so the vector form
    // reports argument 3.
    ExpectLua({
        {"s:AddVertex(0, 0, 0) s:AddVertex(0, 0, 0) s:AddVertex(0, 0, 0)", ""},
        {"s:SetVertexPosition(0, 4, 5, 6) s:SetVertexPosition(1, Vec3(7, 8, 9)) "
         "return v3(s:GetVertexPosition(0)), v3(s:GetVertexPosition(1))",
         "4 5 6, 7 8 9"},
        {"s:SetVertexNormal(0, 0, 1, 0) s:SetVertexNormal(1, Vec3(1, 0, 0)) "
         "return v3(s:GetVertexNormal(0)), v3(s:GetVertexNormal(1))",
         "0 1 0, 1 0 0"},
        {"s:SetVertexTexCoords(0, 0.5, 0.25) s:SetVertexTexCoords(0, 0.75, 1, 1) s:SetVertexTexCoords(1, Vec2(0.25), 1) "
         "return v2(s:GetVertexTexCoords(0)), v2(s:GetVertexTexCoords(0, 1)), v2(s:GetVertexTexCoords(1, 1))",
         "0.5 0.25, 0.75 1, 0.25 0.25"},
        {"s:SetVertexColor(0, 1, 0, 0, 1) s:SetVertexColor(1, s:GetVertexColor(0)) return v4(s:GetVertexColor(1))",
         "1 0 0 1"},
        {"s:SetVertexTangent(2, 1, 0, 0) s:SetVertexBinormal(2, 0, 0, 1) "
         "return v3(s:GetVertexTangent(2)), v3(s:GetVertexBinormal(2))",
         "1 0 0, 0 0 1"},
        // A number with a fraction is truncated; results are copies.
        {"return v3(s:GetVertexPosition(1.9))", "7 8 9"},
        {"local p = s:GetVertexPosition(0) p.x = 99 return s:GetVertexPosition(0).x", "4"},
        {"return s:SetVertexColor(0, 1, 0, 0)",
         "error: error in function 'SetVertexColor'.\n     argument #3 is 'number'; 'const Vec4' expected.\n"},
        {"return s:SetVertexPosition(0, nil)",
         "error: error in function 'SetVertexPosition'.\n     argument #3 is 'nil'; 'number' expected.\n"},
        {"return Surface.CountVertices(nil)", "error: invalid 'self' in function 'CountVertices'"},
    });
}

// With one triangle the valid vertices are 0 to 2 and the valid triangle is 0, so 3 and 1 are the
// first numbers past the end.
TEST_F(SurfaceBindingTest, NumbersOutsideTheSurfaceAreLuaErrorsThatChangeNothing)
{
    Triangle();
    // 1e12 and -1e300 do not fit a 32-bit int, and converting such a number has no defined result
    // in C++, so the range must be settled before the conversion. The last row reads counts and a
    // position again to show that the refused calls left them alone.
    ExpectLua({
        {"return s:GetVertexPosition(3)", "error: Invalid vertex indice."},
        {"return s:GetVertexNormal(-1)", "error: Invalid vertex indice."},
        {"return s:GetVertexTangent(3)", "error: Invalid vertex indice."},
        {"return s:GetVertexBinormal(1e12)", "error: Invalid vertex indice."},
        {"return s:GetVertexColor(-1e300)", "error: Invalid vertex indice."},
        {"return s:SetVertexPosition(3, 1, 1, 1)", "error: Invalid vertex indice."},
        {"return s:SetVertexNormal(-5, Vec3(1))", "error: Invalid vertex indice."},
        {"return s:SetVertexColor(9, 1, 1, 1, 1)", "error: Invalid vertex indice."},
        {"return s:SetVertexTangent(3, 0, 0, 0)", "error: Invalid vertex indice."},
        {"return s:SetVertexBinormal(3, 1, 0, 0)", "error: Invalid vertex indice."},
        {"return s:SetVertexTexCoords(3, 0, 0)", "error: Invalid vertex indice."},
        {"return s:GetVertexTexCoords(0, 2)", "error: Invalid texture coordinate set."},
        {"return s:SetVertexTexCoords(0, Vec2(1), -1)", "error: Invalid texture coordinate set."},
        {"return s:AddIndice(3)", "error: Invalid vertex indice."},
        {"return s:AddTriangle(0, 1, 3)", "error: Invalid vertex indice."},
        {"return s:GetTriangleNormal(1)", "error: Invalid triangle index."},
        {"return s:GetTriangleNormal(-1)", "error: Invalid triangle index."},
        {"return s:CountVertices(), s:CountTriangles(), v3(s:GetVertexPosition(2))", "3, 1, 0 1 0"},
    });
}

// A triangle's normal follows the order of its corners: (1, 0, 0) cross (0, 1, 0) gives +z.
TEST_F(SurfaceBindingTest, TrianglesNormalsAndBox)
{
    Triangle();
    // The helper's triangle holds index slots 0 to 2, so AddIndice returns 3, 4 and 5, and the
    // third completes triangle 1. Its order 0, 2, 1 is the reverse of the first, which turns the
    // normal to -z. Changing box.min.x must not reach the surface, which still gives 0.
    ExpectLua({
        {"return s:AddIndice(0), s:AddIndice(2), s:AddIndice(1), s:CountTriangles()", "3, 4, 5, 2"},
        {"return v3(s:GetTriangleNormal(0)), v3(s:GetTriangleNormal(1))", "0 0 1, 0 0 -1"},
        {"return s:UpdateTangentsAndBinormals()", "true"},
        // The box is the surface's stored one, a copy.
        {"local box = s:GetAABB() box.min.x = 5 return tolua.type(box), s:GetAABB().min.x", "AABB, 0"},
    });
}

// The vertices start with normal 0, so the first row proves that UpdateNormals computes them from
// the triangle.
TEST_F(SurfaceBindingTest, UpdateNormalsSmoothsAndFlipNormalsTurnsTheTriangles)
{
    Triangle();
    // FlipNormals is checked on the triangle. The next UpdateNormals then derives -z for the
    // vertex from the turned triangle, so the order of the rows matters.
    ExpectLua({
        {"s:UpdateNormals() return v3(s:GetVertexNormal(0)), v3(s:GetVertexNormal(2))", "0 0 1, 0 0 1"},
        {"s:FlipNormals() return v3(s:GetTriangleNormal(0))", "0 0 -1"},
        {"s:UpdateNormals(true, 0.01, 0) return v3(s:GetVertexNormal(0))", "0 0 -1"},
    });
}

// Add copies the surface it is called on into its argument: s into t twice makes 2 x 3 vertices
// and 2 x 1 triangles.
TEST_F(SurfaceBindingTest, MaterialsAndAdd)
{
    Triangle();
    // Adding s to itself is the delicate case, as the source grows while it is being copied. It
    // must double once, from 3 to 6 vertices, and stop.
    ExpectLua({
        {"m = Material:Create() s:SetMaterial(m) return rawequal(s:GetMaterial(), m), tolua.type(s:GetMaterial())",
         "true, Material"},
        {"s:SetMaterial(nil) return s:GetMaterial()", "nil"},
        {"t = Surface:Create() s:Add(t, Mat4()) s:Add(t, Mat4()) return t:CountVertices(), t:CountTriangles()",
         "6, 2"},
        {"s:Add(s, Mat4()) return s:CountVertices(), s:CountTriangles()", "6, 2"},
        {"return s:Add(nil, Mat4())",
         "error: error in function 'Add'.\n     argument #2 is 'nil'; 'Surface' expected.\n"},
        {"return s:Add(t, nil)", "error: error in function 'Add'.\n     argument #3 is 'nil'; 'value' expected.\n"},
    });
}

// The picks run from z = 1 to z = -1 and meet the triangle's plane at z = 0. (0.25, 0.25) lies
// inside, as x + y is below 1, while (2, 2) lies well outside.
TEST_F(SurfaceBindingTest, PickCastsOrSweepsThroughTheTriangles)
{
    Triangle();
    // At (1.2, 0.2) the ray misses, but the corner (1, 0, 0) is only 0.2 away in x and in y, so
    // the swept box touches it. A box of size 0 gives the same answer as the plain ray. The hit
    // position is written into the PickInfo passed in.
    ExpectLua({
        {"pick = PickInfo() return s:Pick(Vec3(0.25, 0.25, 1), Vec3(0.25, 0.25, -1), pick), v3(pick.position)",
         "true, 0.25 0.25 0"},
        {"return s:Pick(Vec3(2, 2, 1), Vec3(2, 2, -1), PickInfo())", "false"},
        {"return s:Pick(Vec3(2, 2, 1), Vec3(2, 2, -1), PickInfo(), Vec3(0), false)", "false"},
        // A swept box reaches the triangle a ray passes by.
        {"return s:Pick(Vec3(1.2, 0.2, 1), Vec3(1.2, 0.2, -1), PickInfo(), Vec3(0.5), true)", "true"},
        {"return s:Pick(Vec3(0), Vec3(1), nil)",
         "error: error in function 'Pick'.\n     argument #4 is 'nil'; 'value' expected.\n"},
    });
}

using SurfaceBindingWithoutDriver = LuaTest;

// Uses the plain Lua fixture, which has none of the driver setup above.
TEST_F(SurfaceBindingWithoutDriver, CreateGivesNil)
{
    // Both the current driver and the creator are cleared, so that neither can supply one to
    // Create.
    GraphicsDriver::SetCurrent(nullptr);
    GraphicsDriver::SetCreator(nullptr);
    // Scripts get nil to test for, not a Lua error that would end them.
    EXPECT_EQ(Lua("return Surface:Create()"), "nil");
}
