// The OpenGL 2 camera's editing aids: the reference grid with the world's
// edges and axes, and the screen-marker overlay.

#include "graphics/opengl2/OpenGL2Camera.h"

#include "foundation/math/Math.h"
#include "foundation/math/Vec2.h"
#include "geometry/Surface.h"
#include "graphics/Buffer.h"
#include "graphics/GraphicsDriver.h"
#include "graphics/Material.h"
#include "graphics/Shader.h"
#include "graphics/opengl2/GL.h"
#include "graphics/opengl2/OpenGL2GraphicsDriver.h"
#include "scene/Transform.h"
#include "scene/World.h"

#include <GL/glew.h>

#include <cmath>

namespace Quorvane
{
    namespace
    {
        // Lines closer together than this many pixels are not drawn in
        // orthographic views.
        constexpr float MinLinePixels = 8.0f;
        // More tiles than this in one grid means values no view produces.
        constexpr double MaxGridTiles = 65536.0;

        // The first two colours are copied into the tile vertices by BuildGridTiles, so a change
        // to them shows only once the tiles are built again. The axis colour is read at every
        // draw.
        const Vec4 MajorColor(0.4f, 0.4f, 0.4f, 0.4f);
        const Vec4 MinorColor(0.3f, 0.3f, 0.3f, 0.3f);
        const Vec4 AxisColor(1.0f, 1.0f, 1.0f, 1.0f);

        // Indices into gridcolors, shared by DrawGrid, which fills the slots, and by the tile and
        // edge code that reads them.
        enum
        {
            MajorSlot = 0,
            MinorSlot = 1,
            AxisSlot = 2
        };

        // Clip planes are global OpenGL state: one left enabled would go on cutting whatever is
        // drawn next, so an enabling call needs a disabling call with at least the same count.
        // OpenGL numbers the plane constants consecutively, which makes the addition valid.
        void SetClipPlanes(bool enable, int count)
        {
            for (int plane = 0; plane < count; ++plane)
            {
                if (enable)
                    glEnable(GL_CLIP_PLANE0 + plane);
                else
                    glDisable(GL_CLIP_PLANE0 + plane);
            }
        }

        // Tile indices first <= index < last covering low to high, tiles
        // being size units wide; false when the range is not drawable.
        bool TileRange(double low, double high, double size, int& first, int& last)
        {
            // Rounding outwards covers a partly visible tile at either end. With low = -100, high
            // = 300 and size = 128 the quotients are -0.78 and 2.34, giving first = -1 and last =
            // 3: four tiles from -128 to 384.
            const double a = std::floor(low / size), b = std::ceil(high / size);
            // Checked before the casts, because converting a double that is NaN, infinite or
            // outside the int range is undefined behaviour.
            if (!std::isfinite(a) || !std::isfinite(b) || a < -2147483647.0 || b > 2147483647.0) return false;
            first = static_cast<int>(a);
            last = static_cast<int>(b);
            return true;
        }

        // The instance matrix layout with a white instance colour.
        void WhiteColumn(Mat4& m) { m.i.w = m.j.w = m.k.w = m.t.w = 1.0f; }
    }

    // Works on numbers alone and touches no OpenGL state. With spacing 16, interval 8, zoom 1 and
    // a 1024 pixel wide view centred on 0, lines are 16 pixels apart, so the minor tile is chosen;
    // it is 128 units wide and the x indices run from -4 up to, but not including, 4.
    OpenGL2Camera::GridLayout OpenGL2Camera::LayOutGrid(int mode, float spacing, int interval, float zoomfactor,
                                                        const Vec3& view, int width, int height)
    {
        GridLayout layout;
        // Written as a negated comparison so that a NaN spacing is rejected too. Past this line
        // both factors are positive and the tile size cannot be zero.
        if (!(spacing > 0.0f) || interval < 1) return layout;
        const double s = spacing, n = interval;
        double lowx, highx, lowy, highy;
        if (mode == OrthographicProjection)
        {
            const double z = zoomfactor;
            if (!(s * z * n >= MinLinePixels)) return layout;
            layout.tile = s * z < MinLinePixels ? MajorGridTile : MinorGridTile;
            const double halfwidth = width / z / 2.0, halfheight = height / z / 2.0;
            lowx = view.x - halfwidth;
            highx = view.x + halfwidth;
            lowy = view.y - halfheight;
            highy = view.y + halfheight;
        }
        else
        {
            // The floor of 10 keeps a grid around a camera that is near or below the ground. At
            // height 1000 with spacing 16 and interval 8 the reach is 2000: 2000 * 0.02 / 8 = 5
            // stays under 16, so a grid is drawn, and 2000 * 0.01 = 20 exceeds 16, so it uses the
            // major tile. From a reach of 6400 on, nothing is drawn.
            const double reach = Math::Max(2.0f * view.y, 10.0f);
            if (reach * 0.02 / n >= s) return layout;
            layout.tile = reach * 0.01 > s ? MajorGridTile : MinorGridTile;
            lowx = view.x - reach;
            highx = view.x + reach;
            lowy = view.z - reach;
            highy = view.z + reach;
        }
        // Both tiles hold interval cells a side, so a tile covers step * n units: with spacing 16
        // and interval 8 that is 128 for the minor tile and 1024 for the major one.
        const double step = layout.tile == MajorGridTile ? s * n : s;
        layout.step = static_cast<float>(step);
        const bool drawable = TileRange(lowx, highx, step * n, layout.firstx, layout.lastx) &&
                              TileRange(lowy, highy, step * n, layout.firsty, layout.lasty);
        // Multiplied as doubles, since the product of two large int ranges could overflow.
        const double tiles =
            (static_cast<double>(layout.lastx) - layout.firstx) * (static_cast<double>(layout.lasty) - layout.firsty);
        // Resets the whole layout, so a caller sees NoGridTile and never a tile paired with a
        // half-filled range.
        if (!drawable || tiles > MaxGridTiles) layout = GridLayout();
        return layout;
    }

    Surface* OpenGL2Camera::GetGridTile(int tile) const
    {
        if (tile == MinorGridTile) return gridtiles[0];
        if (tile == MajorGridTile) return gridtiles[1];
        return nullptr;
    }

    void OpenGL2Camera::SetGridSize(float spacing, int interval)
    {
        // Spacing needs no rebuild: the tiles are modelled in cells of size one and scaled to
        // world units by the matrix at draw time. The interval is the number of lines in a tile,
        // so it is part of the geometry.
        gridspacing = spacing;
        if (interval == gridinterval) return;
        gridinterval = interval;
        ReleaseGridTiles();
    }

    void OpenGL2Camera::ReleaseGridTiles()
    {
        // Iterates by reference so that the members themselves become null; DrawGrid takes a null
        // first tile as the signal to build again.
        for (Surface*& tile : gridtiles)
        {
            if (tile) tile->Release();
            tile = nullptr;
        }
    }

    // Both tiles have the same geometry, a square from 0 to n in cell units, and differ only in
    // colour. DrawGrid must have filled gridcolors beforehand. An interval below 1 yields tiles
    // without lines, which LayOutGrid never selects.
    void OpenGL2Camera::BuildGridTiles()
    {
        auto* graphics = graphicsdriver ? graphicsdriver : GraphicsDriver::GetCurrent();
        if (!graphics) return;
        const int n = gridinterval;
        const float size = static_cast<float>(n);
        Material* material = Material::Create();
        for (int tile = 0; tile < 2; ++tile)
        {
            Surface* surface = graphics->CreateSurface();
            // If the first tile cannot be created its slot stays null, and the next grid drawn
            // tries again.
            if (!surface) break;
            surface->primitivetype = Surface::Lines;
            const Vec4& minor = gridcolors[MinorSlot];
            const Vec4& major = gridcolors[MajorSlot];
            for (int p = 0; p < n; ++p)
            {
                const float f = static_cast<float>(p);
                const Vec3 ends[4] = {Vec3(f, 0.0f, 0.0f), Vec3(f, size, 0.0f), Vec3(0.0f, f, 0.0f),
                                      Vec3(size, f, 0.0f)};
                int v[4];
                for (int e = 0; e < 4; ++e)
                    v[e] = surface->AddVertex(ends[e], Vec3(0.0f), Vec2(0.0f), Vec2(0.0f), minor);
                // Each line from its end vertex to its start vertex.
                surface->AddIndice(v[1]);
                surface->AddIndice(v[0]);
                surface->AddIndice(v[3]);
                surface->AddIndice(v[2]);
                // The minor tile's first lines lie on major lines; the major
                // tile has major lines only.
                if (tile == 1 || p == 0)
                    for (int e = 0; e < 4; ++e) surface->SetVertexColor(v[e], major);
            }
            surface->UpdateArrays();
            surface->SetMaterial(material);
            gridtiles[tile] = surface;
        }
        // Gives up the reference obtained from Create, once both surfaces have been handed the
        // same material.
        if (material) material->Release();
    }

    void OpenGL2Camera::DrawGrid()
    {
        Buffer* buffer = Buffer::GetCurrent();
        const int w = buffer ? buffer->GetWidth() : 0;
        const int h = buffer ? buffer->GetHeight() : 0;
        // The x extent alone sets the size: the clip planes and the world's edges form a cube
        // centred on the world origin. Without a world it is 1024 units wide.
        const float worldsize = world ? world->bounds.size.x : 1024.0f;
        // The colours are set before BuildGridTiles can run below, as it copies them into the
        // vertices, and also when the grid is switched off.
        gridcolors[MajorSlot] = MajorColor;
        gridcolors[MinorSlot] = MinorColor;
        gridcolors[AxisSlot] = AxisColor;
        if (!gridmode) return;
        auto* graphics = graphicsdriver ? graphicsdriver : GraphicsDriver::GetCurrent();
        if (!graphics) return;
        if (!gridtiles[0]) BuildGridTiles();

        if (projectionmode == OrthographicProjection)
        {
            // The world's box, given with the view matrix as the modelview:
            // the planes hold in eye space, where the grid shader writes its
            // clip vertex.
            const double half = worldsize / 2.0;
            // A point is kept where a*x + b*y + c*z + d is not negative. For a world 1024 units
            // wide the first plane reads 512 - x >= 0 and the second x + 512 >= 0.
            const double planes[6][4] = {{-1, 0, 0, half}, {1, 0, 0, half},  {0, -1, 0, half},
                                         {0, 1, 0, half},  {0, 0, -1, half}, {0, 0, 1, half}};
            for (int plane = 0; plane < 6; ++plane) glClipPlane(GL_CLIP_PLANE0 + plane, planes[plane]);
            // DrawOrthographicGrid switches the planes off again, after the tiles and before the
            // edges.
            SetClipPlanes(true, 6);
            Shader* shader = graphics->LoadBuiltInShader(GraphicsDriver::GridShader);
            DrawOrthographicGrid(shader, w, h, worldsize);
        }
        else
        {
            DrawPerspectiveGrid();
            SetClipPlanes(false, 4);
        }
        // Puts back the culling, depth test and depth writes that the grid drawing changed, for
        // the scene that follows.
        glEnable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        GL::CheckError();
    }

    void OpenGL2Camera::DrawOrthographicGrid(Shader* shader, int w, int h, float worldsize)
    {
        // The camera's position along its own axes.
        const Vec3 origin = Transform::Point(0.0f, 0.0f, 0.0f, nullptr, this);
        // The world origin seen from the camera is the camera's own offset with the sign reversed:
        // an unrotated camera at (100, 50, 0) sees it at (-100, -50, 0), which gives view (100,
        // 50, 0). The z of origin is used again below as the depth of the edges.
        const Vec3 view(-origin.x, -origin.y, -origin.z);
        const int n = gridinterval;
        // Without the shader the layout stays empty and the tile null, so the drawing is skipped
        // but control still reaches the call that disables the clip planes.
        const GridLayout layout =
            shader ? LayOutGrid(OrthographicProjection, gridspacing, n, zoom, view, w, h) : GridLayout();
        Surface* tile = GetGridTile(layout.tile);
        if (tile)
        {
            // The tile's material state first: the grid shader replaces the
            // material's own.
            tile->Enable(0);
            // The grid is drawn before the scene, so it must leave no depth behind that could hide
            // entities.
            glDisable(GL_DEPTH_TEST);
            glDepthMask(GL_FALSE);
            glDisable(GL_CULL_FACE);
            glDisable(GL_BLEND);
            shader->Enable();
            shader->SetVec4("Color", Vec4(1.0f));
            shader->SetVec4("materialcolordiffuse", Vec4(1.0f));
            // The view plane through the world origin: the camera's axes,
            // each one step long.
            Mat4 m = mat;
            const float step = layout.step;
            // Only the xyz parts are scaled. The w parts carry the instance colour, and 1 keeps it
            // white.
            m.i = Vec4(m.i.x * step, m.i.y * step, m.i.z * step, 1.0f);
            m.j = Vec4(m.j.x * step, m.j.y * step, m.j.z * step, 1.0f);
            m.k = Vec4(m.k.x * step, m.k.y * step, m.k.z * step, 1.0f);
            for (int q = layout.firstx; q < layout.lastx; ++q)
            {
                for (int f = layout.firsty; f < layout.lasty; ++f)
                {
                    // Tile indices become cells here, and the axes in m already have the length of
                    // one step. With n = 8 and step = 16, q = -4 gives a = -32, an offset of -512
                    // units along the camera's x axis.
                    const float a = static_cast<float>(q) * n, b = static_cast<float>(f) * n;
                    // Overwrites the camera's position taken over from mat. That anchors the lines
                    // to the world origin, so they stay in place in the world while the camera
                    // pans.
                    m.t = Vec4(a * m.i.x + b * m.j.x, a * m.i.y + b * m.j.y, a * m.i.z + b * m.j.z, 1.0f);
                    WhiteColumn(m);
                    shader->SetMat4("entitymatrix", m);
                    tile->Draw();
                }
            }
            tile->Disable();
        }
        // Runs whether or not a tile was drawn. The world's edges lie exactly on these planes,
        // where rounding could clip them away, so they are bounded by clamping instead.
        SetClipPlanes(false, 6);

        auto* graphics = graphicsdriver ? graphicsdriver : GraphicsDriver::GetCurrent();
        // One line surface kept on the driver and reused by later grids; its two vertices are
        // moved for each edge drawn.
        if (!graphics->gridlinesurface)
        {
            Surface* line = graphics->CreateSurface();
            if (line)
            {
                line->primitivetype = Surface::Lines;
                // These positions are placeholders, overwritten by SetVertexPosition before the
                // line is drawn.
                line->AddVertex(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f);
                line->AddVertex(1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f);
                line->AddIndice(0);
                line->AddIndice(1);
                graphics->gridlinesurface = line;
            }
        }
        Surface* line = graphics->gridlinesurface;
        if (!shader || !line) return;

        // The world's edges and axes, in the grid's plane (the depth of the
        // world origin) so that they show wherever the grid shows, clamped
        // to the world's box; like the grid they write no depth.
        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
        const float d = worldsize / 2.0f;
        const float z = zoom != 0.0f ? zoom : 1.0f;
        // The size of the view in world units: 1024 pixels at zoom 2 show 512 units.
        const float wide = w / z, high = h / z;
        struct Line
        {
            Vec2 a, b;
            const Vec4* colour;
        };
        // End points along the camera's x and y axes, relative to the camera. With d = 512 and
        // view.x = 100 the two upright edges lie at 412 and -612. The last two lines are the axes,
        // which pass through the world origin.
        const Line lines[6] = {
            {Vec2(d - view.x, -high / 2), Vec2(d - view.x, high / 2), &gridcolors[MajorSlot]},
            {Vec2(-d - view.x, -high / 2), Vec2(-d - view.x, high / 2), &gridcolors[MajorSlot]},
            {Vec2(-wide / 2, d - view.y), Vec2(wide / 2, d - view.y), &gridcolors[MajorSlot]},
            {Vec2(-wide / 2, -d - view.y), Vec2(wide / 2, -d - view.y), &gridcolors[MajorSlot]},
            {Vec2(-wide, -view.y), Vec2(wide, -view.y), &gridcolors[AxisSlot]},
            {Vec2(-view.x, -high), Vec2(-view.x, high), &gridcolors[AxisSlot]},
        };
        Mat4 identity;
        WhiteColumn(identity);
        // The line has no material: the shader stays enabled throughout.
        shader->Enable();
        // The end points are converted to world space before drawing, so no further transform is
        // applied.
        shader->SetMat4("entitymatrix", identity);
        shader->SetVec4("Color", Vec4(1.0f));
        for (const Line& edge : lines)
        {
            const Vec2 ends[2] = {edge.a, edge.b};
            for (int e = 0; e < 2; ++e)
            {
                Vec3 p = Transform::Point(ends[e].x, ends[e].y, origin.z, this, nullptr);
                // An end reaching past the world is pulled back to its face: with d = 512, a
                // coordinate of 700 becomes 512.
                p = Vec3(Math::Clamp(p.x, -d, d), Math::Clamp(p.y, -d, d), Math::Clamp(p.z, -d, d));
                line->SetVertexPosition(e, p);
            }
            shader->SetVec4("materialcolordiffuse", *edge.colour);
            line->Enable(0);
            line->Draw();
            line->Disable();
        }
        graphics->SetShader(nullptr);
    }

    void OpenGL2Camera::DrawPerspectiveGrid()
    {
        const int n = gridinterval;
        const Vec3 position = mat.GetTranslation();
        // The zoom and the zero buffer size are not used by the perspective branch.
        const GridLayout layout = LayOutGrid(PerspectiveProjection, gridspacing, n, zoom, position, 0, 0);
        Surface* tile = GetGridTile(layout.tile);
        if (!tile) return;
        tile->Enable(0);
        auto* graphics = graphicsdriver ? graphicsdriver : GraphicsDriver::GetCurrent();
        Shader* shader = graphics->LoadBuiltInShader(GraphicsDriver::GridShader);
        if (!shader)
        {
            // The tile was enabled before the shader was looked up, so this exit has to undo that.
            tile->Disable();
            return;
        }
        // On the ground the grid hides what lies below it.
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glDisable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        // The tile's x axis along world x, its y axis along world z.
        const float t = layout.step;
        Mat4 m;
        m.i = Vec4(t, 0.0f, 0.0f, 1.0f);
        m.j = Vec4(0.0f, 0.0f, t, 1.0f);
        // The negative y axis completes a right-handed set with world x and world z. The tile is
        // flat, so this column does not move its vertices.
        m.k = Vec4(0.0f, -t, 0.0f, 1.0f);
        shader->Enable();
        shader->SetVec4("Color", Vec4(1.0f));
        shader->SetVec4("materialcolordiffuse", Vec4(1.0f));
        for (int q = layout.firstx; q < layout.lastx; ++q)
        {
            for (int f = layout.firsty; f < layout.lasty; ++f)
            {
                // With n = 8 and a step of 128, q = -2 places the tile at x = -2048. A y of 0
                // keeps it on the ground.
                m.t = Vec4(static_cast<float>(q) * n * t, 0.0f, static_cast<float>(f) * n * t, 1.0f);
                shader->SetMat4("entitymatrix", m);
                tile->Draw();
            }
        }
        graphics->SetShader(nullptr);
        tile->Disable();
    }

    void OpenGL2Camera::DrawDebugPrimitives()
    {
        // With another kind of driver the cast gives null, so the shader and surfaces stay null
        // and the call only empties the lists.
        auto* graphics =
            dynamic_cast<OpenGL2GraphicsDriver*>(graphicsdriver ? graphicsdriver : GraphicsDriver::GetCurrent());
        Shader* shader = graphics ? graphics->LoadBuiltInShader(GraphicsDriver::DrawPrimitiveShader) : nullptr;
        Surface* line = graphics ? graphics->GetLineSurface() : nullptr;
        Surface* point = graphics ? graphics->GetPointSurface() : nullptr;
        // Markers in list 0 are drawn white, those in list 1 red.
        const Vec4 colours[2] = {Vec4(1.0f), Vec4(1.0f, 0.0f, 0.0f, 1.0f)};
        // Without the drawing shader or surfaces the markers are dropped.
        if (shader && line && point)
        {
            shader->Enable();
            shader->SetVec2("offset", Vec2(0.0f, 0.0f));
            shader->SetVec2("offset", Vec2(0.5f, 0.5f));
            Mat4 drawmatrix;
            // Identity for the crosses, which get their place from the position array; the points
            // further down are placed through this matrix instead.
            shader->SetMat4("drawmatrix", drawmatrix);

            // Centres: a small cross each.
            line->Enable(0);
            for (int list = 0; list < 2; ++list)
            {
                shader->SetVec4("drawcolor", colours[list]);
                for (const Vec2& marker : centremarkers[list])
                {
                    const float x = std::trunc(Math::Round(marker.x)), y = std::trunc(Math::Round(marker.y));
                    // A marker at (100, 50) gives a stroke from (98, 48) to (103, 53). The far end
                    // goes one further because OpenGL leaves out the last pixel of a line.
                    const Vec2 down[4] = {Vec2(x - 2, y - 2), Vec2(x + 3, y + 3), Vec2(0.0f), Vec2(0.0f)};
                    shader->SetVec2("position", down, 4);
                    line->Draw();
                    const Vec2 up[4] = {Vec2(x - 2, y + 2), Vec2(x + 3, y - 3), Vec2(0.0f), Vec2(0.0f)};
                    shader->SetVec2("position", up, 4);
                    line->Draw();
                }
            }
            line->Disable();

            // Vertices: a three-pixel point each.
            glPointSize(3.0f);
            // Clears the cross coordinates left in the shader, which would otherwise still be set
            // when the points are drawn.
            const Vec2 corner[4] = {Vec2(0.0f), Vec2(0.0f), Vec2(0.0f), Vec2(0.0f)};
            shader->SetVec2("position", corner, 4);
            point->Enable(0);
            for (int list = 0; list < 2; ++list)
            {
                shader->SetVec4("drawcolor", colours[list]);
                for (const Vec3& marker : vertexmarkers[list])
                {
                    drawmatrix.t.x = Math::Round(marker.x) - 0.375f;
                    drawmatrix.t.y = Math::Round(marker.y) + 0.375f;
                    // The shader holds its own copy of the matrix, so it is sent again after every
                    // move.
                    shader->SetMat4("drawmatrix", drawmatrix);
                    point->Draw();
                }
            }
            point->Disable();
            // Nothing stays current for the 2D drawing that follows.
            graphics->SetShader(nullptr);
            // Back to OpenGL's default size, since the point size is global state.
            glPointSize(1.0f);
            GL::CheckError();
        }
        // Outside the condition, so markers that could not be drawn do not pile up from one render
        // to the next.
        for (int list = 0; list < 2; ++list)
        {
            centremarkers[list].clear();
            vertexmarkers[list].clear();
        }
    }
}
