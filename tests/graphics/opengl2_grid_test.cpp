// The camera's editing grid and sprites drawn by the OpenGL 2 renderer, read
// back as pixels: line spacing at each density, the world's box bounding an
// orthographic grid, the ground grid of perspective views, the cached line
// tiles, and sprites turning to the camera on screen.

#include "CameraTesting.h"
#include "OpenGL2Testing.h"

#include "geometry/Brush.h"
#include "geometry/Surface.h"
#include "graphics/Material.h"
#include "graphics/opengl2/OpenGL2Camera.h"
#include "scene/Sprite.h"
#include "scene/World.h"

#include <unistd.h>

#include <vector>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
    constexpr int Size = 100;
    const RGBA Black{0, 0, 0, 255};
    const RGBA RedPixel{255, 0, 0, 255};
    const RGBA BluePixel{0, 0, 255, 255};

    bool Grey(const RGBA& p, int low, int high)
    {
        return p.r == p.g && p.g == p.b && p.r >= low && p.r <= high;
    }

    class OpenGL2GridTest : public RenderTest<Size>
    {
    protected:
        void SetUp() override
        {
            RenderTest::SetUp();
            if (HasFatalFailure()) return;
            camera->SetClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        }

        void Render()
        {
            world->Render();
            ASSERT_TRUE(window->context->GetPixels(pixels, Buffer::ColorPixels));
        }

        RGBA Read(int x, int y) { return PixelAt(pixels, Size, x, y); }

        // The columns of a row that are not black.
        std::vector<int> LitColumns(int row)
        {
            std::vector<int> lit;
            for (int x = 0; x < Size; ++x)
                if (Read(x, row) != Black) lit.push_back(x);
            return lit;
        }

        std::vector<int> LitRows(int column)
        {
            std::vector<int> lit;
            for (int y = 0; y < Size; ++y)
                if (Read(column, y) != Black) lit.push_back(y);
            return lit;
        }

        // An orthographic camera looking along +z from z = -100, moved half a
        // pixel so that lines on whole units fall on pixel centres.
        void Orthographic(float zoom)
        {
            camera->SetProjectionMode(Camera::OrthographicProjection);
            camera->SetZoom(zoom);
            camera->SetPosition(0.5f / zoom, 0.5f / zoom, -100.0f);
            camera->SetGridMode(true);
        }
    };

    // Every gap between neighbours is the same.
    ::testing::AssertionResult EvenlySpaced(const std::vector<int>& lit, int gap)
    {
        for (size_t n = 1; n < lit.size(); ++n)
            if (lit[n] - lit[n - 1] != gap)
                return ::testing::AssertionFailure()
                       << "gap of " << lit[n] - lit[n - 1] << " after " << lit[n - 1] << ", not " << gap;
        return ::testing::AssertionSuccess();
    }
}

TEST_F(OpenGL2GridTest, WithoutTheGridNothingIsDrawn)
{
    Orthographic(10.0f);
    camera->SetGridMode(false);
    Render();
    EXPECT_TRUE(LitColumns(45).empty());
    EXPECT_TRUE(LitRows(45).empty());
    EXPECT_EQ(camera->GetGridTile(OpenGL2Camera::MinorGridTile), nullptr);
}

TEST_F(OpenGL2GridTest, OrthographicZoomTenDrawsMinorLinesTenPixelsApart)
{
    Orthographic(10.0f);
    Render();
    // Columns 9, 19, ... 99 in a row between the horizontal lines.
    const std::vector<int> lit = LitColumns(45);
    ASSERT_EQ(lit.size(), 10u);
    EXPECT_EQ(lit.front(), 9);
    EXPECT_TRUE(EvenlySpaced(lit, 10));
    EXPECT_TRUE(EvenlySpaced(LitRows(45), 10));
    EXPECT_EQ(LitRows(45).size(), 10u);
    for (int x : lit)
    {
        // The vertical axis is white, the other lines the minor grey.
        if (x == 49)
            EXPECT_EQ(Read(x, 45), (RGBA{255, 255, 255, 255}));
        else
            EXPECT_TRUE(Grey(Read(x, 45), 70, 85)) << "column " << x << ": " << Read(x, 45);
    }
}

TEST_F(OpenGL2GridTest, AnOrthographicTopViewGetsTheSameGridInItsOwnPlane)
{
    Orthographic(10.0f);
    camera->SetRotation(90.0f, 0.0f, 0.0f);
    camera->SetPosition(0.0f, 100.0f, 0.0f);
    camera->Move(0.05f, 0.05f, 0.0f);
    Render();
    EXPECT_EQ(LitColumns(45).size(), 10u);
    EXPECT_TRUE(EvenlySpaced(LitColumns(45), 10));
    EXPECT_EQ(LitRows(45).size(), 10u);
    EXPECT_TRUE(EvenlySpaced(LitRows(45), 10));
}

TEST_F(OpenGL2GridTest, OrthographicZoomTwoDrawsMajorLinesTwentyPixelsApart)
{
    Orthographic(2.0f);
    Render();
    const std::vector<int> lit = LitColumns(45);
    ASSERT_EQ(lit.size(), 5u);
    EXPECT_TRUE(EvenlySpaced(lit, 20));
    for (int x : lit)
    {
        if (x == 49) continue;
        EXPECT_TRUE(Grey(Read(x, 45), 95, 110)) << "column " << x << ": " << Read(x, 45);
    }
}

TEST_F(OpenGL2GridTest, OrthographicZoomHalfDrawsOnlyTheAxes)
{
    Orthographic(0.5f);
    Render();
    EXPECT_EQ(LitColumns(45), std::vector<int>{49});
    EXPECT_EQ(LitRows(45).size(), 1u);
}

TEST_F(OpenGL2GridTest, TheWorldsBoxBoundsTheOrthographicGridAndItsEdgesAreDrawn)
{
    // Spacing 16 at zoom 0.05: major lines every 160 units, 8 pixels; the
    // world's box (+-512 units) spans +-25.6 pixels about the centre.
    Orthographic(0.05f);
    camera->SetGridSize(16.0f, 10);
    Render();
    const std::vector<int> lit = LitColumns(45);
    ASSERT_FALSE(lit.empty());
    EXPECT_GE(lit.front(), 49 - 27);
    EXPECT_LE(lit.back(), 49 + 27);
    // Lines 8 pixels apart inside, the world's edges at both ends.
    EXPECT_GE(lit.size(), 7u);
    for (size_t n = 2; n + 1 < lit.size(); ++n) EXPECT_EQ(lit[n] - lit[n - 1], 8) << "after column " << lit[n - 1];
    const std::vector<int> rows = LitRows(45);
    ASSERT_FALSE(rows.empty());
    EXPECT_GE(rows.front(), 49 - 27);
    EXPECT_LE(rows.back(), 49 + 27);
}

TEST_F(OpenGL2GridTest, PerspectiveGridLiesOnTheGround)
{
    // Looking straight down from 10 units: 90 degrees show 20 units across,
    // 5 pixels a unit; reach 20, so spacing 1 draws the minor tile.
    camera->SetPosition(0.1f, 10.0f, 0.1f);
    camera->SetRotation(90.0f, 0.0f, 0.0f);
    camera->SetGridMode(true);
    Render();
    const std::vector<int> lit = LitColumns(47);
    ASSERT_GE(lit.size(), 15u);
    EXPECT_TRUE(EvenlySpaced(lit, 5));
    EXPECT_TRUE(EvenlySpaced(LitRows(47), 5));

    // Lifted to 300 units the same spacing draws nothing.
    camera->SetPosition(0.1f, 300.0f, 0.1f);
    Render();
    EXPECT_TRUE(LitColumns(47).empty());
}

TEST_F(OpenGL2GridTest, TheGroundGridHidesWhatLiesBelowIt)
{
    camera->SetPosition(0.1f, 10.0f, 0.1f);
    camera->SetRotation(90.0f, 0.0f, 0.0f);
    camera->SetGridMode(true);
    Surface* surface = MakeQuad(100.0f);
    SurfaceEntity* floor = SurfaceEntity::Create(surface, Vec4(1.0f, 0.0f, 0.0f, 1.0f));
    surface->Release();
    floor->SetRotation(90.0f, 0.0f, 0.0f);
    floor->SetPosition(0.0f, -2.0f, 0.0f);
    Render();
    // Red between the lines, the grid's grey on them.
    int red = 0, grey = 0;
    for (int x = 0; x < Size; ++x)
    {
        red += Read(x, 47) == RedPixel ? 1 : 0;
        grey += Grey(Read(x, 47), 60, 110) ? 1 : 0;
    }
    EXPECT_GT(red, 50);
    EXPECT_GE(grey, 15);
    EXPECT_EQ(red + grey, Size);
}

TEST_F(OpenGL2GridTest, SpacingKeepsTheTilesAndIntervalRebuildsThem)
{
    Orthographic(10.0f);
    Render();
    Surface* minor = camera->GetGridTile(OpenGL2Camera::MinorGridTile);
    ASSERT_NE(minor, nullptr);
    EXPECT_EQ(minor->CountVertices(), 40);
    EXPECT_EQ(minor->CountIndices(), 40);
    camera->SetGridSize(2.0f, 10);
    EXPECT_EQ(camera->GetGridTile(OpenGL2Camera::MinorGridTile), minor);
    camera->SetGridSize(2.0f, 4);
    EXPECT_EQ(camera->GetGridTile(OpenGL2Camera::MinorGridTile), nullptr);
    Render();
    ASSERT_NE(camera->GetGridTile(OpenGL2Camera::MajorGridTile), nullptr);
    EXPECT_EQ(camera->GetGridTile(OpenGL2Camera::MajorGridTile)->CountVertices(), 16);
    // Spacing 2 at zoom 10: lines 20 pixels apart.
    EXPECT_TRUE(EvenlySpaced(LitColumns(45), 20));
}

TEST_F(OpenGL2GridTest, SpriteWithAMaterialFacesTheCameraOnScreen)
{
    camera->SetClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    Material* material = Material::Create();
    ASSERT_NE(material, nullptr);
    material->SetShader(driver->LoadBuiltInShader(GraphicsDriver::SolidShader));
    material->SetColor(1.0f, 0.0f, 0.0f, 1.0f);
    Sprite* sprite = Sprite::Create();
    sprite->SetMaterial(material);
    material->Release();
    sprite->SetPosition(0.0f, 0.0f, 5.0f);
    sprite->SetSize(2.0f, 2.0f);

    // Head on: 2 units at 5 units away with a 90 degree view: 20 pixels.
    Render();
    EXPECT_EQ(Read(50, 50), RedPixel);
    EXPECT_EQ(Read(41, 58), RedPixel);
    EXPECT_EQ(Read(37, 50), BluePixel);
    EXPECT_EQ(Read(63, 50), BluePixel);

    // Four units wide and one high, then turned a quarter about the facing
    // axis: tall instead of wide.
    sprite->SetSize(4.0f, 1.0f);
    Render();
    EXPECT_EQ(Read(32, 50), RedPixel);
    EXPECT_EQ(Read(50, 40), BluePixel);
    sprite->SetAngle(90.0f);
    Render();
    EXPECT_EQ(Read(32, 50), BluePixel);
    EXPECT_EQ(Read(50, 32), RedPixel);
    sprite->SetAngle(0.0f);
    sprite->SetSize(2.0f, 2.0f);

    // From the side, where a quad in the plane z = 5 would be edge on, the
    // sprite has turned to the camera and still shows its front.
    camera->SetPosition(5.0f, 0.0f, 5.0f);
    camera->Point(sprite);
    Render();
    EXPECT_EQ(Read(50, 50), RedPixel);
    EXPECT_EQ(Read(41, 58), RedPixel);
    EXPECT_EQ(Read(37, 50), BluePixel);

    // Hidden behind the camera: nothing.
    camera->Turn(0.0f, 180.0f, 0.0f);
    Render();
    EXPECT_EQ(Read(50, 50), BluePixel);
    EXPECT_TRUE(sprite->GetCulled());
}

TEST_F(OpenGL2GridTest, MarkerOverlayCrossesBrushCentresAndDotsTheirCorners)
{
    camera->SetProjectionMode(Camera::OrthographicProjection);
    camera->SetZoom(10.0f);
    camera->SetPosition(0.0f, 0.0f, -100.0f);
    Brush* brush = Brush::Box(2.0f, 2.0f, 2.0f);
    ASSERT_NE(brush, nullptr);
    brush->SetColor(0.2f, 0.2f, 0.2f, 1.0f);
    brush->SetPosition(-2.0f, 1.0f, 0.0f);
    const RGBA White{255, 255, 255, 255};
    auto count = [&](const RGBA& colour) {
        int found = 0;
        for (int y = 0; y < Size; ++y)
            for (int x = 0; x < Size; ++x) found += Read(x, y) == colour ? 1 : 0;
        return found;
    };

    Render();
    EXPECT_EQ(count(White), 0);

    // The centre (-2, 1) is at pixel (30, 40): a cross from (28, 38) to
    // (33, 43); the corners, 10 pixels away on each side, are dots.
    camera->markeroverlay = true;
    Render();
    EXPECT_EQ(Read(30, 40), White);
    EXPECT_EQ(Read(28, 38), White);
    EXPECT_EQ(Read(32, 38), White);
    EXPECT_GT(count(White), 15);
    for (int list = 0; list < 2; ++list)
    {
        EXPECT_TRUE(camera->centremarkers[list].empty());
        EXPECT_TRUE(camera->vertexmarkers[list].empty());
    }

    // Editor brushes are marked in red.
    brush->SetEditorFlag(true);
    Render();
    EXPECT_EQ(Read(30, 40), RedPixel);
    EXPECT_EQ(count(White), 0);

    // Perspective views have no overlay.
    brush->SetEditorFlag(false);
    camera->SetProjectionMode(Camera::PerspectiveProjection);
    Render();
    EXPECT_EQ(count(White), 0);
}
