// The Shape and Prefab script classes: primitive shapes with their defaults,
// shapes built from surfaces, and shapes and prefabs loaded from files the
// test writes.

#include "scriptapi/LuaTesting.h"

#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "maps/SceneWriter.h"
#include "physics/PhysicsTesting.h"
#include "physics/Shape.h"
#include "physics/bullet/BulletPhysicsDriver.h"
#include "scene/Entity.h"
#include "scene/World.h"

#include <unistd.h>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Drives the Shape and Prefab script classes with Lua snippets, over a headless graphics
    // driver, Bullet physics and a world. Snippets leave their results in Lua globals, which later
    // snippets reuse and the C++ side fetches with GlobalObject to check fields such as size and
    // bounds. Input goes the other way: a test writes a file and hands its path to the scripts as
    // a global. Rows given to ExpectLua therefore depend on the rows before them.
    class ShapePrefabBindingTest : public LuaTest
    {
    protected:
        // The drivers are set up before the world, and TearDown takes them down after it.
        void SetUp() override
        {
            LuaTest::SetUp();
            graphics = new HeadlessGraphicsDriver;
            physics = BulletPhysicsDriver::Create();
            // Create alone is not relied on to select the driver; it is made the current one here.
            PhysicsDriver::SetCurrent(physics);
            world = World::Create();
        }

        // Undoes SetUp in reverse, so the world is released while both drivers still exist and the
        // Lua fixture goes last.
        void TearDown() override
        {
            world->Release();
            delete physics;
            delete graphics;
            LuaTest::TearDown();
        }

        // Hands text to scripts by way of the stack. The text never becomes part of Lua source, so
        // quotes or backslashes in a path need no escaping.
        static void SetText(const char* name, const std::string& text)
        {
            Interpreter::PushString(text);
            Interpreter::SetGlobal(name);
        }

        // The fixture owns both drivers and deletes them in TearDown.
        HeadlessGraphicsDriver* graphics = nullptr;
        BulletPhysicsDriver* physics = nullptr;
        World* world = nullptr;
    };
}

// Arguments come in threes: position, rotation, size. Left-out ones fall back to position 0,
// rotation 0 and size 1. In error texts the class before the colon is argument 1, so the 'a' in
// Shape:Box('a') is argument 2.
TEST_F(ShapePrefabBindingTest, PrimitivesAndTheirDefaults)
{
    ExpectLua({
        {"box = Shape:Box() ball = Shape:Sphere() return tolua.type(box), tolua.type(ball)", "Shape, Shape"},
        {"moved = Shape:Box(1, 2, 3, 0, 90, 0, 4, 5, 6) cone = Shape:Cone() tube = Shape:Cylinder(0, 0, 0, 0, 0, 0, 2, 3)",
         ""},
        {"return tolua.type(cone), tolua.type(tube), rawequal(box, Shape:Box())", "Shape, Shape, false"},
        {"return Shape.Box(box)", "error: error in function 'Box'.\n     argument #1 is 'Shape'; 'Shape' expected.\n"},
        {"return Shape:Box('a')",
         "error: error in function 'Box'.\n     argument #2 is 'string'; 'number' expected.\n"},
    });
    Shape* box = GlobalObject<Shape>("box");
    Shape* ball = GlobalObject<Shape>("ball");
    Shape* moved = GlobalObject<Shape>("moved");
    Shape* tube = GlobalObject<Shape>("tube");
    // Stops the test here if a global holds no shape, as the lines below follow the pointers.
    ASSERT_TRUE(box && ball && moved && tube);
    EXPECT_TRUE(Near(box->size, Vec3(1.0f, 1.0f, 1.0f), 1e-4f));
    EXPECT_TRUE(Near(box->position, Vec3(0.0f), 1e-4f));
    // A box of size 1 centred on the origin reaches from -0.5 to 0.5 on each axis.
    EXPECT_TRUE(Near(box->aabb.min, Vec3(-0.5f), 1e-4f));
    EXPECT_TRUE(Near(ball->aabb.max, Vec3(0.5f), 1e-4f));
    EXPECT_TRUE(Near(moved->position, Vec3(1.0f, 2.0f, 3.0f), 1e-4f));
    EXPECT_TRUE(Near(moved->rotation, Vec3(0.0f, 90.0f, 0.0f), 1e-4f));
    EXPECT_TRUE(Near(moved->size, Vec3(4.0f, 5.0f, 6.0f), 1e-4f));
    // The script gave 2 and 3 only, so the third size is the default 1.
    EXPECT_TRUE(Near(tube->size, Vec3(2.0f, 3.0f, 1.0f), 1e-4f));
}

// The loop makes the eight corners of a unit cube from the bits of i: 5 gives (1, 0, 1). The two
// triangles cover just the face at z = 0. An explicit nil and a missing argument are told apart in
// the error text, as 'nil' and '[no object]'.
TEST_F(ShapePrefabBindingTest, ShapesFromSurfaces)
{
    ExpectLua({
        {"s = Surface:Create() "
         "for i = 0, 7 do s:AddVertex(i % 2, math.floor(i / 2) % 2, math.floor(i / 4)) end "
         "s:AddTriangle(0, 1, 2) s:AddTriangle(1, 3, 2) "
         "hull, mesh, parts = Shape:ConvexHull(s), Shape:PolyMesh(s), Shape:ConvexDecomposition(s) "
         "return tolua.type(hull), tolua.type(mesh), tolua.type(parts)",
         "Shape, Shape, Shape"},
        {"return Shape:ConvexHull(nil)",
         "error: error in function 'ConvexHull'.\n     argument #2 is 'nil'; 'Surface' expected.\n"},
        {"return Shape:PolyMesh(nil)",
         "error: error in function 'PolyMesh'.\n     argument #2 is 'nil'; 'Surface' expected.\n"},
        {"return Shape:ConvexDecomposition(nil)",
         "error: error in function 'ConvexDecomposition'.\n     argument #2 is 'nil'; 'Surface' expected.\n"},
        {"return Shape:ConvexHull()",
         "error: error in function 'ConvexHull'.\n     argument #2 is '[no object]'; 'Surface' expected.\n"},
        // A mesh of no triangles would collide with nothing.
        {"local empty = Surface:Create() empty:AddVertex(0, 0, 0) local m = Shape:PolyMesh(empty) empty:Release() "
         "return m",
         "nil"},
    });
    EXPECT_TRUE(output.Contains("Error: Failed to build a triangle mesh: the surface has no triangles."));
    ASSERT_NE(GlobalObject<Shape>("hull"), nullptr);
    EXPECT_TRUE(Near(GlobalObject<Shape>("hull")->aabb.max, Vec3(1.0f), 1e-4f));
    // The triangles lie at z = 0, yet z reaches 1 here: the mesh's box takes in vertices that no
    // triangle uses.
    EXPECT_TRUE(Near(GlobalObject<Shape>("mesh")->aabb.max, Vec3(1.0f), 1e-4f));
}

TEST_F(ShapePrefabBindingTest, ShapeFilesLoadedFromScripts)
{
    // The bytes are copied by range and not as a C string, so zero bytes in the file survive.
    SetText("path", Write("Shapes/crate.phy", [] {
                        ShapeFileWriter file = ShapeFileWriter::Header().Int(1).Hull(-1, 0, -1, 1, 2, 1);
                        return std::string(file.bytes.begin(), file.bytes.end());
                    }()));
    // Three letters and nothing after them: loading must fail, not read past the end.
    SetText("broken", Write("Shapes/broken.phy", "PHY"));
    // A repeated Load gives the same object and raises its count to 2, while Asset.Unmanaged gives
    // a separate one. The path comes back as second result even when loading fails.
    ExpectLua({
        {"crate, p = Shape:Load(path) return tolua.type(crate), p == path, crate:GetPath() == path",
         "Shape, true, true"},
        {"return rawequal(Shape:Load(path), crate), crate:GetRefCount()", "true, 2"},
        {"return rawequal(Shape:Load(path, Asset.Unmanaged), crate)", "false"},
        {"local s, p = Shape:Load(broken) return s, p == broken", "nil, true"},
    });
    EXPECT_TRUE(output.Contains("Error: Failed to load shape"));
    ASSERT_NE(GlobalObject<Shape>("crate"), nullptr);
    EXPECT_TRUE(Near(GlobalObject<Shape>("crate")->aabb.max, Vec3(1.0f, 2.0f, 1.0f), 1e-4f));
}

// The script adds 1 to the global "placed" whenever its file is run, which makes loading it
// visible. The first Load takes it to 1; the second passes 0 as flags and leaves it there.
TEST_F(ShapePrefabBindingTest, PrefabsPlaceTheirEntitiesAndLoadTheirScriptsByDefault)
{
    // Scripts are found in the game folder, the working folder.
    Write("Scripts/counter.lua", "placed = (placed or 0) + 1\nfunction Script:Start() end\n");
    // Must come before the first Load, because the record names its script by a relative path.
    ASSERT_EQ(chdir(Temp().c_str()), 0);
    SceneWriter writer;
    SceneWriter::Record lamp(SceneWriter::PivotKind);
    lamp.name = "lamp";
    lamp.scripts.push_back({"Scripts/counter.lua", {}});
    SceneWriter::Record bulb(SceneWriter::PivotKind);
    bulb.name = "bulb";
    // The child is put into lamp before lamp is handed to the writer.
    lamp.children.push_back(bulb);
    writer.Add(lamp);
    SetText("path", Write("Prefabs/lamp.pfb", writer.Write()));
    ExpectLua({
        {"root, p = Prefab:Load(path) return p == path, root:GetClassName(), placed",
         "true, Pivot, 1"},
        {"plain = Prefab:Load(path, 0) return rawequal(plain, root), plain:GetClassName(), placed", "false, Pivot, 1"},
        {"local none, p = Prefab:Load(path .. 'x') return none, p == path .. 'x'", "nil, true"},
        {"return Prefab.Load(Map, path)",
         "error: error in function 'Load'.\n     argument #1 is 'class Map'; 'Prefab' expected.\n"},
    });
    EXPECT_TRUE(output.Contains("Error: Failed to load prefab"));
    // Two successful loads of two entities each, lamp and bulb; the failed load leaves nothing
    // behind.
    EXPECT_EQ(world->CountEntities(), 4);
}
