// 2D drawing of the OpenGL 2 renderer on a real X display: rectangles,
// lines, points, images, tiles and text drawn with the engine's drawing
// shaders and read back pixel by pixel.

#include "OpenGL2Testing.h"

#include "foundation/FileSystem.h"
#include "foundation/RuntimeError.h"
#include "foundation/String.h"
#include "foundation/Time.h"
#include "graphics/Blend.h"
#include "graphics/Font.h"
#include "graphics/Shader.h"
#include "graphics/Texture.h"
#include "scene/World.h"
#include "support/CaptureOutput.h"
#include "support/TempFolder.h"

#include <GL/glew.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    // Black doubles as the cleared background: Lit and ExpectExactly take a pixel equal to it as
    // untouched. Its alpha of 255 matches the clears, which are made with alpha 1.
    const RGBA Black{0, 0, 0, 255};
    const RGBA Red{255, 0, 0, 255};
    const RGBA Green{0, 255, 0, 255};
    const RGBA Blue{0, 0, 255, 255};
    const RGBA White{255, 255, 255, 255};

    // A window of its own size, cleared to black, the drawing colour red;
    // the working folder is the build's assets folder, where the drawing
    // shaders and the default font are.
    class OpenGL2Drawing : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The working folder belongs to the whole process, so it is set again before each
            // test. Relative paths such as "Fonts/Arial.ttf" resolve against it.
            ASSERT_EQ(chdir(QUORVANE_BUILD_ASSETS_DIR), 0);
            driver = RequireOpenGL2();
            ASSERT_NE(driver, nullptr);
        }

        // Replaces the fixture's window and returns its context, or null when the window has none.
        // The size is stored only on success, and Read, Lit and ExpectExactly depend on it, so
        // tests assert the result first.
        Context* Open(int width, int height)
        {
            target = std::make_unique<TestWindow>(width, height);
            Context* context = target->context;
            if (!context) return nullptr;
            w = width;
            h = height;
            context->SetBlendMode(Blend::Solid);
            // Clear fills with the current drawing colour, so black is set for the clear and red
            // afterwards. Tests that clear again follow the same steps.
            context->SetColor(0.0f, 0.0f, 0.0f, 1.0f);
            context->Clear(Buffer::ClearColor);
            context->SetColor(1.0f, 0.0f, 0.0f, 1.0f);
            return context;
        }

        // The window's pixels, top row first.
        std::vector<RGBA> Read()
        {
            Bank* bank = Bank::Create(0);
            // A fatal ASSERT is not possible here, because its bare return does not compile in a
            // function that returns a value.
            EXPECT_TRUE(target->context->GetPixels(bank, Buffer::ColorPixels));
            std::vector<RGBA> pixels;
            // Going row by row puts pixel (x, y) at index y * w + x, the formula used wherever the
            // tests look up a pixel.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) pixels.push_back(PixelAt(bank, w, x, y));
            bank->Release();
            return pixels;
        }

        // The pixels that are not black, as "x,y" keys.
        std::vector<std::pair<int, int>> Lit(const std::vector<RGBA>& pixels)
        {
            std::vector<std::pair<int, int>> lit;
        for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (!(pixels[y * w + x] == Black)) lit.emplace_back(x, y);
            return lit;
        }

        // Every lit pixel lies in the box [x0, x1) x [y0, y1) and every
        // pixel of the box is lit with the colour.
        void ExpectExactly(const std::vector<RGBA>& pixels, int x0, int y0, int x1, int y1, const RGBA& color)
        {
            // The loop visits only pixels of the window, so a box may reach past its edge: for
            // rows -1 to 4 (exclusive), rows 0 to 3 are checked.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                {
                    const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
                    EXPECT_EQ(pixels[y * w + x], inside ? color : Black) << "pixel " << x << "," << y;
                }
        }

        OpenGL2GraphicsDriver* driver = nullptr;
        // Owns the window and with it the context that Open hands out, so that pointer must not be
        // used once Open is called again. GoogleTest builds a new fixture for each test, so no
        // window carries over.
        std::unique_ptr<TestWindow> target;
        int w = 0;
        int h = 0;
    };
}

TEST_F(OpenGL2Drawing, RectanglesFillTheirPixelsAndMirrorNegativeSizes)
{
    Context* context = Open(32, 24);
    ASSERT_NE(context, nullptr);
    // The arguments of one DrawRect call, then the box it must fill. x1 and y1 are exclusive, as
    // in ExpectExactly.
    struct Case
    {
        float x, y, width, height;
        int style;
        int x0, y0, x1, y1;
    };
    // A negative size ends just before the start pixel: x 10 with width -5 fills columns 5 to 9,
    // and y 10 with height -4 fills rows 6 to 9. Height -5 from y 4 covers rows -1 to 3, of which
    // four are in the window.
    const Case cases[] = {
        {10, 10, 5, 4, 0, 10, 10, 15, 14},
        // Negative sizes draw the same rectangle from the other corner,
        // always filled.
        {10, 10, -5, 4, 1, 5, 10, 10, 14},
        {10, 10, 5, -4, 0, 10, 6, 15, 10},
        // One pixel wide or high: a line through every pixel; 1 x 1 a point.
        {3, 4, 1, 5, 0, 3, 4, 4, 9},
        {3, 4, 1, -5, 0, 3, -1, 4, 4},
        {3, 4, 6, 1, 1, 3, 4, 9, 5},
        {3, 4, 1, 1, 1, 3, 4, 4, 5},
    };
    for (const Case& c : cases)
    {
        // ExpectExactly wants everything outside the box black, so the previous case's rectangle
        // has to be wiped first.
        context->SetColor(0.0f, 0.0f, 0.0f, 1.0f);
        context->Clear(Buffer::ClearColor);
        context->SetColor(1.0f, 0.0f, 0.0f, 1.0f);
        context->DrawRect(c.x, c.y, c.width, c.height, c.style);
        // Failures in ExpectExactly name only the pixel; the trace adds which call was being
        // checked. It lasts until the end of this iteration.
        SCOPED_TRACE(testing::Message() << "DrawRect(" << c.x << ", " << c.y << ", " << c.width << ", " << c.height
                                        << ", " << c.style << ")");
        ExpectExactly(Read(), c.x0, c.y0, c.x1, c.y1, Red);
    }
    // Nothing for a zero size; the current shader is left unbound.
    context->SetColor(0.0f, 0.0f, 0.0f, 1.0f);
    context->Clear(Buffer::ClearColor);
    context->DrawRect(4, 4, 0, 8);
    EXPECT_TRUE(Lit(Read()).empty());
    EXPECT_EQ(Shader::GetCurrent(), nullptr);
}

TEST_F(OpenGL2Drawing, OutlineDrawsEachCornerOnce)
{
    Context* context = Open(16, 12);
    ASSERT_NE(context, nullptr);
    // Adding a quarter of red per drawing shows pixels drawn twice.
    context->SetBlendMode(Blend::Light);
    context->SetColor(0.25f, 0.0f, 0.0f, 1.0f);
    // The 4 x 3 outline has 10 border pixels around the 2 inner ones, (1,1) and (2,1). The corners
    // are where two sides meet and a pixel could be added twice.
    context->DrawRect(0, 0, 4, 3, GraphicsDriver::OutlinedRect);
    const std::vector<RGBA> pixels = Read();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const bool border = x < 4 && y < 3 && (x == 0 || x == 3 || y == 0 || y == 2);
            // A quarter of 255 is 63.75, so one drawing reads about 64 and two would read about
            // 128. The tolerance of 1 covers rounding only.
            EXPECT_NEAR(pixels[y * w + x].r, border ? 64 : 0, 1) << x << "," << y;
        }
}

TEST_F(OpenGL2Drawing, LinesLeaveOutTheirEndPointUnlessAsked)
{
    Context* context = Open(24, 16);
    ASSERT_NE(context, nullptr);
    // From x 2 to x 12 without the end point is columns 2 to 11, ten pixels.
    context->DrawLine(2, 5, 12, 5, false);
    ExpectExactly(Read(), 2, 5, 12, 6, Red);
    // No clear is needed: the longer line covers the first one in the same colour and adds only
    // column 12.
    context->DrawLine(2, 5, 12, 5, true);
    ExpectExactly(Read(), 2, 5, 13, 6, Red);
    // A line without length is its point.
    context->SetColor(0.0f, 0.0f, 0.0f, 1.0f);
    context->Clear(Buffer::ClearColor);
    context->SetColor(0.0f, 0.0f, 1.0f, 1.0f);
    context->DrawLine(7, 9, 7, 9, false);
    ExpectExactly(Read(), 7, 9, 8, 10, Blue);
    // Lines and points follow the 2D translation.
    context->SetTranslation(10, 2);
    // The point lands at (1 + 10, 1 + 2) = (11, 3), which is the pixel looked up below.
    context->Plot(1, 1);
    context->SetTranslation(0, 0);
    const auto pixels = Read();
    EXPECT_EQ(pixels[3 * w + 11], Blue);
    // The blue point at (7, 9) was not cleared, so it and the translated point make two.
    EXPECT_EQ(Lit(pixels).size(), 2u);
}

TEST_F(OpenGL2Drawing, ImagesDrawAtTheirSizeOrAWholeNumberOfPixels)
{
    Context* context = Open(48, 32);
    ASSERT_NE(context, nullptr);
    Texture* texture = Texture::Create(2, 2, Texture::RGBA);
    ASSERT_NE(texture, nullptr);
    // Four RGBA texels, row by row: red and green, then blue and white. Each corner has its own
    // colour, so a flipped or swapped image would show.
    const unsigned char texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    texture->SetPixels(texels);
    // The drawing colour multiplies the texels, so white leaves them as they are.
    context->SetColor(1.0f, 1.0f, 1.0f, 1.0f);

    // Own size: the first texture row is at the top.
    context->DrawImage(texture, 4, 6);
    auto pixels = Read();
    EXPECT_EQ(pixels[6 * w + 4], Red);
    EXPECT_EQ(pixels[6 * w + 5], Green);
    EXPECT_EQ(pixels[7 * w + 4], Blue);
    EXPECT_EQ(pixels[7 * w + 5], White);
    EXPECT_EQ(Lit(pixels).size(), 4u);

    // 12.7 wide is 12 pixels; a height of 0 is the texture's own.
    context->SetColor(0.0f, 0.0f, 0.0f, 1.0f);
    context->Clear(Buffer::ClearColor);
    context->SetColor(1.0f, 1.0f, 1.0f, 1.0f);
    // Columns 20 to 31 and the texture's two rows should be covered, 12 x 2 = 24 pixels. Column 31
    // must show the right-hand texels, so the image is stretched over the 12 columns and not cut
    // off.
    driver->DrawImage(texture, 20, 10, 12.7f, 0.0f);
    pixels = Read();
    int lit = 0;
    for (int x = 0; x < w; ++x) lit += !(pixels[10 * w + x] == Black);
    EXPECT_EQ(lit, 12);
    EXPECT_EQ(pixels[10 * w + 20], Red);
    EXPECT_EQ(pixels[10 * w + 31], Green);
    EXPECT_EQ(pixels[11 * w + 31], White);
    EXPECT_EQ(Lit(pixels).size(), 24u);

    // The drawing colour tints the image.
    context->SetColor(0.0f, 0.0f, 0.0f, 1.0f);
    context->Clear(Buffer::ClearColor);
    context->SetColor(0.0f, 1.0f, 0.0f, 1.0f);
    context->DrawImage(texture, 0, 0, 2, 2);
    pixels = Read();
    // White times green is green at (1,1), while red times green leaves black at (0,0).
    EXPECT_EQ(pixels[1 * w + 1], Green);
    EXPECT_EQ(pixels[0], Black);
    texture->Release();
}

TEST_F(OpenGL2Drawing, CubeMapsDrawTheirFrontFace)
{
    Context* context = Open(16, 16);
    ASSERT_NE(context, nullptr);
    Texture* cube = Texture::Create(4, 4, Texture::RGBA, Texture::CubemapFlag);
    ASSERT_NE(cube, nullptr);
    ASSERT_EQ(cube->GetTarget(), Texture::Cubemap);
    for (int face = 0; face < 6; ++face)
    {
        // +z (face 4) blue, every other face red.
        std::vector<unsigned char> texels(4 * 4 * 4, 0);
        for (int i = 0; i < 16; ++i)
        {
            // Byte 2 of a texel is blue and byte 0 red, so only face 4 gets blue. The other colour
            // bytes keep the zero they were created with.
            texels[i * 4 + (face == 4 ? 2 : 0)] = 255;
            texels[i * 4 + 3] = 255;
        }
        cube->SetPixels(texels.data(), 0, 0, face);
    }
    context->SetColor(1.0f, 1.0f, 1.0f, 1.0f);
    // The face is drawn at twice its size, but it has a single colour, so scaling cannot change
    // any pixel's expected value.
    context->DrawImage(cube, 2, 2, 8, 8);
    ExpectExactly(Read(), 2, 2, 10, 10, Blue);
    cube->Release();
}

TEST_F(OpenGL2Drawing, TilingRepeatsTheTextureOverTheWholeBuffer)
{
    // The size is a whole number of 64-pixel tiles each way: 1024 / 64 = 16 and 768 / 64 = 12.
    Context* context = Open(1024, 768);
    ASSERT_NE(context, nullptr);
    // Red in the left half of each tile, green in the top half.
    Texture* texture = Texture::Create(64, 64, Texture::RGBA);
    ASSERT_NE(texture, nullptr);
    std::vector<unsigned char> texels(64 * 64 * 4);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
        {
            unsigned char* t = &texels[(y * 64 + x) * 4];
            // The two halves overlap into four quarters: yellow top left, green top right, red
            // bottom left and black bottom right. As one quarter is black, pixels are compared
            // with expected colours instead of being counted with Lit.
            t[0] = x < 32 ? 255 : 0;
            t[1] = y < 32 ? 255 : 0;
            t[2] = 0;
            t[3] = 255;
        }
    texture->SetPixels(texels.data());
    context->SetColor(1.0f, 1.0f, 1.0f, 1.0f);
    driver->TileImage(texture);
    const auto pixels = Read();
    // Gives the colour from the position within the tile. For (104, 10), 104 % 64 = 40 is in the
    // right half and 10 in the top half, so the pixel is green.
    auto expected = [](int x, int y) { return RGBA{x % 64 < 32 ? 255 : 0, y % 64 < 32 ? 255 : 0, 0, 255}; };
    // 16 tiles across, 12 down, every pixel covered.
    for (int tile = 0; tile < 16; ++tile)
        for (int x : {tile * 64 + 10, tile * 64 + 40})
            for (int y : {10, 40, 11 * 64 + 10, 11 * 64 + 40, 767})
                EXPECT_EQ(pixels[y * w + x], expected(x, y)) << x << "," << y;
    // 37 does not divide 64, so the samples fall at changing places within the tiles along the
    // window's edges.
    for (int y = 0; y < 768; y += 37)
        for (int x : {0, 1023}) EXPECT_EQ(pixels[y * w + x], expected(x, y)) << x << "," << y;
    for (int x = 0; x < 1024; x += 37) EXPECT_EQ(pixels[x], expected(x, 0)) << x;
    texture->Release();
}

TEST_F(OpenGL2Drawing, TextLiesInsideItsMeasuredWidth)
{
    Context* context = Open(96, 32);
    ASSERT_NE(context, nullptr);
    // Glyph edges can be partly covered, and alpha blending over black turns that into darker
    // green.
    context->SetBlendMode(Blend::Alpha);
    context->SetColor(0.0f, 1.0f, 0.0f, 1.0f);
    context->DrawText("Hello", 10, 8);
    Font* font = context->GetFont();
    ASSERT_NE(font, nullptr);
    const int width = font->GetTextWidth("Hello");
    ASSERT_GT(width, 20);
    const auto pixels = Read();
    const auto lit = Lit(pixels);
    ASSERT_GT(lit.size(), 40u);
    int full = 0;
    int maxx = 0;
    for (const auto& [x, y] : lit)
    {
        const RGBA& p = pixels[y * w + x];
        EXPECT_EQ(p.r, 0) << x << "," << y;
        EXPECT_EQ(p.b, 0) << x << "," << y;
        EXPECT_GE(x, 10);
        EXPECT_LT(x, 10 + width);
        // Ascenders rise a little above the capital height, descenders
        // hang below the baseline.
        EXPECT_GE(y, 8 - 3);
        EXPECT_LT(y, 8 + font->GetHeight() + 4);
        // Full green means the glyph covers the pixel completely; a softened edge gives less.
        full += p.g == 255;
        maxx = std::max(maxx, x);
    }
    EXPECT_GT(full, 10) << "the stems of H, l and l are solid";
    // The rightmost lit pixel must come within 8 pixels of the measured end. Together with the
    // upper limit in the loop, this ties GetTextWidth to what is drawn from both sides.
    EXPECT_GT(maxx, 10 + width - 8) << "the last letter is drawn";
    EXPECT_EQ(Shader::GetCurrent(), nullptr);
}

TEST_F(OpenGL2Drawing, EveryGlyphStyleDrawsInTheTextColour)
{
    Context* context = Open(96, 32);
    ASSERT_NE(context, nullptr);
    for (int style : {Font::Pixel, Font::Smooth, Font::LCD})
    {
        Font* font = Font::Load("Fonts/Arial.ttf", 14, style);
        ASSERT_NE(font, nullptr);
        context->SetFont(font);
        context->SetBlendMode(Blend::Alpha);
        context->SetColor(0.0f, 0.0f, 0.0f, 1.0f);
        context->Clear(Buffer::ClearColor);
        context->SetColor(0.0f, 1.0f, 0.0f, 1.0f);
        context->DrawText("Quorvane", 4, 8);
        const int width = font->GetTextWidth("Quorvane");
        const auto pixels = Read();
        const auto lit = Lit(pixels);
        EXPECT_GT(lit.size(), 60u) << style;
        bool partial = false;
        for (const auto& [x, y] : lit)
        {
            const RGBA& p = pixels[y * w + x];
            // Red and blue stay 0 even if a style covers the colour channels differently, because
            // the text colour has neither.
            EXPECT_TRUE(p.r == 0 && p.b == 0 && x >= 4 && x < 4 + width) << style << " at " << x << "," << y;
            // One softened pixel is enough to set this. The limit of 250 instead of 255 leaves
            // room for rounding in solid pixels.
            partial = partial || p.g < 250;
        }
        EXPECT_EQ(partial, style != Font::Pixel) << "only pixel fonts have hard edges";
        font->Release();
    }
}

TEST_F(OpenGL2Drawing, TextKeepsACallersShader)
{
    Context* context = Open(64, 24);
    ASSERT_NE(context, nullptr);
    Shader* own = Shader::Load("Shaders/Drawing/DrawPrimitive.shader");
    ASSERT_NE(own, nullptr);
    context->SetShader(own);
    context->DrawText("Hi", 2, 2);
    // The shader set by the caller must still be bound after DrawText. With none set, as in the
    // test of the measured width, none is bound afterwards.
    EXPECT_EQ(Shader::GetCurrent(), own);
    // The primitive shader fills each glyph quad.
    EXPECT_FALSE(Lit(Read()).empty());
    // The context lets go of the shader before the test releases it.
    context->SetShader(nullptr);
    EXPECT_EQ(context->GetShader(), nullptr);
    own->Release();
}

TEST_F(OpenGL2Drawing, StatsLinesAreOneFontHeightPlusTwoApart)
{
    Context* context = Open(160, 48);
    ASSERT_NE(context, nullptr);
    World* world = World::Create();
    // DrawStats is not given the world, yet its second line shows this count.
    world->polygons = 4096;
    context->SetColor(1.0f, 1.0f, 1.0f, 1.0f);
    // The fraction is dropped: 4.8 must give the same pixels as the text drawn at y 4 below.
    context->DrawStats(3, 4.8f, false);
    const auto stats = Read();
    const int height = context->GetFont()->GetHeight();

    context->SetColor(0.0f, 0.0f, 0.0f, 1.0f);
    context->Clear(Buffer::ClearColor);
    context->SetColor(1.0f, 1.0f, 1.0f, 1.0f);
    // The same line is rebuilt by hand, so Time::UPS(60) has to give the same number here as it
    // did inside DrawStats for the images to match.
    context->DrawText("FPS: " + String::FormatNumber(Time::UPS(60)), 3, 4);
    const auto first = Lit(Read());
    ASSERT_FALSE(first.empty());
    context->DrawText("4096 polygons", 3, static_cast<float>(4 + height + 2));
    const auto both = Read();
    EXPECT_GT(Lit(both).size(), first.size());
    EXPECT_TRUE(stats == both) << "DrawStats draws exactly these two lines";
    // Open set Blend::Solid and the test sets no mode itself, so the drawing calls switch to alpha
    // and leave it on.
    EXPECT_EQ(context->GetBlendMode(), Blend::Alpha);
    world->Release();
}

TEST_F(OpenGL2Drawing, RenderStateOperations)
{
    Context* context = Open(1024, 768);
    ASSERT_NE(context, nullptr);
    driver->SetScissor(10, 20, 100, 50);
    GLint box[4];
    glGetIntegerv(GL_SCISSOR_BOX, box);
    // SetScissor counts y from the top and OpenGL from the bottom, so the box starts at 768 - 20 -
    // 50 = 698.
    EXPECT_EQ(box[0], 10);
    EXPECT_EQ(box[1], 698);
    EXPECT_EQ(box[2], 100);
    EXPECT_EQ(box[3], 50);
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    // An empty box turns the scissor test off instead of clipping everything away.
    driver->SetScissor(0, 0, 0, 0);
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));

    struct Case
    {
        int mode;
        bool blending;
        GLint source, destination;
    };
    // The modes without blending come after those with it, so mode 0 has to switch off what mode 4
    // switched on. 99 stands for a number that is no known mode.
    for (const Case& c : {Case{1, true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}, Case{2, true, GL_ZERO, GL_SRC_COLOR},
                          Case{3, true, GL_ONE, GL_ONE}, Case{4, true, GL_DST_COLOR, GL_SRC_COLOR},
                          Case{0, false, 0, 0}, Case{5, false, 0, 0}, Case{99, false, 0, 0}})
    {
        driver->SetBlendMode(c.mode);
        EXPECT_EQ(glIsEnabled(GL_BLEND) == GL_TRUE, c.blending) << c.mode;
        // With blending off the factors have no effect, so the table holds no real values for
        // them.
        if (!c.blending) continue;
        GLint source = 0, destination = 0;
        glGetIntegerv(GL_BLEND_SRC_RGB, &source);
        glGetIntegerv(GL_BLEND_DST_RGB, &destination);
        EXPECT_EQ(source, c.source) << c.mode;
        EXPECT_EQ(destination, c.destination) << c.mode;
    }

    // A null buffer enables the background context.
    driver->EnableBuffer(nullptr);
    // The background context is held under another type, so the cast is there to compare the two
    // addresses.
    EXPECT_EQ(driver->GetCurrentContext(), reinterpret_cast<Context*>(driver->GetBackgroundContext()));
    driver->EnableBuffer(context);
    EXPECT_EQ(driver->GetCurrentBuffer(), context);
    // The vendor depends on the machine, so only its range can be checked.
    EXPECT_GE(driver->GetVendor(), 0);
}

TEST_F(OpenGL2Drawing, WithoutDrawingShadersNothingIsDrawn)
{
    Context* context = Open(16, 16);
    ASSERT_NE(context, nullptr);
    // Resources already loaded would still draw from an empty folder. They are dropped first, so
    // that drawing has to look for its files again and fail.
    driver->FreeResources();
    TempFolder empty(true);
    CapturePrint output;
    context->DrawRect(1, 1, 5, 5);
    context->DrawRect(1, 1, 5, 5, GraphicsDriver::OutlinedRect);
    context->DrawLine(0, 0, 8, 8, false);
    EXPECT_EQ(Shader::GetCurrent(), nullptr);
    EXPECT_TRUE(Lit(Read()).empty());
    // No font either: text draws nothing.
    context->DrawText("x", 0, 0);
    EXPECT_EQ(context->GetFont(), nullptr);
    // The path is worked out while the temporary folder is still in use, so it matches the one in
    // the printed message.
    const std::string missing = "Failed to read file \"" + FileSystem::RealPath("Fonts/Arial.ttf") + "\".";
    // The message is searched for among all captured lines, since other failed loads may print
    // their own.
    EXPECT_NE(std::find(output.Lines().begin(), output.Lines().end(), missing), output.Lines().end());
}
