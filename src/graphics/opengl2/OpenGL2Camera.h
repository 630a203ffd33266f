#pragma once

#include "foundation/math/Vec3.h"
#include "scene/Camera.h"

namespace Quorvane
{
    class Shader;
    class Surface;

    // The OpenGL 2 camera: renders its world (or one entity) into the
    // current buffer. A render gathers the visible entities through the
    // octree, sets the projection and OpenGL state, clears, draws the
    // collected batches in the camera's polygon mode, issues the occlusion
    // queries, draws the sorted list far to near, fires the camera's render
    // hooks and leaves the 2D state of the buffer behind. With post effects
    // the scene goes into the camera's scene buffer (not flipped) and
    // reaches the target through the effects.
    class OpenGL2Camera : public Camera
    {
    public:
        // Range (0.1, 1000), clear mode 3, clear colour (0, 0, 0, 0);
        // attached to parent with its world placement kept.
        explicit OpenGL2Camera(Entity* parent = nullptr);
        ~OpenGL2Camera() noexcept(false) override;

        std::string GetClassName() override;
        void Render(Entity* entity = nullptr) override;
        // The pending queries' boxes with colour and depth writes off,
        // pulled towards the viewer by a polygon offset; empties the list.
        void DrawOcclusionQueries() override;
        void DrawBox(const AABB& box, bool wire) override;
        // Spacing in world units between minor lines, interval minor lines
        // per major line; a new interval rebuilds the line tiles.
        void SetGridSize(float spacing, int interval) override;
        // The editing grid, drawn after the clear and before the scene while
        // the grid is switched on (OpenGL2CameraGrid.cpp). Orthographic
        // views get a grid in the view plane through the world origin,
        // bounded to the world's box by six clip planes, with the world's
        // edges and axes; perspective views get a grid on the ground plane
        // y = 0 that writes depth. Lines are drawn as cached tiles of
        // interval x interval cells, one matrix change per tile.
        void DrawGrid() override;
        // The screen markers of brush centres (crosses) and vertices
        // (points) gathered during the render; empties the marker lists.
        void DrawDebugPrimitives() override;

        // Which tile a grid draws and where: the minor tile (lines one
        // spacing apart, the first line of each direction major-coloured),
        // the major tile (lines interval spacings apart), or none when the
        // lines would crowd together.
        static constexpr int NoGridTile = 0;
        static constexpr int MinorGridTile = 1;
        static constexpr int MajorGridTile = 2;
        struct GridLayout
        {
            int tile = NoGridTile;
            // World units between neighbouring lines of the drawn tile.
            float step = 0.0f;
            // Tile indices drawn: first <= index < last along the grid's two
            // axes (the view's x and y, or world x and z on the ground).
            int firstx = 0;
            int lastx = 0;
            int firsty = 0;
            int lasty = 0;
        };
        // Orthographic (projection mode 2): lines closer than 8 pixels at
        // the zoom take the major tile, major lines closer than 8 pixels
        // draw nothing; view is the camera's position along its own axes and
        // width, height the buffer size. Perspective (other modes): the
        // reach R = max(2 x the camera's height, 10) chooses the major tile
        // when R / 100 exceeds the spacing and nothing when R / 50 / interval
        // reaches it; view is the camera's global position and the tiles
        // cover R around it. A spacing or interval that is not positive,
        // or a range of tiles too large to draw, draws nothing.
        static GridLayout LayOutGrid(int projectionmode, float spacing, int interval, float zoom, const Vec3& view,
                                     int width, int height);

        // The line tiles, built by the first grid drawn; null before.
        Surface* GetGridTile(int tile) const;

    private:
        void BuildGridTiles();
        void ReleaseGridTiles();
        void DrawOrthographicGrid(Shader* shader, int width, int height, float worldsize);
        void DrawPerspectiveGrid();

        // Minor tile, then major tile; owned.
        Surface* gridtiles[2] = {nullptr, nullptr};
    };
}
