// The binding frame: class tables, constants, argument and self errors, and
// the safety rules under every wrapper (cleared values, ownership, casts,
// number conversions).

#include "scriptapi/LuaTesting.h"
#include "scriptapi/ScriptApiTesting.h"

#include "foundation/Asset.h"
#include "foundation/Object.h"
#include "scriptapi/ScriptGuard.h"

#include <cmath>
#include <climits>
#include <limits>
#include <new>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    class FrameTest : public LuaTest
    {
    protected:
        // Makes an object a script global without adding a reference. The test keeps the ownership
        // and releases the object itself.
        void Push(Object* object, const char* name)
        {
            Interpreter::PushObject(object);
            Interpreter::SetGlobal(name);
        }
    };

    // An asset that scripts see as "Asset".
    class Note : public Asset
    {
    public:
        // Scripts go by this name and not by the C++ type: tolua.type answers 'Asset' for a Note.
        std::string GetClassName() override { return "Asset"; }
        bool Reload(int) override { return true; }
        void Reset() override {}
        Asset* Copy() override
        {
            // The copy starts with a reference count of 1 that belongs to the caller. Its changed
            // path lets a test tell it from the original.
            Note* copy = new Note;
            copy->path = path + " (copy)";
            return copy;
        }
    };

    // Objects made in one fixed place, so that a new object takes the
    // address of the one destroyed before it.
    class Recycled : public Object
    {
    public:
        // Only one such object may live at a time, since each is built in the same storage. The
        // size is checked at run time as well because a derived class would use this operator with
        // a larger size.
        static void* operator new(std::size_t size)
        {
            static_assert(sizeof(Recycled) <= sizeof(storage));
            return size <= sizeof(storage) ? storage : throw std::bad_alloc();
        }
        // There is nothing to give back: the storage is static and is simply built over by the
        // next object.
        static void operator delete(void*) {}

    private:
        alignas(std::max_align_t) static inline unsigned char storage[256];
    };
}

TEST_F(FrameTest, ClassTablesConstantsAndTheirLookup)
{
    Note* asset = new Note;
    Push(asset, "asset");
    // A constant of a base class is found through a value (asset.PivotClass is 1) but not through
    // the derived class table (Asset.PivotClass is nil). As rawget shows, constants are not plain
    // entries of the table either.
    ExpectLua({
        {"return Object.PivotClass, Object.BoneClass, Object.LensFlareClass", "1, 19, 18"},
        {"return rawget(Object, 'PivotClass')", "nil"},
        {"return asset.PivotClass, asset.LoadQuiet", "1, 4"},
        {"return Asset.PivotClass, Asset.Unmanaged, Asset.CreateNew", "nil, 1, 2"},
        {"return Collision.Collide == Collision.Prop, Collision.None, Collision.Debris", "true, 0, 5"},
        {"return Blend.Solid, Blend.Alpha, Blend.Shade, Blend.Light, Blend.Mod2X", "0, 1, 2, 3, 4"},
        {"return Color.Diffuse, Color.Specular", "0, 1"},
        {"return Object()", "error: Attempt to call a non-callable object."},
        {"return Blend.GetClass", "nil"},
    });
    asset->Release();
}

TEST_F(FrameTest, ArgumentAndSelfErrorsCarryTheFunctionsName)
{
    Object* object = new Object;
    Push(object, "obj");
    // Self can be wrong in three ways, each with its own message: left out it is '[no object]',
    // nil is an invalid 'self', and the class in place of a value is 'class Object'. GetAddress is
    // the reverse case: it wants the class as self and was handed a value, which is why both names
    // in its message read 'Object'.
    ExpectLua({
        {"return Object.GetClass()",
         "error: error in function 'GetClass'.\n     argument #1 is '[no object]'; 'Object' expected.\n"},
        {"return Object.GetClass(nil)", "error: invalid 'self' in function 'GetClass'"},
        {"return Object:GetRefCount()",
         "error: error in function 'GetRefCount'.\n     argument #1 is 'class Object'; 'Object' expected.\n"},
        {"return obj:GetClass(1)",
         "error: error in function 'GetClass'.\n     argument #2 is 'number'; '[no object]' expected.\n"},
        {"return obj:SetUserData('x')",
         "error: error in function 'SetUserData'.\n     argument #2 is 'string'; 'userdata' expected.\n"},
        {"return obj.GetAddress(obj)",
         "error: error in function 'GetAddress'.\n     argument #1 is 'Object'; 'Object' expected.\n"},
        {"return obj:GetClass(), obj:GetClassName(), obj:Debug(), obj:GetRefCount()", "0, Object, {}, 1"},
    });
    // The position of the calling line leads the text.
    EXPECT_EQ(Lua("local ok, e = pcall(function()\n return Object.GetClass(nil)\n end) return e"),
              "lua:2: invalid 'self' in function 'GetClass'");
    object->Release();
}

namespace
{
    using FramePositionTest = EntityScriptTest;
}

TEST_F(FramePositionTest, EveryBindingErrorCarriesThePositionOfTheCallingLine)
{
    // Raised by a wrapper called straight from the line, through an
    // operator or a class called as a constructor (a metamethod between the
    // two), or by a hand-written check behind the wrapper.
    ASSERT_EQ(Lua("s = Model:Create():AddSurface() s:AddVertex(0, 0, 0) m = Material:Create() sh = Shader:Create()"
                  " stream = FileSystem:ReadFile('Scripts/Error.lua')"),
              "");
    // Each expected text is only the first line of the message, since argument errors add a second
    // one with the types.
    const LuaCase cases[] = {
        {"Vec3(1):Cross(1)", "error in function 'Cross'."},
        {"local v = Vec3(1) + 1", "error in function '.add'."},
        {"local v = Vec3(1) * 'x'", "error in function '.mul'."},
        {"local q = Event('x')", "error in function 'new'."},
        {"local q = Vec3:new({})", "error in function 'new'."},
        {"local t = Mat4() t[0] = 1", "error in function '.seti'."},
        {"local v = Vec3(1) v.x = 'a'", "invalid type in variable assignment."},
        {"s:GetVertexPosition(3)", "Invalid vertex indice."},
        {"s:AddTriangle(0, 0, 5)", "Invalid vertex indice."},
        {"s:GetTriangleNormal(0)", "Invalid triangle index."},
        {"s:GetVertexTexCoords(0, 2)", "Invalid texture coordinate set."},
        {"m:GetColor(2)", "Invalid material color index."},
        {"m:SetShader(nil, 3)", "Invalid material shader index."},
        {"sh:SetFloat('x', 2, 3)", "SetFloat with a count takes one value: the count must be 1."},
        {"sh:SetVec4('x', 1, 1)", "SetVec4 takes a Vec4: a script cannot pass an array."},
        {"Stream.EOF(nil)", "invalid 'self' in function 'EOF'"},
        {"Stream.EOF()", "error in function 'EOF'."},
        {"return stream:EOF(1)", "error in function 'EOF'."},
    };
    for (const LuaCase& c : cases)
    {
        // The failing call is on line 3 of the chunk.
        EXPECT_EQ(Lua("local ok, e = pcall(function()\n\n" + c.code + "\nend)\nreturn ok, (e:match('^[^\\n]*'))"),
                  "false, lua:3: " + c.expected)
            << "for: " << c.code;
    }
    // The refused calls have left the stream open and at its start, so it still answers.
    EXPECT_EQ(Lua("return stream:EOF()"), "false");
    EXPECT_EQ(Lua("stream:Release()"), "");
}

TEST_F(FrameTest, ObjectFunctions)
{
    Object* object = new Object;
    Push(object, "obj");
    // Null has an address text too, padded to eight digits after the 0x, which is why a length of
    // at least 10 is expected. User data comes back as a bare pointer of type userdata, not as an
    // object.
    ExpectLua({
        {"return Object:GetAddress(nil)", "0x00000000"},
        {"return Object:GetAddress(obj) == obj:ToString(), #obj:ToString() >= 10", "true, true"},
        {"obj:SetUserData(nil) return obj:GetUserData()", "nil"},
        {"obj:SetUserData(obj) return type(obj:GetUserData())", "userdata"},
        {"return obj:AddRef(), obj:GetRefCount(), obj:Release()", "2, 2, 1"},
    });
    // The fourth row of functions left the object itself as its user data; the script's pointer
    // must be the very one C++ sees.
    EXPECT_EQ(object->GetUserData(), object);
    EXPECT_EQ(Lua("return Object:GetAddress(obj)"), Object::GetAddress(object));
    EXPECT_EQ(Object::GetAddress(object).size() >= 10, true);
    object->Release();
}

TEST_F(FrameTest, AssetPathAndCopy)
{
    Note* asset = new Note;
    asset->path = "Materials/crate.mat";
    Push(asset, "asset");
    // The path takes what can be read as text: 7 becomes '7' and nil an empty string, but a table
    // is refused. The copy row sets the path again because the rows before it have changed it. The
    // copy belongs to the script, whose single release brings it to 0.
    ExpectLua({
        {"return asset.path, asset:GetPath()", "Materials/crate.mat, Materials/crate.mat"},
        {"asset.path = 'x' return asset:GetPath()", "x"},
        {"asset.path = 7 return asset.path", "7"},
        {"asset.path = nil return asset.path == ''", "true"},
        {"asset.path = {}",
         "error: invalid type in variable assignment.\n     value is 'table'; 'string' expected.\n"},
        {"return Asset.GetPath(nil)", "error: invalid 'self' in function 'GetPath'"},
        {"asset.path = 'x' copy = asset:Copy() return copy:GetPath(), copy:GetRefCount(), tolua.type(copy)",
         "x (copy), 1, Asset"},
        {"return copy:Release()", "0"},
    });
    asset->Release();
}

TEST_F(FrameTest, AValueOfADeadObjectRaisesTheSelfErrorAndNeverReachesItsSuccessor)
{
    Recycled* first = new Recycled;
    Push(first, "old");
    ASSERT_EQ(Lua("old.note = 'mine' return old.note, old:GetRefCount()"), "mine, 1");
    // Noted while the object is alive, to be compared with the address of the next one.
    std::string address = Object::GetAddress(first);
    first->Release();

    ExpectLua({
        {"return old:GetRefCount()", "error: invalid 'self' in function 'GetRefCount'"},
        {"return Object:GetAddress(old)", "0x00000000"},
        {"return tolua.cast(old, 'Object')", "nil"},
    });

    Recycled* second = new Recycled;
    // The rest of the test means nothing unless both objects share an address, so this is a
    // condition for going on and not one of the results.
    ASSERT_EQ(Object::GetAddress(second), address) << "the successor takes the same address";
    Push(second, "new");
    // A value is tied to the object it was made for and not to the address. The new object gets a
    // fresh value without the old one's note field, and the old value stays dead although its
    // address is in use again.
    ExpectLua({
        {"return rawequal(old, new), new.note, new:GetRefCount()", "false, nil, 1"},
        {"return old:GetRefCount()", "error: invalid 'self' in function 'GetRefCount'"},
    });
    second->Release();
}

TEST_F(FrameTest, ScriptsCannotTakeEngineObjectsOrCastThemToWhatTheyAreNot)
{
    Object* object = new Object;
    Note* asset = new Note;
    Push(object, "obj");
    Push(asset, "asset");
    // A cast goes by what the object really is: a plain Object never becomes an Asset, and an
    // asset cast to 'Object' is the same value and keeps its type. A const in the name makes no
    // difference. User data stays nil even when it points to a real asset, because a bare pointer
    // carries no type to check.
    ExpectLua({
        {"return tolua.takeownership(obj), tolua.takeownership(asset)", "false, false"},
        {"return tolua.cast(obj, 'Asset')", "nil"},
        {"return tolua.cast(obj, 'NoSuchType')", "nil"},
        {"return rawequal(tolua.cast(asset, 'Object'), asset), tolua.type(asset)", "true, Asset"},
        {"return rawequal(tolua.cast(asset, 'const Asset'), asset)", "true"},
        {"obj:SetUserData(asset) return tolua.cast(obj:GetUserData(), 'Asset')", "nil"},
        {"return tolua.cast(5, 'Object'), tolua.cast(nil, 'Object')", "nil, nil"},
    });
    // Had takeownership or a cast handed either object to the collector, this is where the count
    // would change.
    Interpreter::CollectGarbage();
    EXPECT_EQ(object->GetRefCount(), 1);
    EXPECT_EQ(asset->GetRefCount(), 1);
    object->Release();
    asset->Release();
}

TEST_F(FrameTest, AccessorsAndCollectorsReachedDirectlyTouchOnlyWhatTheyMayTouch)
{
    Object* object = new Object;
    Push(object, "obj");
    // With rawget a script gets at the accessors and collectors without the usual lookup, so they
    // have to check their argument themselves: a Vec2 is no AABB, although both are values. The
    // Vec3 collector leaves box.max alone because it is part of the box, and kept because it was
    // made with new; its later release still returns 0. Even v, which does belong to the
    // collector, can be read afterwards.
    ExpectLua({
        // Accessors of one class handed a value of another.
        {"return rawget(AABB, '.get').radius(Vec2(1))", "error: invalid 'self' in accessing variable 'radius'"},
        {"rawget(AABB, '.set').radius(Vec2(1), 5)", "error: invalid 'self' in accessing variable 'radius'"},
        {"return rawget(Vec3, '.get').x(obj)", "error: invalid 'self' in accessing variable 'x'"},
        {"return rawget(Vec3, '.get').x(Vec3(4))", "4"},
        // Collectors act on values the collector owns, nothing else.
        {"box = AABB(0, 0, 0, 1, 1, 1) rawget(Vec3, '.collector')(box.max) return box.max.x", "1"},
        {"kept = Vec3:new(2) rawget(Vec3, '.collector')(kept) return kept.x", "2"},
        {"rawget(Object, '.collector')(obj) return obj:GetRefCount()", "1"},
        {"local v = Vec3(3) rawget(Vec3, '.collector')(v) return v.x", "3"},
        {"return kept:Release()", "0"},
    });
    object->Release();
}

TEST(ScriptNumber, IntegersAreTruncatedWithinTheirRangeAndFloatsSaturate)
{
    struct Row
    {
        double in;
        int asInt;
        unsigned char asByte;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Integers are cut toward zero and then held to the range of the target type, since converting
    // an out-of-range double directly is undefined in C++. As a byte, 300 gives 255 and not the 44
    // that wrapping would give, and -2.9 gives 0. NaN becomes 0 for both types.
    for (const Row& row : std::initializer_list<Row>{
             {2.9, 2, 2}, {-2.9, -2, 0}, {nan, 0, 0}, {1e300, INT_MAX, 255}, {-1e300, INT_MIN, 0},
             {std::numeric_limits<double>::infinity(), INT_MAX, 255}, {300, 300, 255}})
    {
        EXPECT_EQ(static_cast<int>(ScriptNumber{row.in}), row.asInt) << row.in;
        EXPECT_EQ(static_cast<unsigned char>(ScriptNumber{row.in}), row.asByte) << row.in;
    }
    // A float has infinity for values beyond its range, so 1e300 does not stop at the largest
    // finite float. NaN stays NaN, and 0.1 is rounded to the nearest float but kept exactly as a
    // double.
    EXPECT_EQ(static_cast<float>(ScriptNumber{1e300}), std::numeric_limits<float>::infinity());
    EXPECT_EQ(static_cast<float>(ScriptNumber{-1e300}), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(static_cast<float>(ScriptNumber{0.1}), 0.1f);
    EXPECT_EQ(static_cast<double>(ScriptNumber{0.1}), 0.1);
    EXPECT_TRUE(std::isnan(static_cast<float>(ScriptNumber{nan})));
    // The value is compared with zero as it is. Cut to an integer first, 0.5 would turn out false.
    EXPECT_EQ(static_cast<bool>(ScriptNumber{0.5}), true);
}
