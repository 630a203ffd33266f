// The shape file reader and the shape cache. Every file is written by the
// test, field by field.

#include "foundation/FileSystem.h"
#include "foundation/RuntimeError.h"
#include "graphics/GraphicsDriver.h"
#include "geometry/Surface.h"
#include "physics/PhysicsTesting.h"
#include "support/CaptureOutput.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Owns the shape under test across several reads, so one test can read many files in turn and
    // look at what each left behind. A failed read keeps its shape too, which lets the tests check
    // that it is empty.
    class ShapeFileTest : public PhysicsTest
    {
    protected:
        // Reads the bytes into a new shape; the shape stays for inspection.
        bool Read(const ShapeFileWriter& file)
        {
            // Each read starts from a fresh shape, so counts, kind and bounds can't be left over
            // from the file before. The old one is released first because this pointer is the
            // fixture's one hold on it.
            if (shape) shape->Release();
            shape = AsBullet(physics->CreateShape());
            return file.ReadInto(shape);
        }

        void TearDown() override
        {
            if (shape) shape->Release();
        }

        BulletShape* shape = nullptr;
    };

    // A part count of zero is a valid file. The debug surfaces are still made, with nothing in
    // them, so a caller sees an empty surface and not null.
    TEST_F(ShapeFileTest, NoPartsGiveAnEmptyShape)
    {
        ASSERT_TRUE(Read(ShapeFileWriter::Header().Int(0)));
        EXPECT_EQ(shape->CountCollisions(), 0);
        EXPECT_EQ(shape->kind, 0);
        ASSERT_NE(shape->GetSurface(), nullptr);
        EXPECT_EQ(shape->GetSurface()->CountVertices(), 0);
        EXPECT_EQ(shape->linesurface->CountIndices(), 0);
    }

    TEST_F(ShapeFileTest, UnknownPartTypesCarryNoDataButSetTheKind)
    {
        // The file ends straight after type 7, so a reader that expected any data for the part
        // would run past the end and fail.
        ASSERT_TRUE(Read(ShapeFileWriter::Header().Int(1).Int(7)));
        EXPECT_EQ(shape->CountCollisions(), 0);
        EXPECT_EQ(shape->kind, 7);
        // An unknown part is followed directly by the next part's type.
        ASSERT_TRUE(Read(ShapeFileWriter::Header().Int(2).Int(7).Hull(0, 0, 0, 1, 1, 1)));
        // Two parts give one collision, since type 7 adds none. The kind follows the last part
        // read: 7 first, then 5 from the hull.
        EXPECT_EQ(shape->CountCollisions(), 1);
        EXPECT_EQ(shape->kind, 5);
    }

    TEST_F(ShapeFileTest, PartsBecomeCollisionsInFileOrder)
    {
        ASSERT_TRUE(Read(ShapeFileWriter::Header().Int(3).Hull(0, 0, 0, 1, 1, 1).Hull(2, 0, 0, 3, 2, 1).Square(-1, 5)));
        ASSERT_EQ(shape->CountCollisions(), 3);
        EXPECT_EQ(shape->kind, 6);
        EXPECT_EQ(shape->collisions[0].type, BulletCollision::Hull);
        EXPECT_EQ(shape->collisions[1].type, BulletCollision::Hull);
        EXPECT_EQ(shape->collisions[2].type, BulletCollision::Mesh);
        EXPECT_EQ(shape->trianglecount, 2);
        // The bounds join all three parts: the square gives x and z from -5 to 5 and the lowest y
        // of -1, the second hull the highest y of 2.
        EXPECT_TRUE(Near(shape->aabb.min, Vec3(-5, -1, -5), 1e-5f));
        EXPECT_TRUE(Near(shape->aabb.max, Vec3(5, 2, 5), 1e-5f));
        // Two boxes of 6 quads (2 triangles each) and the square's 2.
        EXPECT_EQ(shape->GetSurface()->CountTriangles(), 12 + 12 + 2);
    }

    TEST_F(ShapeFileTest, HeaderAndVersionErrors)
    {
        struct Row
        {
            ShapeFileWriter file;
            const char* line;
        };
        // The first three rows vary the tag by letter, by length and by case and keep version 2.
        // The others keep the default tag and vary the version around 2, with a negative one among
        // them.
        const Row rows[] = {
            {ShapeFileWriter::Header(2, "PHX").Int(0), "Error: Shape file header not found."},
            {ShapeFileWriter::Header(2, "PHYS").Int(0), "Error: Shape file header not found."},
            {ShapeFileWriter::Header(2, "phy").Int(0), "Error: Shape file header not found."},
            {ShapeFileWriter::Header(1).Int(0), "Error: Unsupported shape file version."},
            {ShapeFileWriter::Header(3).Int(0), "Error: Unsupported shape file version."},
            {ShapeFileWriter::Header(-2).Int(0), "Error: Unsupported shape file version."},
        };
        for (const Row& row : rows)
        {
            CapturePrint print;
            EXPECT_FALSE(Read(row.file));
            EXPECT_EQ(print.Lines(), std::vector<std::string>{row.line});
            EXPECT_EQ(shape->CountCollisions(), 0);
        }
    }

    TEST_F(ShapeFileTest, EveryTruncationIsRefusedWithAnErrorLine)
    {
        // Type 7 sits between the hull and the square so that cuts also fall around a part without
        // data. Reading the whole file first shows that the refusals below come from the cut and
        // not from the contents.
        ShapeFileWriter whole = ShapeFileWriter::Header().Int(3).Hull(0, 0, 0, 1, 1, 1).Int(7).Square(0, 1);
        ASSERT_TRUE(Read(whole));
        for (size_t length = 0; length < whole.bytes.size(); ++length)
        {
            ShapeFileWriter cut = whole;
            cut.bytes.resize(length);
            CapturePrint print;
            EXPECT_FALSE(Read(cut)) << length;
            ASSERT_EQ(print.Lines().size(), 1u) << length;
            // rfind with start 0 can match at the very beginning only, so this is a starts-with
            // test.
            EXPECT_EQ(print.Lines()[0].rfind("Error: ", 0), 0u) << print.Lines()[0];
            // A late cut falls in the square, after the hull has been read in full. Zeros here
            // show that a failed read drops the parts already taken, along with the kind and the
            // triangle count.
            EXPECT_EQ(shape->CountCollisions(), 0) << length;
            EXPECT_EQ(shape->kind, 0) << length;
            EXPECT_EQ(shape->trianglecount, 0) << length;
        }
    }

    TEST_F(ShapeFileTest, ForgedCountsIndicesAndCoordinatesAreRefused)
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        struct Row
        {
            const char* what;
            ShapeFileWriter file;
            const char* line;
        };
        // The large counts go against 32-bit arithmetic: 0x10000000 points of 12 bytes are
        // 3,221,225,472 bytes, more than a signed int holds, and twice 0x7FFFFFFF is
        // 4,294,967,294. The index rows stand just outside the valid 0 to 2 of three vertices,
        // with 3 and -1.
        const Row rows[] = {
            {"negative part count", ShapeFileWriter::Header().Int(-1), "Error: Invalid count in shape file."},
            {"part count past the end", ShapeFileWriter::Header().Int(1000).Int(7).Int(7),
             "Error: Invalid count in shape file."},
            {"huge part count", ShapeFileWriter::Header().Int(0x7FFFFFFF), "Error: Invalid count in shape file."},
            {"negative point count", ShapeFileWriter::Header().Int(1).Int(5).Int(-4),
             "Error: Invalid count in shape file."},
            {"point count past the end", ShapeFileWriter::Header().Int(1).Int(5).Int(0x10000000).Point(0, 0, 0),
             "Error: Invalid count in shape file."},
            {"negative vertex count", ShapeFileWriter::Header().Int(1).Int(6).Int(-3).Int(0),
             "Error: Invalid count in shape file."},
            {"negative triangle count", ShapeFileWriter::Header().Int(1).Int(6).Int(0).Int(-1),
             "Error: Invalid count in shape file."},
            {"counts that overflow 32 bits together",
             ShapeFileWriter::Header().Int(1).Int(6).Int(0x7FFFFFFF).Int(0x7FFFFFFF),
             "Error: Invalid count in shape file."},
            {"index past the vertices",
             ShapeFileWriter::Header().Int(1).Int(6).Int(3).Int(1).Point(0, 0, 0).Point(1, 0, 0).Point(0, 0, 1)
                 .Int(0).Int(1).Int(3),
             "Error: Invalid vertex index in shape file."},
            {"negative index",
             ShapeFileWriter::Header().Int(1).Int(6).Int(3).Int(1).Point(0, 0, 0).Point(1, 0, 0).Point(0, 0, 1)
                 .Int(0).Int(-1).Int(2),
             "Error: Invalid vertex index in shape file."},
            {"not-a-number coordinate",
             ShapeFileWriter::Header().Int(1).Int(5).Int(4).Point(0, 0, 0).Point(1, 0, 0).Point(0, nan, 1)
                 .Point(0, 1, 0),
             "Error: Invalid coordinate in shape file."},
            {"infinite coordinate",
             ShapeFileWriter::Header().Int(1).Int(6).Int(3).Int(1).Point(0, 0, 0).Point(inf, 0, 0).Point(0, 0, 1)
                 .Int(0).Int(1).Int(2),
             "Error: Invalid coordinate in shape file."},
        };
        for (const Row& row : rows)
        {
            CapturePrint print;
            EXPECT_FALSE(Read(row.file)) << row.what;
            EXPECT_EQ(print.Lines(), std::vector<std::string>{row.line}) << row.what;
            EXPECT_EQ(shape->CountCollisions(), 0) << row.what;
        }
    }

    TEST_F(ShapeFileTest, EveryByteDamagedInTurnReadsOrFailsCleanly)
    {
        ShapeFileWriter whole = ShapeFileWriter::Header().Int(3).Hull(0, 0, 0, 1, 1, 1).Int(7).Square(0, 1);
        // Each byte takes five values on its own while the rest stays intact. 0x7F and 0x80 lie on
        // either side of the sign bit, so the top byte of a count or index makes it a huge
        // positive or a negative number.
        for (size_t at = 0; at < whole.bytes.size(); ++at)
            for (unsigned char value : {0x00, 0x01, 0x7F, 0x80, 0xFF})
            {
                ShapeFileWriter damaged = whole;
                damaged.bytes[at] = value;
                CapturePrint print;
                // Both outcomes are allowed, as a changed byte may still give a readable file, for
                // instance when it already had that value. What may not happen is a mix: an error
                // line with success, or collisions left after a failure.
                if (Read(damaged))
                {
                    EXPECT_TRUE(print.Lines().empty()) << at;
                    EXPECT_LE(shape->CountCollisions(), 3) << at;
                }
                else
                {
                    ASSERT_EQ(print.Lines().size(), 1u) << at;
                    EXPECT_EQ(print.Lines()[0].rfind("Error: ", 0), 0u) << print.Lines()[0];
                    EXPECT_EQ(shape->CountCollisions(), 0) << at;
                }
            }
    }

    TEST_F(ShapeFileTest, HullPartsOfTooFewPointsOrNoVolumeAreEmptyCollisions)
    {
        // Three points, four points on one plane, eight points welded into two.
        ShapeFileWriter file = ShapeFileWriter::Header().Int(3);
        file.Int(5).Int(3).Point(0, 0, 0).Point(1, 0, 0).Point(0, 1, 0);
        file.Int(5).Int(4).Point(0, 0, 0).Point(1, 0, 0).Point(0, 1, 0).Point(1, 1, 0);
        // The corners differ by 0.005 in x and y, which is within the weld distance, and by 5 in
        // z, so one point is left at each end.
        file.Hull(0, 0, 0, 0.005f, 0.005f, 5);
        ASSERT_TRUE(Read(file));
        // A part that can't form a solid keeps its place as an Empty collision with a null shape,
        // so collision numbers still match the parts of this file.
        ASSERT_EQ(shape->CountCollisions(), 3);
        for (const BulletCollision& collision : shape->collisions)
        {
            EXPECT_EQ(collision.type, BulletCollision::Empty);
            EXPECT_EQ(collision.shape, nullptr);
        }
        EXPECT_EQ(shape->GetSurface()->CountVertices(), 0);
        PickInfo pick;
        EXPECT_FALSE(shape->Pick(Vec3(0.5f, 5, 0.5f), Vec3(0.5f, -5, 0.5f), pick, Vec3(0), true));
    }

    // Shapes read without any graphics driver: the collisions and bounds
    // are made, the debug surfaces are not.
    TEST(ShapeFileWithoutGraphics, ReadsCollisionsAndBoundsWithoutDebugSurfaces)
    {
        // Both the creator and the current driver are cleared before anything is read, so the
        // physics driver finds no graphics driver to make surfaces with.
        GraphicsDriver::SetCreator(nullptr);
        GraphicsDriver::SetCurrent(nullptr);
        BulletPhysicsDriver physics;
        Shape* shape = physics.CreateShape();
        ASSERT_TRUE(ShapeFileWriter::Header().Int(2).Hull(0, 0, 0, 1, 2, 3).Square(-1, 2).ReadInto(shape));
        EXPECT_EQ(shape->CountCollisions(), 2);
        EXPECT_EQ(shape->GetSurface(), nullptr);
        EXPECT_EQ(shape->linesurface, nullptr);
        EXPECT_TRUE(Near(shape->aabb.min, Vec3(-2, -1, -2), 1e-5f));
        EXPECT_TRUE(Near(shape->aabb.max, Vec3(2, 2, 3), 1e-5f));
        PickInfo pick;
        EXPECT_TRUE(shape->Pick(Vec3(0.5f, 5, 0.5f), Vec3(0.5f, -5, 0.5f), pick, Vec3(0), true));
        // The triangle query answers with a surface, so without graphics it throws. Null would
        // mislead here, as it means that no triangle was found.
        EXPECT_THROW(shape->GetTrianglesInAABB(AABB(Vec3(-9), Vec3(9))), RuntimeError);
        shape->Release();
    }

    // Goes through Shape::Load and Reload by path instead of reading bytes directly, which brings
    // in the driver's asset list, the printed lines and the reference counts. Each test releases
    // what it loads.
    class ShapeLoadTest : public PhysicsTest
    {
    protected:
        TempFolder folder{true};
    };

    TEST_F(ShapeLoadTest, SecondLoadSharesTheShapeAndPrintsOneLine)
    {
        ShapeFileWriter::Header().Int(1).Hull(0, 0, 0, 1, 2, 3).Save("Crate.phy");
        std::string real = FileSystem::RealPath("Crate.phy");
        CapturePrint print;
        Shape* first = Shape::Load("Crate.phy");
        ASSERT_NE(first, nullptr);
        // Another spelling of the same path: neither the leading ./ nor the letter case makes a
        // second entry.
        Shape* second = Shape::Load("./crate.PHY");
        EXPECT_EQ(second, first);
        // Each Load hands out its own reference, so two loads need the two releases below.
        EXPECT_EQ(first->GetRefCount(), 2);
        EXPECT_EQ(print.Lines(), std::vector<std::string>{"Loading shape \"" + real + "...\""});
        EXPECT_EQ(first->path, real);
        EXPECT_EQ(first->kind, 5);
        EXPECT_TRUE(Near(first->aabb.max, Vec3(1, 2, 3), 1e-5f));
        EXPECT_EQ(first->driver, physics);
        second->Release();
        first->Release();
        // The list holds no reference of its own: with the callers' last release the shape leaves
        // it.
        EXPECT_EQ(physics->CountAssets(), 0);
    }

    TEST_F(ShapeLoadTest, UnmanagedReadsEveryTimeAndLoadQuietStillPrints)
    {
        ShapeFileWriter::Header().Int(0).Save("a.phy");
        CapturePrint print;
        Shape* a = Shape::Load("a.phy", Asset::Unmanaged | Asset::LoadQuiet);
        Shape* b = Shape::Load("a.phy", Asset::Unmanaged);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_NE(a, b);
        EXPECT_EQ(print.Lines().size(), 2u);
        EXPECT_EQ(physics->CountAssets(), 0);
        Shape* cached = Shape::Load("a.phy");
        EXPECT_NE(cached, a);
        EXPECT_NE(cached, b);
        a->Release();
        b->Release();
        cached->Release();
    }

    TEST_F(ShapeLoadTest, FailuresGiveNullOrTheEmptyShapeWithCreateNew)
    {
        ShapeFileWriter::Header(9).Int(0).Save("old.phy");
        std::string missing = FileSystem::RealPath("missing.phy");
        std::string old = FileSystem::RealPath("old.phy");
        {
            CapturePrint print;
            EXPECT_EQ(Shape::Load("missing.phy"), nullptr);
            EXPECT_EQ(print.Lines(), (std::vector<std::string>{"Loading shape \"" + missing + "...\"",
                                                               "Error: Failed to read file \"" + missing + "\".",
                                                               "Error: Failed to load shape \"" + missing + "\""}));
        }
        {
            CapturePrint print;
            EXPECT_EQ(Shape::Load("old.phy"), nullptr);
            EXPECT_EQ(print.Lines(), (std::vector<std::string>{"Loading shape \"" + old + "...\"",
                                                               "Error: Unsupported shape file version.",
                                                               "Error: Failed to load shape \"" + old + "\""}));
        }
        // A failed load leaves nothing in the list, so the next one tries the file again.
        EXPECT_EQ(physics->CountAssets(), 0);
        Shape* kept = Shape::Load("old.phy", Asset::CreateNew);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->CountCollisions(), 0);
        // The shape kept by CreateNew is cached like a loaded one: a plain load now returns it and
        // doesn't fail on the file again. That adds a second reference, hence two releases.
        EXPECT_EQ(Shape::Load("old.phy"), kept);
        kept->Release();
        kept->Release();
    }

    TEST_F(ShapeLoadTest, ReloadEmptiesTheShapeFirst)
    {
        ShapeFileWriter::Header().Int(1).Square(0, 1).Save("floor.phy");
        Shape* shape = Shape::Load("floor.phy");
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(AsBullet(shape)->trianglecount, 2);
        ShapeFileWriter::Header().Int(2).Square(0, 1).Square(1, 1).Save("floor.phy");
        ASSERT_TRUE(shape->Reload());
        EXPECT_EQ(shape->CountCollisions(), 2);
        // Two squares of two triangles. Without the emptying first, the old 2 would make it 6.
        EXPECT_EQ(AsBullet(shape)->trianglecount, 4);
        ShapeFileWriter::Header().Int(1).Int(6).Save("floor.phy");
        {
            CapturePrint print;
            EXPECT_FALSE(shape->Reload());
        }
        // The earlier squares don't come back after a failed reload: the shape stays the same
        // object but is empty.
        EXPECT_EQ(shape->CountCollisions(), 0);
        EXPECT_EQ(shape->kind, 0);
        EXPECT_EQ(AsBullet(shape)->trianglecount, 0);
        shape->Release();
    }
}
