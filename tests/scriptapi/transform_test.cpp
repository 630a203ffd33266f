// The Transform script class: points, vectors, normals, rotations and planes
// between the spaces of entities and matrices, and the overload chains that
// pick the form.

#include "scriptapi/LuaTesting.h"

#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "scene/Pivot.h"
#include "scene/World.h"

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Gives the tests two entities and one matrix whose transforms can be worked out by hand, as
    // the Lua globals a, b and shift, plus the helper v3 that turns a vector into rounded text.
    class TransformBindingTest : public LuaTest
    {
    protected:
        void SetUp() override
        {
            LuaTest::SetUp();
            // The driver exists before the world is created and is deleted after the world is
            // released.
            graphics = new HeadlessGraphicsDriver;
            world = World::Create();
            // a: moved to (10, 0, 0); b: at (0, 3, 0) and turned 90 degrees
            // about y.
            a = Pivot::Create();
            a->SetPosition(10.0f, 0.0f, 0.0f);
            b = Pivot::Create();
            b->SetPosition(0.0f, 3.0f, 0.0f);
            // This turn takes the x axis (1, 0, 0) to (0, 0, -1), which is where the negative z
            // values in the expected results come from.
            b->SetRotation(0.0f, 90.0f, 0.0f);
            for (auto [entity, name] : {std::pair<Entity*, const char*>{a, "a"}, {b, "b"}})
            {
                Interpreter::PushObject(entity);
                Interpreter::SetGlobal(name);
            }
            // The helper r rounds to three decimals and turns -0 into 0, so "%g" does not print
            // "-0"; it works because 0 is true in Lua. It is local, but the global v3 keeps it for
            // later chunks. The matrix holds its translation (5, 0, 0) in the last four numbers.
            ASSERT_EQ(Lua("local function r(x) x = math.floor(x * 1000 + 0.5) / 1000 return x == 0 and 0 or x end\n"
                          "function v3(v) return string.format('%g %g %g', r(v.x), r(v.y), r(v.z)) end\n"
                          "shift = Mat4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1)\n"
                          "return tolua.type(shift)"),
                      "Mat4");
        }

        void TearDown() override
        {
            world->Release();
            delete graphics;
            LuaTest::TearDown();
        }

        HeadlessGraphicsDriver* graphics = nullptr;
        World* world = nullptr;
        Pivot* a = nullptr;
        Pivot* b = nullptr;
    };
}

// A nil space is the world. Through b, (1, 0, 0) turns to (0, 0, -1) and then moves by (0, 3, 0),
// giving (0, 3, -1). Vectors and normals ignore the translation, and normals also come back with
// length one, so (0, 2, 0) becomes (0, 1, 0).
TEST_F(TransformBindingTest, PointsBetweenEntitiesAndMatrices)
{
    ExpectLua({
        {"return v3(Transform:Point(Vec3(1, 2, 3), nil, nil)), v3(Transform:Point(1, 2, 3, nil, nil))",
         "1 2 3, 1 2 3"},
        {"return v3(Transform:Point(0, 0, 0, a, nil)), v3(Transform:Point(Vec3(10, 0, 0), nil, a))",
         "10 0 0, 0 0 0"},
        {"return v3(Transform:Point(1, 0, 0, b, nil))", "0 3 -1"},
        {"return v3(Transform:Point(0, 0, 0, shift, Mat4())), v3(Transform:Point(Vec3(5, 1, 0), Mat4(), shift))",
         "5 0 0, 0 1 0"},
        {"return v3(Transform:Vector(1, 0, 0, a, nil)), v3(Transform:Vector(Vec3(1, 0, 0), shift, Mat4()))",
         "1 0 0, 1 0 0"},
        {"return v3(Transform:Normal(1, 0, 0, b, nil)), v3(Transform:Normal(Vec3(0, 2, 0), shift, Mat4()))",
         "0 0 -1, 0 1 0"},
        {"return tolua.type(Transform:Vector(1, 0, 0, nil, nil)), tolua.type(Transform:Normal(Vec3(1), nil, nil))",
         "Vec3, Vec3"},
    });
}

// A quaternion returns a quaternion, while three angles or a Vec3 return a Vec3. A zero rotation
// in b is 90 degrees about y in the world, and the reverse gives zero. The matrix only translates,
// so 45 degrees stay 45.
TEST_F(TransformBindingTest, RotationsKeepTheirKind)
{
    ExpectLua({
        {"return tolua.type(Transform:Rotation(Quat(), a, b)), tolua.type(Transform:Rotation(0, 90, 0, a, b))",
         "Quat, Vec3"},
        {"return v3(Transform:Rotation(0, 0, 0, b, nil)), v3(Transform:Rotation(Vec3(0, 90, 0), nil, b))",
         "0 90 0, 0 0 0"},
        {"return tolua.type(Transform:Rotation(Quat(), shift, Mat4())), v3(Transform:Rotation(0, 45, 0, shift, Mat4()))",
         "Quat, 0 45 0"},
        {"return v3(Transform:Rotation(Vec3(0, 45, 0), shift, Mat4()))", "0 45 0"},
    });
}

TEST_F(TransformBindingTest, PlanesTakeAndGiveTheScriptClassPlane)
{
    // The first row leaves its result in the global p for the next two. The shift runs along x, so
    // the plane y = 5 stays where it is, and the point at y = 6 lies 1 above it.
    ExpectLua({
        // The plane y = 2 of b's space is y = 5 in the world.
        {"p = Transform:Plane(Plane(0, 1, 0, -2), b, nil) return tolua.type(p), p:DistanceToPoint(0, 5, 0)",
         "Plane, 0"},
        {"return Transform:Plane(p, shift, Mat4()):DistanceToPoint(5, 5, 0)", "0"},
        {"return Transform:Plane(Transform:Plane(p, nil, nil), nil, nil):DistanceToPoint(0, 6, 0)", "1"},
        {"return Transform:Plane(Vec3(1), nil, nil)",
         "error: error in function 'Plane'.\n     argument #2 is 'Vec3'; 'const Plane' expected.\n"},
    });
}

// When no form fits, the message comes from the last one tried, which takes a Vec3 and two
// entities. That is why four plain numbers are reported as a wrong argument 2. A missing space is
// an error, although an explicit nil is accepted as the world.
TEST_F(TransformBindingTest, EveryFormNeedsBothSpaces)
{
    ExpectLua({
        {"return Transform:Point(Vec3(1, 2, 3), a)",
         "error: error in function 'Point'.\n     argument #4 is '[no object]'; 'Entity' expected.\n"},
        {"return Transform:Point(1, 2, 3, a)",
         "error: error in function 'Point'.\n     argument #2 is 'number'; 'const Vec3' expected.\n"},
        // A matrix fails the entity forms and nil fails the matrix forms.
        {"return Transform:Point(Vec3(1), shift, nil)",
         "error: error in function 'Point'.\n     argument #3 is 'Mat4'; 'Entity' expected.\n"},
        {"return Transform:Rotation(nil, a, b)",
         "error: error in function 'Rotation'.\n     argument #2 is 'nil'; 'value' expected.\n"},
        {"return Transform.Point(Vec3(1), nil, nil)",
         "error: error in function 'Point'.\n     argument #1 is 'Vec3'; 'Transform' expected.\n"},
    });
}

// With nil on both sides the result has the same value as the input, so identity has to be
// checked: rawequal skips the equality operator, and writing to r must leave v.x at 1.
TEST_F(TransformBindingTest, ResultsAreCopies)
{
    ExpectLua({
        {"local v = Vec3(1, 2, 3) local r = Transform:Point(v, nil, nil) r.x = 9 return v.x, rawequal(r, v)",
         "1, false"},
        {"local q = Quat() local r = Transform:Rotation(q, nil, nil) return rawequal(r, q)", "false"},
    });
}
