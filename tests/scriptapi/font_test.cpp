// Font as scripts see it, on the headless driver: the two loaders and their
// defaults, a nil stream refused, and text measured and drawn.

#include "scriptapi/LuaTesting.h"

#include "graphics/Character.h"
#include "graphics/Font.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"

#include <memory>
#include <string>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;
using Call = HeadlessGraphicsDriver::DrawCall;

namespace
{
    const std::string DefaultFont = std::string(QUORVANE_BUILD_ASSETS_DIR) + "/Fonts/Arial.ttf";

    // The driver must exist before a script loads a font, so it is made in SetUp, and scripts find
    // the font file in the global path. Tests release their fonts themselves, before the driver
    // goes.
    class FontScriptTest : public LuaTest
    {
    protected:
        void SetUp() override
        {
            LuaTest::SetUp();
            driver = std::make_unique<HeadlessGraphicsDriver>();
            Interpreter::PushString(DefaultFont);
            Interpreter::SetGlobal("path");
        }

        void TearDown() override
        {
            driver.reset();
            // Leaves no current driver behind, so that the next test starts without one.
            GraphicsDriver::SetCurrent(nullptr);
            LuaTest::TearDown();
        }

        // The font a script global holds.
        static Font* Global(const std::string& name)
        {
            // The font is only borrowed: no reference is added, and the script's own reference
            // keeps it alive after the stack is put back. A global that holds another kind of
            // object gives null, so callers check the result.
            int size = Interpreter::GetStackSize();
            Interpreter::GetGlobal(name);
            Font* font = dynamic_cast<Font*>(Interpreter::ToObject(-1));
            Interpreter::SetStackSize(size);
            return font;
        }

        std::unique_ptr<HeadlessGraphicsDriver> driver;
    };
}

TEST_F(FontScriptTest, LoadersTakeAPathOrAStream)
{
    const std::string key = FileSystem::RealPath(DefaultFont);
    // A font loaded from a path is known by its full path, size, style and character set, so
    // '|12|1|0' stands for size 12, Smooth and English. Loading with the same four returns the
    // same font and adds a reference, while Pixel makes a separate one. A font from a stream has
    // an empty path. Only the path form echoes its text argument, hence the single result in the
    // stream row.
    ExpectLua({
        {"return Font.Pixel, Font.Smooth, Font.LCD, Font.English", "0, 1, 2, 0"},
        {"font, loaded = Font:Load(path, 12) return tolua.type(font), loaded == path", "Font, true"},
        // Smooth and English unless given.
        {"return font:GetPath()", key + "|12|1|0"},
        {"pixel = Font:Load(path, 12, Font.Pixel) return pixel:GetPath()", key + "|12|0|0"},
        {"return Font:Load(path, 12) == font", "true"},
        {"return Font:Load('no such font.ttf', 12)", "nil, no such font.ttf"},
        {"stream = FileSystem:ReadFile(path) fromstream = Font:Load(stream, 14) stream:Release()\n"
         "return tolua.type(fromstream), fromstream:GetPath() == '', fromstream:GetHeight() > font:GetHeight()",
         "Font, true, true"},
        {"local s = FileSystem:ReadFile(path) local r = {Font:Load(s, 14)} r[1]:Release() s:Release() return #r", "1"},
        // A nil stream never reaches the font builder.
        {"return Font:Load(nil, 12)", "error: error in function 'Load'.\n     argument #2 is 'nil'; 'Stream' expected.\n"},
        {"return Font:Load(path)", "error: error in function 'Load'.\n     argument #3 is '[no object]'; 'number' expected.\n"},
        {"return Font:Load({}, 12)", "error: error in function 'Load'.\n     argument #2 is 'table'; 'string' expected.\n"},
    });
    Font* font = Global("font");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->GetStyle(), Font::Smooth);
    EXPECT_EQ(font->GetCharset(), Font::English);
    EXPECT_EQ(font->GetSize(), 12);
    EXPECT_TRUE(output.Contains("Error: Failed to load font \"" + FileSystem::RealPath("no such font.ttf") + "\""));
    // The font was loaded twice under one key, so its first release leaves 1 and the second 0. The
    // other two were loaded once each.
    EXPECT_EQ(Lua("return font:Release(), font:Release(), pixel:Release(), fromstream:Release()"), "1, 0, 0, 0");
    EXPECT_EQ(driver->CountAssets(), 0);
}

TEST_F(FontScriptTest, TextIsMeasuredAndDrawn)
{
    ASSERT_EQ(Lua("font = Font:Load(path, 12) return tolua.type(font)"), "Font");
    Font* font = Global("font");
    ASSERT_NE(font, nullptr);
    // Expected sizes are taken from the same font object in C++, so the rows check the binding and
    // not the font's metrics.
    ExpectLua({
        {"return font:GetTextWidth('AB')", std::to_string(font->GetTextWidth("AB")) + ", AB"},
        {"return font:GetHeight()", std::to_string(font->GetHeight())},
        {"return font:DrawText('AB', 10, 20)", "AB"},
        {"return Font.GetHeight(nil)", "error: invalid 'self' in function 'GetHeight'"},
    });
    Character* a = font->GetCharacter('A');
    Character* b = font->GetCharacter('B');
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Spacing scales the advance; 0 (the default) draws with the normal one.
    struct Case
    {
        const char* code;
        float advance;
    };
    for (const Case& c : {Case{"font:DrawText('AB', 10, 20)", 1.0f}, Case{"font:DrawText('AB', 10, 20, 0)", 1.0f},
                          Case{"font:DrawText('AB', 10, 20, 2)", 2.0f}})
    {
        // Calls pile up in the driver, so they are cleared before each case for the count and the
        // indices to refer to this line alone.
        driver->ClearDrawCalls();
        ASSERT_EQ(Lua(c.code), "");
        const std::vector<Call>& calls = driver->GetDrawCalls();
        ASSERT_EQ(calls.size(), 4u) << c.code;
        EXPECT_EQ(calls[0].kind, Call::BeginText);
        EXPECT_EQ(calls[0].x, 10.0f);
        EXPECT_EQ(calls[0].y, 20.0f);
        EXPECT_EQ(calls[1].object, a);
        EXPECT_EQ(calls[2].object, b);
        // Glyph positions are relative to the start of the text, so the 10 passed to DrawText
        // shows up only in BeginText. B stands one advance of A further on, doubled for a spacing
        // of 2, and its own bearing is added unscaled.
        EXPECT_EQ(calls[2].x, a->advance * c.advance + b->bearingx) << c.code;
    }
    EXPECT_EQ(Lua("return font:Release()"), "0");
}
