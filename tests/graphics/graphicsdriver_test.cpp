/*
 * Checks the state a graphics driver keeps by itself, with no display: which driver is current,
 * its colour and draw matrix, the built-in shader table, and the calls the headless back end
 * records. Constructing a driver makes it current, so the tests that keep drivers on the stack set
 * the current pointer to null before they end, and TearDown then finds nothing to delete. A driver
 * that GetCurrent makes through the creator is left for TearDown to delete. Creator and current
 * pointer are static and outlive a test, which is why the fixture resets them around each one.
 */
#include "graphics/GraphicsDriver.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Quorvane;

namespace
{
    // A back end whose start-up fails or succeeds as told, counting its tries.
    class ScriptedDriver : public HeadlessGraphicsDriver
    {
    public:
        // Static, because GetCurrent makes the instances through the creator: a test has no object
        // to configure before Initialize runs.
        static bool succeed;
        static int made;
        static int initialised;
        ScriptedDriver() { ++made; }
        bool Initialize() override
        {
            // Counted before the result is known, so failed starts are included.
            ++initialised;
            return succeed;
        }
    };
    bool ScriptedDriver::succeed = false;
    int ScriptedDriver::made = 0;
    int ScriptedDriver::initialised = 0;

    // A plain function, so that its address can be given to SetCreator.
    GraphicsDriver* MakeScripted() { return new ScriptedDriver(); }

    class GraphicsDriverTest : public ::testing::Test
    {
    protected:
        // These tests install their own back ends; none of them starts OpenGL.
        void SetUp() override { GraphicsDriver::SetCreator(nullptr); }

        void TearDown() override
        {
            // Cleared first: with a creator still registered and no current driver, the GetCurrent
            // call below would make a new driver just to delete it.
            GraphicsDriver::SetCreator(nullptr);
            if (GraphicsDriver* driver = GraphicsDriver::GetCurrent()) delete driver;
            GraphicsDriver::SetCurrent(nullptr);
        }
    };

    // Compares x, y and z of a matrix row and leaves w out. The tolerance absorbs the rounding of
    // rotated and scaled rows.
    void ExpectRow(const Vec4& row, float x, float y, float z)
    {
        EXPECT_NEAR(row.x, x, 1e-5f);
        EXPECT_NEAR(row.y, y, 1e-5f);
        EXPECT_NEAR(row.z, z, 1e-5f);
    }
}

TEST_F(GraphicsDriverTest, NewDriverIsCurrentWithClearState)
{
    // On the heap, because the test deletes it midway and then looks at the current pointer.
    auto* driver = new HeadlessGraphicsDriver();
    EXPECT_EQ(GraphicsDriver::GetCurrent(), driver);
    EXPECT_EQ(driver->GetName(), "Headless");
    EXPECT_EQ(driver->GetClassName(), "Object");
    EXPECT_EQ(driver->GetColor(), Vec4(0.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(driver->CountTextures(), 0);
    EXPECT_EQ(driver->GetReservedInteger(), 0);
    EXPECT_EQ(driver->GetTextureMemory(), 0);
    EXPECT_EQ(driver->GetCurrentBuffer(), nullptr);
    EXPECT_EQ(driver->GetCurrentContext(), nullptr);
    EXPECT_EQ(driver->GetCurrentFont(), nullptr);
    EXPECT_EQ(driver->GetScale(), Vec3(1.0f, 1.0f, 1.0f));
    const Mat4& m = driver->GetDrawMatrix();
    ExpectRow(m.i, 1, 0, 0);
    ExpectRow(m.j, 0, 1, 0);
    ExpectRow(m.k, 0, 0, 1);
    ExpectRow(m.t, 0, 0, 0);

    // Both counters add signed changes: 0 + 2 - 1 leaves one texture.
    driver->AddTextures(2);
    driver->AddTextureMemory(4096);
    driver->AddTextures(-1);
    EXPECT_EQ(driver->CountTextures(), 1);
    EXPECT_EQ(driver->GetTextureMemory(), 4096);

    delete driver;
    EXPECT_EQ(GraphicsDriver::GetCurrent(), nullptr) << "a deleted driver is no longer current";
}

TEST_F(GraphicsDriverTest, ColorWithoutAlphaKeepsAlpha)
{
    HeadlessGraphicsDriver driver;
    driver.SetColor(0.1f, 0.2f, 0.3f, 0.4f);
    driver.SetColor(0.5f, 0.6f, 0.7f);
    EXPECT_EQ(driver.GetColor(), Vec4(0.5f, 0.6f, 0.7f, 0.4f));
    GraphicsDriver::SetCurrent(nullptr);
}

TEST_F(GraphicsDriverTest, EachTransformSetterKeepsTheOtherTwo)
{
    HeadlessGraphicsDriver driver;
    driver.SetTranslation(10, 20);
    driver.SetRotation(90);
    // The rotation was set after the translation, yet row t still holds 10, 20: the position is
    // not turned along with the axes.
    ExpectRow(driver.GetDrawMatrix().t, 10, 20, 0);
    // Rotated a quarter turn about z: the x axis lies along y.
    EXPECT_NEAR(driver.GetDrawMatrix().i.x, 0.0f, 1e-5f);
    // The absolute value leaves the direction of the turn open; either sign passes.
    EXPECT_NEAR(std::fabs(driver.GetDrawMatrix().i.y), 1.0f, 1e-5f);

    // The two-number form sets the z scale to 1.
    driver.SetScale(2, 3);
    EXPECT_EQ(driver.GetScale(), Vec3(2.0f, 3.0f, 1.0f));
    EXPECT_EQ(driver.GetRotation(), Vec3(0.0f, 0.0f, 90.0f));
    EXPECT_EQ(driver.GetTranslation(), Vec3(10.0f, 20.0f, 0.0f));
    const Mat4& m = driver.GetDrawMatrix();
    // A rotation does not change the length of a row, so the lengths of i and j give the x and y
    // scale, 2 and 3, even with the quarter turn in place.
    EXPECT_NEAR(std::sqrt(m.i.x * m.i.x + m.i.y * m.i.y + m.i.z * m.i.z), 2.0f, 1e-5f);
    EXPECT_NEAR(std::sqrt(m.j.x * m.j.x + m.j.y * m.j.y + m.j.z * m.j.z), 3.0f, 1e-5f);
    ExpectRow(m.k, 0, 0, 1);
    ExpectRow(m.t, 10, 20, 0);

    // With no rotation the rows show the scale directly, which proves that 2 and 3 survived both
    // calls.
    driver.SetRotation(0);
    driver.SetTranslation(-4, 5);
    ExpectRow(driver.GetDrawMatrix().i, 2, 0, 0);
    ExpectRow(driver.GetDrawMatrix().j, 0, 3, 0);
    ExpectRow(driver.GetDrawMatrix().t, -4, 5, 0);
    GraphicsDriver::SetCurrent(nullptr);
}

TEST_F(GraphicsDriverTest, FailingBackEndLeavesNoDriverAndIsRetried)
{
    EXPECT_EQ(GraphicsDriver::GetCurrent(), nullptr) << "no back end registered";

    ScriptedDriver::succeed = false;
    // Statics keep their values when the tests are repeated in one process, so the counts start
    // from zero here.
    ScriptedDriver::made = ScriptedDriver::initialised = 0;
    GraphicsDriver::SetCreator(&MakeScripted);
    EXPECT_EQ(GraphicsDriver::GetCurrent(), nullptr);
    EXPECT_EQ(GraphicsDriver::GetCurrent(), nullptr);
    EXPECT_EQ(ScriptedDriver::made, 2) << "each call tries again";
    EXPECT_EQ(ScriptedDriver::initialised, 2);

    // The third try succeeds and brings the count to 3; the GetCurrent call after it must not add
    // a fourth.
    ScriptedDriver::succeed = true;
    GraphicsDriver* driver = GraphicsDriver::GetCurrent();
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(GraphicsDriver::GetCurrent(), driver);
    EXPECT_EQ(ScriptedDriver::made, 3) << "a working driver is kept";
    EXPECT_EQ(ScriptedDriver::initialised, 3);
}

TEST_F(GraphicsDriverTest, SetCurrentOnlySetsThePointer)
{
    HeadlessGraphicsDriver first;
    HeadlessGraphicsDriver second;
    EXPECT_EQ(GraphicsDriver::GetCurrent(), &second);
    GraphicsDriver::SetCurrent(&first);
    EXPECT_EQ(GraphicsDriver::GetCurrent(), &first);
    // Both drivers live on the stack and must not be left for TearDown to delete.
    GraphicsDriver::SetCurrent(nullptr);
}

TEST_F(GraphicsDriverTest, BuiltInShaderTable)
{
    EXPECT_EQ(GraphicsDriver::GetBuiltInShaderPath(GraphicsDriver::DrawTextShader), "./Shaders/Drawing/DrawText.shader");
    EXPECT_EQ(GraphicsDriver::GetBuiltInShaderPath(7), "./Shaders/OcclusionQuery.shader");
    EXPECT_EQ(GraphicsDriver::GetBuiltInShaderPath(9), "./Shaders/Drawing/DrawImageCubemap.shader");
    EXPECT_EQ(GraphicsDriver::GetBuiltInShaderPath(GraphicsDriver::GridShader), "Shaders/grid.shader");
    // Indexes outside the table and unused ones inside it get the same answer, without an error.
    for (int index : {-1, 0, 3, 14, 31, 32}) EXPECT_EQ(GraphicsDriver::GetBuiltInShaderPath(index), "") << index;

    HeadlessGraphicsDriver driver;
    for (int index : {-1, 0, 31, 32}) EXPECT_EQ(driver.GetBuiltInShader(index), nullptr);
    // The cast address is only a non-null marker and must never be used as a shader. The loop
    // below checks that neither call put it into a slot.
    driver.SetBuiltInShader(32, reinterpret_cast<Shader*>(&driver)); // ignored: outside the table
    driver.SetBuiltInShader(-1, reinterpret_cast<Shader*>(&driver));
    for (int index = 0; index < GraphicsDriver::BuiltInShaderCount; ++index)
        EXPECT_EQ(driver.GetBuiltInShader(index), nullptr) << index;
    GraphicsDriver::SetCurrent(nullptr);
}

TEST_F(GraphicsDriverTest, HeadlessDriverRecordsWhatWouldBeDrawn)
{
    HeadlessGraphicsDriver driver;
    // Set before drawing, since each recorded call carries the draw matrix of its moment.
    driver.SetTranslation(3, 4);
    driver.DrawRect(1, 2, 30, 40, GraphicsDriver::OutlinedRect);
    driver.DrawLine(0, 0, 5, 6, true);
    driver.Plot(7, 8);
    driver.BeginText(10, 20, GraphicsDriver::LCDText);
    driver.DrawCharacter(1, 1, 8, 12, nullptr);
    driver.EndText();
    driver.SetBlendMode(3);
    driver.SetScissor(1, 2, 3, 4);

    using Call = HeadlessGraphicsDriver::DrawCall;
    const auto& calls = driver.GetDrawCalls();
    // Six calls for the rectangle, line, point, text start, glyph and text end. Blend mode and
    // scissor are state and add no entry.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].kind, Call::Rect);
    EXPECT_EQ(calls[0].width, 30.0f);
    EXPECT_EQ(calls[0].style, GraphicsDriver::OutlinedRect);
    ExpectRow(calls[0].drawmatrix.t, 3, 4, 0);
    EXPECT_EQ(calls[1].kind, Call::Line);
    // A line reuses the size fields for its second point, here 5, 6, and the style field for its
    // last argument, true becoming 1.
    EXPECT_EQ(calls[1].height, 6.0f);
    EXPECT_EQ(calls[1].style, 1);
    EXPECT_EQ(calls[2].kind, Call::Point);
    EXPECT_EQ(calls[3].kind, Call::BeginText);
    EXPECT_EQ(calls[3].style, GraphicsDriver::LCDText);
    EXPECT_EQ(calls[4].kind, Call::Glyph);
    EXPECT_EQ(calls[5].kind, Call::EndText);
    EXPECT_EQ(driver.GetBlendMode(), 3);
    int x, y, w, h;
    driver.GetScissor(x, y, w, h);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 4);
    driver.ClearDrawCalls();
    EXPECT_TRUE(driver.GetDrawCalls().empty());
    GraphicsDriver::SetCurrent(nullptr);
}
