// Fonts on the headless driver: loading and sharing, the glyph atlas, text
// measuring and the glyph quads text asks the driver for; the context's text
// and statistics overlay.

#include "foundation/Bank.h"
#include "foundation/BankStream.h"
#include "foundation/FileSystem.h"
#include "graphics/Character.h"
#include "graphics/Context.h"
#include "graphics/Font.h"
#include "graphics/Texture.h"
#include "graphics/headless/HeadlessGraphicsDriver.h"
#include "scene/World.h"
#include "support/CaptureOutput.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Quorvane;
using Call = HeadlessGraphicsDriver::DrawCall;

namespace
{
    // ContextTextTest changes into this same assets folder and loads Fonts/Arial.ttf by its
    // relative name, so both spellings resolve to one file.
    const std::string DefaultFont = std::string(QUORVANE_BUILD_ASSETS_DIR) + "/Fonts/Arial.ttf";

    // A file that cannot be opened reads as an empty string, because the iterator of a failed
    // stream starts at its end. The signature check in SetUp then fails instead of a later, less
    // obvious one.
    std::string ReadBytes(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // A context without a window: enough for the 2D forwarders, which only
    // talk to the driver.
    class PlainContext : public Context
    {
    public:
        PlainContext() : Context(nullptr) {}
        bool GetPixels(Bank*, int) override { return false; }
        void Clear(int) override {}
        int GetWidth() override { return 640; }
        int GetHeight() override { return 480; }
        void Sync(bool) override {}
        void SetMultisample(int) override {}
    };

    // Font::Load takes no driver argument, yet the tests count its assets and read its draw calls
    // on this fixture's driver. A new driver per test keeps those counts and calls from carrying
    // over.
    class FontTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The literal holds zero bytes, so its length is passed explicitly; without it the
            // string would end at the first zero and be empty. A failure here skips the test body,
            // while TearDown still runs and copes with a null driver.
            ASSERT_EQ(ReadBytes(DefaultFont).substr(0, 4), std::string("\0\1\0\0", 4))
                << "the build places the default font at " << DefaultFont;
            driver = std::make_unique<HeadlessGraphicsDriver>();
        }
        void TearDown() override
        {
            // The driver goes first and the current pointer is cleared afterwards, so no destroyed
            // driver is left current for the next test.
            driver.reset();
            GraphicsDriver::SetCurrent(nullptr);
        }

        // Copies the recorded calls of one kind in the order they were made, so index 1 of the
        // BeginText calls is the second text drawn. Being a copy, the result outlives a later
        // ClearDrawCalls.
        std::vector<Call> Calls(Call::Kind kind) const
        {
            std::vector<Call> result;
            for (const Call& call : driver->GetDrawCalls())
                if (call.kind == kind) result.push_back(call);
            return result;
        }

        std::unique_ptr<HeadlessGraphicsDriver> driver;
    };
}

// Path, size, style and character set together form the sharing key; a difference in one of them
// gives a separate font.
TEST_F(FontTest, SharesFontsByFileSizeStyleAndCharset)
{
    Font* twelve = Font::Load(DefaultFont, 12);
    ASSERT_NE(twelve, nullptr);
    Font* fourteen = Font::Load(DefaultFont, 14);
    ASSERT_NE(fourteen, nullptr);
    EXPECT_NE(twelve, fourteen);
    EXPECT_LT(twelve->GetHeight(), fourteen->GetHeight());
    Font* again = Font::Load(DefaultFont, 12);
    EXPECT_EQ(again, twelve);
    // The second load returned the same object and added a reference, one for each of the two
    // variables.
    EXPECT_EQ(twelve->GetRefCount(), 2);
    Font* pixel = Font::Load(DefaultFont, 12, Font::Pixel);
    EXPECT_NE(pixel, twelve);
    // The key is the resolved path followed by size, style and character set. A load that names
    // none of the last two gets 1 and 0, the values of Smooth and English.
    EXPECT_EQ(twelve->GetPath(), FileSystem::RealPath(DefaultFont) + "|12|1|0");

    // Unmanaged loads bypass the cache both ways.
    Font* unmanaged = Font::Load(DefaultFont, 12, Font::Smooth, Font::English, Asset::Unmanaged);
    EXPECT_NE(unmanaged, twelve);
    unmanaged->Release();
    // twelve and again are the same pointer, so listing both gives back both of its references.
    for (Font* font : {twelve, again, fourteen, pixel}) font->Release();
    EXPECT_EQ(driver->CountAssets(), 0);
}

TEST_F(FontTest, BuildsTheCharacterSetIntoOneAtlas)
{
    // The set has 96 codes; the face lacks a glyph for the tab, which leaves the 95 characters
    // counted below.
    EXPECT_EQ(Font::GetCharacterSet().size(), 96u);
    Font* font = Font::Load(DefaultFont, 12);
    ASSERT_NE(font, nullptr);
    // Every character of the set that the face has: all but the tab.
    EXPECT_EQ(font->GetCharacters().size(), 95u);
    EXPECT_EQ(font->GetCharacter('\t'), nullptr);
    EXPECT_NE(font->GetCharacter(' '), nullptr);
    Character* m = font->GetCharacter('M');
    ASSERT_NE(m, nullptr);
    // The height of 'M' serves as the height of the whole font, and DrawText places glyphs
    // vertically from it.
    EXPECT_EQ(font->GetHeight(), m->height);
    EXPECT_GT(m->height, 5);
    EXPECT_EQ(font->GetTexture()->GetWidth(), 128);

    // Each glyph's pixels are in the atlas at its place: white, coverage as
    // alpha; glyph places do not overlap.
    Texture* atlas = font->GetTexture();
    const int side = atlas->GetWidth();
    std::vector<unsigned char> image(static_cast<size_t>(side) * side * 4);
    atlas->GetPixels(image.data());
    // Holds the code of the glyph that claimed each texel, with 0 meaning free. A second claim on
    // a texel shows up as a nonzero owner.
    std::vector<int> owner(static_cast<size_t>(side) * side, 0);
    for (const auto& [code, character] : font->GetCharacters())
    {
        // rect holds left, top, right and bottom as fractions of the atlas side, so a glyph at
        // column 32 of a 128 atlas has x = 0.25. Here x is checked as the left edge and w as the
        // bottom edge.
        EXPECT_FLOAT_EQ(character->rect.x, character->atlasx / static_cast<float>(side));
        EXPECT_FLOAT_EQ(character->rect.w, (character->atlasy + character->height) / static_cast<float>(side));
        for (int j = 0; j < character->height; ++j)
            for (int i = 0; i < character->width; ++i)
            {
                const size_t texel = static_cast<size_t>(character->atlasy + j) * side + character->atlasx + i;
                EXPECT_EQ(owner[texel], 0) << "glyphs " << owner[texel] << " and " << code << " overlap";
                owner[texel] = code;
                // In this style a glyph's bank has one coverage byte per pixel, row by row without
                // padding, and that byte becomes the texel's alpha. The colour stays 255 even
                // where coverage is 0.
                EXPECT_EQ(image[texel * 4 + 3], character->pixels->GetData()[i + character->width * j]);
                EXPECT_EQ(image[texel * 4], 255);
            }
    }
    font->Release();
}

TEST_F(FontTest, AtlasDoublesWhenTheGlyphsOverflowIt)
{
    // 24-pixel glyphs of 96 characters do not fit 128 x 128.
    Font* font = Font::Load(DefaultFont, 24);
    ASSERT_NE(font, nullptr);
    // One doubling from 128 is enough at this size, and both sides grow together.
    EXPECT_EQ(font->GetTexture()->GetWidth(), 256);
    EXPECT_EQ(font->GetTexture()->GetHeight(), 256);
    for (const auto& [code, character] : font->GetCharacters())
    {
        EXPECT_LE(character->atlasx + character->width, 256) << code;
        EXPECT_LE(character->atlasy + character->height, 256) << code;
        // The fractions must be taken from the final side. Values computed for 128 before the
        // atlas grew would come out twice as large.
        EXPECT_FLOAT_EQ(character->rect.z, (character->atlasx + character->width) / 256.0f) << code;
    }
    font->Release();
}

namespace
{
    // A font whose glyphs are given other sizes just before packing: every
    // glyph becomes empty except 'A', which gets the given width and 4 rows,
    // and 'B', 1 x 1.
    class SizedFont : public Font
    {
    public:
        // The test calls Build directly and not Font::Load, which would take the size as an
        // argument, so the size is set here.
        explicit SizedFont(int width) : width(width) { size = 12; }
        // Runs inside Build, once the glyphs exist. It replaces their sizes and pixels, then hands
        // them to the real packing code, so that code is tested with chosen widths.
        bool BuildTexture() override
        {
            // The loop must visit codes in ascending order, as before has to be complete when 'A'
            // is reached. The entries are const, but the characters they point to can still be
            // changed.
            for (const auto& [code, character] : GetCharacters())
            {
                character->width = code == 'A' ? width : (code == 'B' ? 1 : 0);
                character->height = code == 'A' ? 4 : (code == 'B' ? 1 : 0);
                // Before 'A' come the glyphs of lower codes, one column each.
                if (code == 'A' && width < 0) character->width = 128 - before;
                // An empty glyph still uses one column, so this count is also the column where 'A'
                // will start. With 33 such glyphs, 'A' would get 128 - 33 = 95 columns and end
                // exactly at the edge.
                if (code < 'A') ++before;
                character->pixels->Release();
                // Empty glyphs still get a bank of one byte. The width must be final by now: a
                // leftover -1 for 'A' would give -1 * 4 = -4 and so a single byte instead of a
                // full glyph.
                character->pixels = Bank::Create(std::max(1, character->width * character->height));
                std::fill_n(character->pixels->GetData(), character->pixels->GetSize(), 200);
            }
            return Font::BuildTexture();
        }
        // Width asked for 'A'; a negative value means the rest of the first row.
        int width;
        int before = 0;
    };
}

// Packs one wide 'A' among empty glyphs and checks the atlas side, the row breaks and the pixels.
// A width of 200 needs 256, and 1000 takes three doublings from 128 to 1024.
TEST_F(FontTest, GlyphsFillRowsExactlyAndAnyWidthFits)
{
    struct Case
    {
        int width; // -1: exactly what is left of the first row
        int side;
    };
    // Glyphs wider than the atlas double it until they fit.
    for (const Case& c : {Case{-1, 128}, Case{200, 256}, Case{1000, 1024}})
    {
        auto* font = new SizedFont(c.width);
        // The font is made with new and not by Font::Load, so the test attaches it to the driver
        // itself, before Build creates the atlas.
        driver->Attach(font);
        Bank* bank = Bank::Load(DefaultFont);
        BankStream* stream = BankStream::Create(bank);
        ASSERT_TRUE(font->Build(stream)) << c.width;
        stream->Release();
        bank->Release();
        Character* a = font->GetCharacter('A');
        Character* b = font->GetCharacter('B');
        EXPECT_EQ(font->GetTexture()->GetWidth(), c.side) << c.width;
        EXPECT_LE(a->atlasx + a->width, c.side) << c.width;
        if (c.width < 0)
        {
            // Ending exactly at column 128 still counts as fitting. A packer that also demanded a
            // free column after the glyph would move 'A' to the next row.
            EXPECT_EQ(a->atlasy, 0) << "the glyph stays on the first row";
            EXPECT_EQ(a->atlasx + a->width, 128);
            EXPECT_EQ(b->atlasx, 0);
            // 'A' is 4 rows high and one row stays empty, so 'B' starts at row 5.
            EXPECT_EQ(b->atlasy, 5) << "the next row starts one empty row below";
        }
        // The glyph's pixels are in the atlas up to its last column.
        std::vector<unsigned char> image(static_cast<size_t>(font->GetTexture()->GetMipmapSize(0)));
        font->GetTexture()->GetPixels(image.data());
        // The last column of the glyph's first row, where a copy cut short at the old width would
        // show. Its alpha must be the 200 that SizedFont filled in.
        const size_t last = static_cast<size_t>(a->atlasy) * c.side + a->atlasx + a->width - 1;
        EXPECT_EQ(image[last * 4 + 3], 200);
        font->Release();
    }
}

TEST_F(FontTest, StylesGiveHardSmoothAndSubpixelCoverage)
{
    struct Case
    {
        int style;
        // Bytes per pixel in the glyph's bank; LCD keeps a separate value for each of the three
        // subpixels.
        int channels;
    };
    for (const Case& c : {Case{Font::Pixel, 1}, Case{Font::Smooth, 1}, Case{Font::LCD, 3}})
    {
        Font* font = Font::Load(DefaultFont, 16, c.style);
        ASSERT_NE(font, nullptr) << c.style;
        Character* a = font->GetCharacter('a');
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(a->pixels->GetSize(), a->width * a->height * c.channels) << c.style;
        const unsigned char* p = a->pixels->GetData();
        const int count = a->pixels->GetSize();
        // True if some byte is neither 0 nor 255. Pixel style has hard edges and so no such byte,
        // while the other two styles must have some.
        const bool inbetween = std::any_of(p, p + count, [](unsigned char v) { return v != 0 && v != 255; });
        EXPECT_EQ(inbetween, c.style != Font::Pixel) << c.style;
        if (c.style == Font::LCD)
        {
            // Stored as one minus coverage: the background is white, and
            // the atlas is opaque where the glyph is.
            EXPECT_EQ(p[0], 255);
            // Inverted coverage puts a fully covered subpixel at 0, so a value below 128 means
            // more than half covered.
            EXPECT_TRUE(std::any_of(p, p + count, [](unsigned char v) { return v < 128; }));
            std::vector<unsigned char> image(static_cast<size_t>(font->GetTexture()->GetMipmapSize(0)));
            font->GetTexture()->GetPixels(image.data());
            // The glyph's top left texel, which p[0] just showed to be background. Its alpha is
            // 255 all the same: in LCD style the atlas alpha is not the coverage, unlike in Smooth
            // style.
            const size_t texel = static_cast<size_t>(a->atlasy) * font->GetTexture()->GetWidth() + a->atlasx;
            EXPECT_EQ(image[texel * 4 + 3], 255);
        }
        font->Release();
    }
}

// Text width is a sum of advances, and drawing is one BeginText, one quad per known glyph and one
// EndText.
TEST_F(FontTest, MeasuresAndDrawsTextAsGlyphQuads)
{
    Font* font = Font::Load(DefaultFont, 12);
    ASSERT_NE(font, nullptr);
    Character* a = font->GetCharacter('A');
    Character* b = font->GetCharacter('B');
    EXPECT_EQ(font->GetTextWidth("AB"), a->advance + b->advance);
    // Bytes above 127 have no glyph and add no width, whether they form a UTF-8 pair or stand
    // alone.
    EXPECT_EQ(font->GetTextWidth("A\xc3\xa9\x80"), a->advance);
    EXPECT_EQ(font->GetTextWidth(""), 0);

    struct Case
    {
        float spacing;
        // What the advance is multiplied by for this spacing; a spacing of 0 acts as 1. With an
        // advance of 8 the second glyph's pen position is 8, 16 and 8 in the three cases.
        float factor;
    };
    for (const Case& c : {Case{1.0f, 1.0f}, Case{2.0f, 2.0f}, Case{0.0f, 1.0f}})
    {
        driver->ClearDrawCalls();
        // The literal is split because a hex escape takes all the hex digits that follow, and 'B'
        // is one of them.
        font->DrawText("A\xe9" "B", 10, 20, c.spacing);
        const auto& calls = driver->GetDrawCalls();
        ASSERT_EQ(calls.size(), 4u) << "begin, two glyphs (the byte above 127 is skipped), end";
        EXPECT_EQ(calls[0].kind, Call::BeginText);
        EXPECT_EQ(calls[0].x, 10.0f);
        EXPECT_EQ(calls[0].y, 20.0f);
        EXPECT_EQ(calls[0].style, GraphicsDriver::PlainText);
        EXPECT_EQ(calls[1].object, a);
        // Glyph positions are relative to the text's origin, which travels in the BeginText call,
        // so neither the 10 nor the 20 appears here.
        EXPECT_EQ(calls[1].x, static_cast<float>(a->bearingx));
        // y grows downwards and the baseline lies one font height below the origin. With a height
        // of 9 and a bearing of 7, the glyph's top is 2 below the origin.
        EXPECT_EQ(calls[1].y, static_cast<float>(font->GetHeight() - a->bearingy));
        EXPECT_EQ(calls[1].width, static_cast<float>(a->width));
        EXPECT_EQ(calls[1].height, static_cast<float>(a->height));
        EXPECT_EQ(calls[2].object, b);
        // The skipped byte between the letters moves the pen by nothing, so 'B' follows directly
        // after the advance of 'A'.
        EXPECT_EQ(calls[2].x, a->advance * c.factor + b->bearingx) << c.spacing;
        EXPECT_EQ(calls[3].kind, Call::EndText);
    }
    // The atlas stays bound to unit 0 after the text has ended.
    EXPECT_EQ(Texture::GetBoundTexture(0), font->GetTexture());
    font->Release();

    Font* lcd = Font::Load(DefaultFont, 12, Font::LCD);
    ASSERT_NE(lcd, nullptr);
    driver->ClearDrawCalls();
    lcd->DrawText("x", 0, 0);
    ASSERT_FALSE(driver->GetDrawCalls().empty());
    EXPECT_EQ(driver->GetDrawCalls()[0].style, GraphicsDriver::LCDText);
    lcd->Release();
}

TEST_F(FontTest, CopyHasTheSameGlyphsAndItsOwnAtlas)
{
    Font* font = Font::Load(DefaultFont, 12);
    ASSERT_NE(font, nullptr);
    Font* copy = font->Copy();
    // An empty path marks the copy as not being the shared font of that file.
    EXPECT_EQ(copy->GetPath(), "");
    EXPECT_EQ(copy->GetHeight(), font->GetHeight());
    EXPECT_EQ(copy->GetTextWidth("Quorvane"), font->GetTextWidth("Quorvane"));
    ASSERT_NE(copy->GetTexture(), nullptr);
    EXPECT_NE(copy->GetTexture(), font->GetTexture());
    EXPECT_NE(copy->GetCharacter('q'), font->GetCharacter('q'));
    EXPECT_NE(copy->GetCharacter('q')->pixels, font->GetCharacter('q')->pixels);
    // Drops the original's one reference before the copy is used again, so glyph data still shared
    // between them would be gone by the next check.
    font->Release();
    // The copy stands alone.
    EXPECT_GT(copy->GetCharacter('q')->width, 0);
    copy->Release();
}

TEST_F(FontTest, LoadFailuresPrintTheirLinesAndGiveNull)
{
    Testing::CapturePrint output;
    // Character set 1 is not English (0), and the load is refused although the file itself is
    // good.
    EXPECT_EQ(Font::Load(DefaultFont, 12, Font::Smooth, 1), nullptr);
    EXPECT_TRUE(output.Contains("Error: Failed to load font."));
    EXPECT_TRUE(output.Contains("Error: Failed to load font \"" + FileSystem::RealPath(DefaultFont) + "\""));
    // A failed load must not leave a half-built font registered with the driver.
    EXPECT_EQ(driver->CountAssets(), 0);

    output.Clear();
    Testing::TempFolder folder;
    const std::string missing = folder.Path("missing.ttf");
    // The quiet flag does not silence the font loader.
    EXPECT_EQ(Font::Load(missing, 12, Font::Smooth, Font::English, Asset::LoadQuiet), nullptr);
    // Compares the whole output, so an additional or reordered line fails too. The numbers in
    // brackets are size, style and character set.
    EXPECT_EQ(output.Lines(), (std::vector<std::string>{"Loading font \"" + missing + "\" (12, 1, 0)...",
                                                         "Failed to read file \"" + missing + "\".",
                                                         "Error: Failed to load font \"" + missing + "\""}));

    // Sizes FreeType cannot build at.
    for (int size : {0, -3, 100000})
    {
        output.Clear();
        EXPECT_EQ(Font::Load(DefaultFont, size), nullptr) << size;
        EXPECT_TRUE(output.Contains("Error: Error setting font size.")) << size;
    }

    // CreateNew keeps the empty font.
    Font* empty = Font::Load(missing, 12, Font::Smooth, Font::English, Asset::CreateNew);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->GetTexture(), nullptr);
    // A font without characters can still be measured: codes it does not know add nothing.
    EXPECT_EQ(empty->GetTextWidth("abc"), 0);
    empty->Release();
}

// Each damaged file may end in null with an error line or in a font that can draw and measure;
// both outcomes pass.
TEST_F(FontTest, DamagedFontFilesGiveNullNotACrash)
{
    const std::string good = ReadBytes(DefaultFont);
    ASSERT_GT(good.size(), 4096u);
    std::vector<std::string> damaged = {
        "",
        "not a font at all",
        std::string("\0\1\0\0", 4),
        good.substr(0, 12),
        good.substr(0, 300),
        good.substr(0, good.size() / 2),
    };
    // The table directory and the tables it names, overwritten.
    for (size_t at : {size_t(12), size_t(16), size_t(28), size_t(200), good.size() / 3})
    {
        std::string broken = good;
        // Writes 64 bytes that run through the values 192 to 255, stopping at the end of the file.
        // Offset 12 is the first table record after the header, 16 lies inside that record, and 28
        // is the start of the second.
        for (size_t i = at; i < at + 64 && i < broken.size(); ++i) broken[i] = static_cast<char>(0xff - (i & 0x3f));
        damaged.push_back(broken);
    }
    Testing::TempFolder folder;
    Testing::CapturePrint output;
    int index = 0;
    for (const std::string& bytes : damaged)
    {
        // A separate name per case keeps one load from being answered with the font of another,
        // and tells in a failure message which case it was.
        const std::string name = "damaged" + std::to_string(index++) + ".ttf";
        folder.Put(name, bytes);
        output.Clear();
        Font* font = Font::Load(folder.Path(name), 12);
        if (!font)
        {
            EXPECT_TRUE(output.Contains("Error: Failed to load font \"")) << name;
            continue;
        }
        // FreeType may still read a damaged face; whatever it gives must be
        // a usable font.
        font->DrawText("Hello", 0, 0);
        EXPECT_GE(font->GetTextWidth("Hello"), 0);
        font->Release();
    }
    // A stream that is not a font.
    Bank* bank = Bank::Create(64);
    BankStream* stream = BankStream::Create(bank);
    EXPECT_EQ(Font::Load(stream, 12, Font::Smooth, Font::English), nullptr);
    stream->Release();
    bank->Release();
}

TEST_F(FontTest, APathMayContainABar)
{
    Testing::TempFolder folder;
    folder.Put("one|two/Arial.ttf", ReadBytes(DefaultFont));
    Font* font = Font::Load(folder.Path("one|two/Arial.ttf"), 13);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->GetPath(), folder.Path("one|two/Arial.ttf") + "|13|1|0");
    // The stored path has a bar of its own before the three values at its end. Cutting it at the
    // first bar would leave ".../one", so finding the file again depends on counting bars from the
    // end.
    EXPECT_TRUE(font->Reload());
    EXPECT_EQ(font->GetCharacters().size(), 95u);
    font->Release();
}

TEST_F(FontTest, FontFromAStream)
{
    Bank* bank = Bank::Load(DefaultFont);
    ASSERT_NE(bank, nullptr);
    BankStream* stream = BankStream::Create(bank);
    Font* font = Font::Load(stream, 12, Font::Pixel, Font::English);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->GetPath(), "");
    EXPECT_EQ(font->GetCharacters().size(), 95u);
    // The font is alive at this point and still not counted: with no path to share it by, it stays
    // out of the driver's assets.
    EXPECT_EQ(driver->CountAssets(), 0);
    font->Release();
    stream->Release();
    bank->Release();
}

// Adds a context without a window and makes the assets folder the working directory, since the
// context finds its default font by a relative path.
class ContextTextTest : public FontTest
{
protected:
    void SetUp() override
    {
        FontTest::SetUp();
        // The change lasts for the whole process. Later tests read DefaultFont and come here
        // again, so the assets path has to be absolute.
        ASSERT_EQ(chdir(QUORVANE_BUILD_ASSETS_DIR), 0);
        context = new PlainContext();
    }
    void TearDown() override
    {
        // The context goes before the base class destroys the driver it forwards to.
        context->Release();
        FontTest::TearDown();
    }
    PlainContext* context = nullptr;
};

TEST_F(ContextTextTest, LoadsTheDefaultFontOnceAndDrawsWithIt)
{
    Testing::CapturePrint output;
    context->DrawText("Hi", 5, 6);
    context->DrawText("Hi", 5, 30);
    int loads = 0;
    for (const std::string& line : output.Lines()) loads += line.find("Loading font") != std::string::npos;
    EXPECT_EQ(loads, 1);
    Font* font = context->GetFont();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->GetRefCount(), 1) << "the driver's slot holds the load's reference";
    // Keeps the default font alive while other fonts take the driver's slot. Without it the font
    // could be destroyed on the switch, and the pointer comparisons below would mean nothing. The
    // Release at the end of the test gives it back.
    font->AddRef();
    EXPECT_EQ(font->GetSize(), 12);
    EXPECT_EQ(font->GetPath(), FileSystem::RealPath("Fonts/Arial.ttf") + "|12|1|0");
    // Two texts of two letters each.
    EXPECT_EQ(Calls(Call::Glyph).size(), 4u);
    EXPECT_EQ(Calls(Call::BeginText)[1].y, 30.0f);

    // A font of another driver leaves no current font; the next text takes
    // the default font again.
    Font* mine = Font::Load("Fonts/Arial.ttf", 20);
    ASSERT_NE(mine, nullptr);
    context->SetFont(mine);
    EXPECT_EQ(context->GetFont(), mine);
    // One reference belongs to the test and one to the driver's slot, so the test can release its
    // own at once.
    EXPECT_EQ(mine->GetRefCount(), 2);
    mine->Release();

    // The new driver becomes current when it is made, so the next load registers with it. The same
    // file and size then give a different object, as fonts are shared per driver.
    auto other = std::make_unique<HeadlessGraphicsDriver>();
    Font* stranger = Font::Load("Fonts/Arial.ttf", 12);
    GraphicsDriver::SetCurrent(driver.get());
    ASSERT_NE(stranger, nullptr);
    ASSERT_NE(stranger, font);
    context->SetFont(stranger);
    EXPECT_EQ(driver->GetCurrentFont(), nullptr);
    // The refused font gained no reference; the one counted is the test's own.
    EXPECT_EQ(stranger->GetRefCount(), 1);
    context->DrawText("x", 0, 0);
    EXPECT_EQ(driver->GetCurrentFont(), font) << "the cached default font again";
    // The font is released while the driver it belongs to still exists.
    stranger->Release();
    other.reset();
    GraphicsDriver::SetCurrent(driver.get());
    font->Release();
}

TEST_F(ContextTextTest, ForwardsTwoDCallsToTheDriver)
{
    context->DrawRect(1, 2, 3, 4, 1);
    context->DrawLine(1, 2, 3, 4, true);
    context->Plot(7, 8);
    Texture* texture = Texture::Create(16, 8);
    context->DrawImage(texture, 3, 4);
    context->DrawImage(texture, 3, 4, 5, 6);
    context->SetTranslation(10, 20);
    context->SetScale(2, 3);
    context->SetRotation(90);
    context->SetBlendMode(3);
    const auto& calls = driver->GetDrawCalls();
    // Two images, a rectangle, a line and a point make five; the four state setters record no draw
    // call.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].kind, Call::Rect);
    EXPECT_EQ(calls[0].style, 1);
    EXPECT_EQ(calls[1].kind, Call::Line);
    EXPECT_EQ(calls[1].style, 1);
    EXPECT_EQ(calls[2].kind, Call::Point);
    EXPECT_EQ(calls[3].kind, Call::Image);
    // Without a size an image takes the texture's own, 16 by 8; the second image uses the 5 by 6
    // it was given.
    EXPECT_EQ(calls[3].width, 16.0f);
    EXPECT_EQ(calls[3].height, 8.0f);
    EXPECT_EQ(calls[4].width, 5.0f);
    EXPECT_EQ(driver->GetTranslation().x, 10.0f);
    EXPECT_EQ(driver->GetScale().y, 3.0f);
    // The single angle of a 2D rotation is a turn about z.
    EXPECT_EQ(driver->GetRotation().z, 90.0f);
    EXPECT_EQ(driver->GetBlendMode(), 3);
    EXPECT_EQ(context->GetBlendMode(), 3);
    EXPECT_THROW(context->DrawImage(nullptr, 0, 0), std::runtime_error);
    texture->Release();
}

TEST_F(ContextTextTest, StatsDrawTheirLinesOneFontHeightPlusTwoApart)
{
    // Without a world nothing is drawn.
    context->DrawStats(4, 10.7f, true);
    EXPECT_TRUE(Calls(Call::BeginText).empty());
    EXPECT_EQ(driver->GetBlendMode(), 1);

    World* world = World::Create();
    world->polygons = 1234;
    world->batches = 56;
    // No text has been drawn yet, so the context has to supply the default font here by itself.
    const int height = context->GetFont()->GetHeight();
    struct Case
    {
        bool extra;
        size_t lines;
    };
    for (const Case& c : {Case{false, 2}, Case{true, 8}})
    {
        driver->ClearDrawCalls();
        context->DrawStats(4, 10.7f, c.extra);
        const auto begins = Calls(Call::BeginText);
        ASSERT_EQ(begins.size(), c.lines);
        for (size_t line = 0; line < begins.size(); ++line)
        {
            EXPECT_EQ(begins[line].x, 4.0f);
            // The fraction of the given y is dropped, so 10.7 starts at 10. With a font height of
            // 9 the lines begin at 10, 21, 32 and so on.
            EXPECT_EQ(begins[line].y, 10.0f + static_cast<float>(line * (height + 2))) << line;
        }
    }
    // The polygon line is the second: one glyph per character of
    // "1234 polygons" (the space too).
    driver->ClearDrawCalls();
    context->DrawStats(0, 0, false);
    size_t glyphs = 0, line = 0;
    for (const Call& call : driver->GetDrawCalls())
    {
        // Counts the texts begun so far, so line is 2 just while the glyphs of the second text
        // pass by. "1234 polygons" makes 13 of them.
        if (call.kind == Call::BeginText) ++line;
        if (call.kind == Call::Glyph && line == 2) ++glyphs;
    }
    EXPECT_EQ(glyphs, std::string("1234 polygons").size());
    world->Release();
}

TEST_F(FontTest, AFontCutShortIsAFailedLoad)
{
    // FreeType still opens the face of a file cut short, but no glyph of it
    // can be drawn: not "M", not any other.
    const std::string good = ReadBytes(DefaultFont);
    Testing::TempFolder folder;
    for (int percent : {10, 50, 85})
    {
        SCOPED_TRACE(percent);
        // Multiplying before dividing keeps the integer percentage exact to the byte. The file
        // name is reused on each pass, which works because a failed load leaves nothing cached
        // under it.
        folder.Put("cut.ttf", good.substr(0, good.size() * percent / 100));
        Testing::CapturePrint output;
        EXPECT_EQ(Font::Load(folder.Path("cut.ttf"), 12), nullptr);
        EXPECT_TRUE(output.Contains("Error: Failed to load font."));
        EXPECT_TRUE(output.Contains("Error: Failed to load font \"" + folder.Path("cut.ttf") + "\""));
        EXPECT_EQ(driver->CountAssets(), 0);
        Bank* bank = Bank::Create(0);
        BankStream* stream = BankStream::Create(bank);
        stream->Write(good.data(), static_cast<int>(good.size() * percent / 100));
        // Writing leaves the position at the end of the data. Without going back, the load would
        // find nothing to read and fail for the wrong reason.
        stream->Seek(0);
        // The same cut data must fail through the stream overload too, which does not go through a
        // file or a path.
        EXPECT_EQ(Font::Load(stream, 12, Font::Smooth, Font::English), nullptr);
        stream->Release();
        bank->Release();
    }
}
