// Which tile the camera grid draws, and over which tiles, for a view: pure
// arithmetic, no display needed.

#include "graphics/opengl2/OpenGL2Camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Quorvane;

namespace
{
    using Layout = OpenGL2Camera::GridLayout;
    constexpr int Ortho = Camera::OrthographicProjection;
    constexpr int Perspective = Camera::PerspectiveProjection;
    constexpr int None = OpenGL2Camera::NoGridTile;
    constexpr int Minor = OpenGL2Camera::MinorGridTile;
    constexpr int Major = OpenGL2Camera::MajorGridTile;

    struct Case
    {
        const char* name;
        int mode;
        float spacing;
        int interval;
        float zoom;
        Vec3 view;
        int tile;
        float step;
    };
}

TEST(GridLayout, TileChoiceByLineDensity)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        // Orthographic: lines closer than 8 pixels give way to the major
        // tile, major lines closer than 8 pixels to nothing.
        {"ortho zoom 10: minor lines 10 pixels apart", Ortho, 1.0f, 10, 10.0f, Vec3(0.0f), Minor, 1.0f},
        {"ortho zoom 8: minor lines exactly 8 pixels apart", Ortho, 1.0f, 10, 8.0f, Vec3(0.0f), Minor, 1.0f},
        {"ortho zoom 2: major lines 20 pixels apart", Ortho, 1.0f, 10, 2.0f, Vec3(0.0f), Major, 10.0f},
        {"ortho zoom 0.8: major lines exactly 8 pixels apart", Ortho, 1.0f, 10, 0.8f, Vec3(0.0f), Major, 10.0f},
        {"ortho zoom 0.5: nothing", Ortho, 1.0f, 10, 0.5f, Vec3(0.0f), None, 0.0f},
        {"ortho zoom 0: nothing", Ortho, 1.0f, 10, 0.0f, Vec3(0.0f), None, 0.0f},
        {"ortho spacing 16 zoom 0.05: major", Ortho, 16.0f, 10, 0.05f, Vec3(0.0f), Major, 160.0f},
        // Perspective at height 300: reach 600.
        {"perspective spacing 1: nothing", Perspective, 1.0f, 10, 1.0f, Vec3(0.0f, 300.0f, 0.0f), None, 0.0f},
        {"perspective spacing 2: major", Perspective, 2.0f, 10, 1.0f, Vec3(0.0f, 300.0f, 0.0f), Major, 20.0f},
        {"perspective spacing 10: minor", Perspective, 10.0f, 10, 1.0f, Vec3(0.0f, 300.0f, 0.0f), Minor, 10.0f},
        // Below the ground the reach is 10.
        {"below ground spacing 0.05: major", Perspective, 0.05f, 10, 1.0f, Vec3(0.0f, -50.0f, 0.0f), Major, 0.5f},
        {"below ground spacing 0.015: nothing", Perspective, 0.015f, 10, 1.0f, Vec3(0.0f, -50.0f, 0.0f), None, 0.0f},
        {"below ground spacing 0.2: minor", Perspective, 0.2f, 10, 1.0f, Vec3(0.0f, -50.0f, 0.0f), Minor, 0.2f},
        // Values no grid can be drawn with.
        {"spacing 0", Ortho, 0.0f, 10, 10.0f, Vec3(0.0f), None, 0.0f},
        {"negative spacing", Perspective, -5.0f, 10, 1.0f, Vec3(0.0f), None, 0.0f},
        {"spacing not a number", Ortho, nan, 10, 10.0f, Vec3(0.0f), None, 0.0f},
        {"interval 0", Ortho, 1.0f, 0, 10.0f, Vec3(0.0f), None, 0.0f},
        {"negative interval", Perspective, 10.0f, -3, 1.0f, Vec3(0.0f), None, 0.0f},
        {"view far beyond any tile index", Ortho, 1.0f, 10, 10.0f, Vec3(1e30f, 0.0f, 0.0f), None, 0.0f},
        {"view not a number", Perspective, 10.0f, 10, 1.0f, Vec3(nan, 300.0f, 0.0f), None, 0.0f},
    };
    for (const Case& c : cases)
    {
        const Layout layout = OpenGL2Camera::LayOutGrid(c.mode, c.spacing, c.interval, c.zoom, c.view, 640, 480);
        EXPECT_EQ(layout.tile, c.tile) << c.name;
        EXPECT_FLOAT_EQ(layout.step, c.step) << c.name;
        if (c.tile == None)
        {
            EXPECT_EQ((layout.lastx - layout.firstx) * (layout.lasty - layout.firsty), 0) << c.name;
        }
    }
}

TEST(GridLayout, TilesCoverTheView)
{
    // Orthographic, zoom 10 on 640 x 480: 64 x 48 units around the camera
    // at (3, -2) in its own axes; tiles of 10 units.
    Layout layout = OpenGL2Camera::LayOutGrid(Ortho, 1.0f, 10, 10.0f, Vec3(3.0f, -2.0f, 50.0f), 640, 480);
    EXPECT_EQ(layout.firstx, -3);
    EXPECT_EQ(layout.lastx, 4);
    EXPECT_EQ(layout.firsty, -3);
    EXPECT_EQ(layout.lasty, 3);

    // Major tiles are interval times larger: 100 units at zoom 2.
    layout = OpenGL2Camera::LayOutGrid(Ortho, 1.0f, 10, 2.0f, Vec3(0.0f), 640, 480);
    EXPECT_EQ(layout.firstx, -2);
    EXPECT_EQ(layout.lastx, 2);
    EXPECT_EQ(layout.firsty, -2);
    EXPECT_EQ(layout.lasty, 2);

    // Perspective: the reach (600) around the camera's x and z, tiles of 100
    // units for the minor tile of spacing 10...
    layout = OpenGL2Camera::LayOutGrid(Perspective, 10.0f, 10, 1.0f, Vec3(25.0f, 300.0f, -40.0f), 0, 0);
    EXPECT_EQ(layout.firstx, -6);
    EXPECT_EQ(layout.lastx, 7);
    EXPECT_EQ(layout.firsty, -7);
    EXPECT_EQ(layout.lasty, 6);
    // ...and of 200 units for the major tile of spacing 2.
    layout = OpenGL2Camera::LayOutGrid(Perspective, 2.0f, 10, 1.0f, Vec3(0.0f, 300.0f, 0.0f), 0, 0);
    EXPECT_EQ(layout.firstx, -3);
    EXPECT_EQ(layout.lastx, 3);
}
