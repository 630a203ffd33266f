/*
 * Draws points, lines, rectangles, images and text by setting uniforms on a shader and then
 * drawing a fixed surface. Bigger shapes are built from smaller ones: DrawImage binds its texture
 * and goes through DrawRect, which hands one-pixel-wide or outlined shapes to DrawLine and Plot.
 * The outermost call makes the shader current, the nested calls find it and leave it bound, and
 * only the call that enabled it unbinds it. Text is a bracket instead: BeginText, then
 * DrawCharacter per glyph, then EndText, tied together by quadsurface and textshaderenabled.
 */
#include "graphics/opengl2/OpenGL2GraphicsDriver.h"

#include "foundation/Debug.h"
#include "foundation/System.h"
#include "foundation/math/Vec2.h"
#include "geometry/Surface.h"
#include "graphics/Buffer.h"
#include "graphics/Character.h"
#include "graphics/Shader.h"
#include "graphics/Texture.h"
#include "graphics/opengl2/GL.h"

#include <cmath>

// 2D drawing of the OpenGL 2 driver. Every call draws one of the three
// small surfaces made at start-up (quad, line, point), whose vertices carry
// only their corner number in x; the real corner positions and texture
// coordinates go to the drawing shader as the uniform arrays "position" and
// "texcoords", placed by "drawmatrix" and nudged by "offset". A shader the
// caller made current is used as it is; otherwise the call enables its
// built-in drawing shader and unbinds it again when done.

namespace Quorvane
{
    namespace
    {
        // The 2D draw matrix moved by (x, y).
        Mat4 Translated(const Mat4& matrix, float x, float y)
        {
            // The shift is added straight to the translation, so the matrix's own rotation or
            // scale does not affect it: with a scale of 2, an x of 10 still moves the result by
            // 10, not 20.
            Mat4 result = matrix;
            result.t.x += x;
            result.t.y += y;
            return result;
        }

        // Taking the array by reference lets only arrays of exactly four corners compile, which
        // keeps the count passed below true.
        void SetCorners(Shader* shader, const char* name, const Vec2 (&corners)[4])
        {
            shader->SetVec2(name, corners, 4);
        }
    }

    // The enabled flag tells the caller whether it has to unbind the shader at the end. It is true
    // only when the built-in shader was made current here; a shader that was already current, or
    // one that failed to load, leaves it false.
    Shader* OpenGL2GraphicsDriver::EnableDrawingShader(int index, bool& enabled)
    {
        enabled = false;
        if (Shader* current = Shader::GetCurrent()) return current;
        Shader* shader = LoadBuiltInShader(index);
        if (!shader) return nullptr;
        SetShader(shader);
        enabled = true;
        return shader;
    }

    void OpenGL2GraphicsDriver::DrawSurface(Surface* surface)
    {
        surface->Enable(0);
        surface->Draw();
        surface->Disable();
    }

    // All four corners collapse into one point, so the matrix alone places it. The added half
    // pixel aims at the pixel's centre: Plot(3, 4) lands on (3.5, 4.5).
    void OpenGL2GraphicsDriver::Plot(float x, float y)
    {
        bool enabled = false;
        Shader* shader = EnableDrawingShader(DrawPrimitiveShader, enabled);
        if (shader)
        {
            shader->SetMat4("drawmatrix", Translated(drawmatrix, x + 0.5f, y + 0.5f));
            shader->SetVec2("offset", Vec2(0.0f, 0.0f));
            const Vec2 corners[4] = {Vec2(0.0f, 0.0f), Vec2(0.0f, 0.0f), Vec2(0.0f, 0.0f), Vec2(0.0f, 0.0f)};
            SetCorners(shader, "position", corners);
        }
        if (pointsurface) DrawSurface(pointsurface);
        if (enabled) SetShader(nullptr);
    }

    void OpenGL2GraphicsDriver::DrawLine(float x1, float y1, float x2, float y2, bool plotEnd)
    {
        // A line without length has no direction to rasterise, so it becomes a single pixel,
        // whatever plotEnd says.
        if (x1 == x2 && y1 == y2)
        {
            Plot(x1, y1);
            return;
        }
        bool enabled = false;
        Shader* shader = EnableDrawingShader(DrawPrimitiveShader, enabled);
        // Without its drawing shader a line is skipped like every other 2D
        // call.
        if (!shader) return;
        shader->SetMat4("drawmatrix", Translated(drawmatrix, x1, y1));
        shader->SetVec2("offset", Vec2(0.5f, 0.5f));
        // Corners are relative to the start, which the matrix already holds: a line from (2, 3) to
        // (7, 3) sends (0, 0) and (5, 0).
        const Vec2 corners[4] = {Vec2(0.0f, 0.0f), Vec2(x2 - x1, y2 - y1), Vec2(0.0f, 0.0f), Vec2(0.0f, 0.0f)};
        SetCorners(shader, "position", corners);
        if (linesurface) DrawSurface(linesurface);
        // OpenGL leaves out a line's last pixel, so it is plotted separately. This has to come
        // before the shader is unbound, so that Plot reuses the current one.
        if (plotEnd) Plot(x2, y2);
        if (enabled) SetShader(nullptr);
        GL::CheckError();
    }

    void OpenGL2GraphicsDriver::DrawRect(float x, float y, float width, float height, int style)
    {
        if (width == 0.0f || height == 0.0f) return;
        // A negative size is the same rectangle from its other corner.
        if (width < 0.0f)
        {
            // Each recursion turns one axis round, so two negative sizes take two steps: (10, 10,
            // -4, -6) becomes (6, 10, 4, -6) and then (6, 4, 4, 6).
            DrawRect(x + width, y, -width, height, FilledRect);
            return;
        }
        if (height < 0.0f)
        {
            DrawRect(x, y + height, width, -height, FilledRect);
            return;
        }
        if (width == 1.0f && height == 1.0f)
        {
            Plot(x, y);
            return;
        }
        // A rectangle one pixel wide or high is a line through all of its
        // pixels, the last one included.
        if (width == 1.0f)
        {
            // The end is inclusive, hence the minus one: a height of 5 at y 2 runs from 2 to 6.
            DrawLine(x, y, x, y + height - 1.0f, true);
            return;
        }
        if (height == 1.0f)
        {
            DrawLine(x, y, x + width - 1.0f, y, true);
            return;
        }
        if (style == OutlinedRect)
        {
            // Lines leave out their end points, so each corner is drawn once.
            const float right = x + width - 1.0f;
            const float bottom = y + height - 1.0f;
            // The four lines run round the border, each starting on the corner the previous one
            // left out. For 4 by 3 pixels they cover 3 + 2 + 3 + 2 = 10 pixels, the whole border.
            DrawLine(x, y, right, y, false);
            DrawLine(right, y, right, bottom, false);
            DrawLine(right, bottom, x, bottom, false);
            DrawLine(x, bottom, x, y, false);
            return;
        }
        bool enabled = false;
        Shader* shader = EnableDrawingShader(DrawPrimitiveShader, enabled);
        if (!shader) return;
        shader->SetMat4("drawmatrix", Translated(drawmatrix, x, y));
        const bool flipped = currentbuffer && currentbuffer->flipped;
        shader->SetVec2("offset", Vec2(0.5f, flipped ? -0.5f : 0.5f));
        const Vec2 corners[4] = {Vec2(0.0f, 0.0f), Vec2(width, 0.0f), Vec2(width, height), Vec2(0.0f, height)};
        SetCorners(shader, "position", corners);
        // DrawImage sets no texture coordinates itself and relies on these, which stretch the
        // whole texture over the rectangle in the same corner order as the positions.
        const Vec2 texcoords[4] = {Vec2(0.0f, 0.0f), Vec2(1.0f, 0.0f), Vec2(1.0f, 1.0f), Vec2(0.0f, 1.0f)};
        SetCorners(shader, "texcoords", texcoords);
        if (!quadsurface)
            Print("NULL Draw surface");
        else
            DrawSurface(quadsurface);
        if (enabled) SetShader(nullptr);
        GL::CheckError();
    }

    void OpenGL2GraphicsDriver::DrawImage(Texture* texture, float x, float y, float width, float height)
    {
        if (!texture) return;
        // Truncation comes before the zero tests below, so a width of 0.7 also ends up as the
        // texture's own width, while 10.9 becomes 10.
        width = std::trunc(width);
        height = std::trunc(height);
        const int index = texture->GetTarget() == Texture::Cubemap ? DrawImageCubemapShader : DrawImageShader;
        bool enabled = false;
        Shader* shader = EnableDrawingShader(index, enabled);
        if (!shader) return;
        if (width == 0.0f) width = static_cast<float>(texture->GetWidth(0));
        if (height == 0.0f) height = static_cast<float>(texture->GetHeight(0));
        texture->Bind(0);
        // The image shader is current by now, so DrawRect draws with it rather than with the
        // primitive shader.
        DrawRect(x, y, width, height, FilledRect);
        if (enabled) SetShader(nullptr);
    }

    void OpenGL2GraphicsDriver::TileImage(Texture* texture)
    {
        if (!texture || !currentbuffer) return;
        const auto width = static_cast<float>(currentbuffer->GetWidth());
        const auto height = static_cast<float>(currentbuffer->GetHeight());
        bool enabled = false;
        Shader* shader = EnableDrawingShader(DrawImageShader, enabled);
        texture->Bind(0);
        const int texturewidth = texture->GetWidth(0);
        const int textureheight = texture->GetHeight(0);
        // Counts how often the texture fits into the buffer: 1024 pixels over a 256 pixel texture
        // give 4. Values above 1 repeat only if the texture's wrap mode does. A texture without
        // size gives 0 instead of a division by zero.
        const float u = texturewidth > 0 ? width / static_cast<float>(texturewidth) : 0.0f;
        const float v = textureheight > 0 ? height / static_cast<float>(textureheight) : 0.0f;
        if (shader)
        {
            // The driver's drawmatrix is left out, so a shift or scale set there does not move the
            // tiles.
            shader->SetMat4("drawmatrix", Mat4());
            // The corners of the buffer itself: every pixel is covered and
            // samples the centre of its texel.
            const Vec2 corners[4] = {Vec2(0.0f, 0.0f), Vec2(width, 0.0f), Vec2(width, height), Vec2(0.0f, height)};
            SetCorners(shader, "position", corners);
            const Vec2 texcoords[4] = {Vec2(0.0f, 0.0f), Vec2(u, 0.0f), Vec2(u, v), Vec2(0.0f, v)};
            SetCorners(shader, "texcoords", texcoords);
        }
        if (quadsurface) DrawSurface(quadsurface);
        if (enabled) SetShader(nullptr);
    }

    // Enables the quad once for the whole run of characters. Drawing a filled rectangle or image
    // before EndText would call Disable on that same surface.
    void OpenGL2GraphicsDriver::BeginText(float x, float y, int mode)
    {
        textshaderenabled = false;
        if (quadsurface) quadsurface->Enable(0);
        if (!Shader::GetCurrent())
        {
            Shader* shader = nullptr;
            if (mode == PlainText)
                shader = LoadBuiltInShader(DrawTextShader);
            else if (mode == LCDText)
                shader = LoadBuiltInShader(DrawLCDTextShader);
            if (shader)
            {
                shader->Enable();
                textshaderenabled = true;
            }
        }
        // Fetched again so that a shader set by the caller gets the text origin too. A mode
        // without a built-in shader may leave none, and then there is nothing to place.
        Shader* shader = Shader::GetCurrent();
        if (!shader) return;
        shader->SetMat4("drawmatrix", Translated(drawmatrix, x, y));
    }

    // Positions are relative to the origin given to BeginText: with an origin of (100, 50), an x
    // of 8 adds up to 108.
    void OpenGL2GraphicsDriver::DrawCharacter(float x, float y, float width, float height, Character* character)
    {
        if (!quadsurface) return;
        if (Shader* shader = Shader::GetCurrent())
        {
            const Vec2 corners[4] = {Vec2(x, y), Vec2(x + width, y), Vec2(x + width, y + height),
                                     Vec2(x, y + height)};
            SetCorners(shader, "position", corners);
            // The rectangle holds two opposite corners, not a corner and a size. Without a
            // character all four texture coordinates are (0, 0), yet the quad is still drawn.
            const Vec4 rect = character ? character->rect : Vec4(0.0f, 0.0f, 0.0f, 0.0f);
            const Vec2 texcoords[4] = {Vec2(rect.x, rect.y), Vec2(rect.z, rect.y), Vec2(rect.z, rect.w),
                                       Vec2(rect.x, rect.w)};
            SetCorners(shader, "texcoords", texcoords);
        }
        quadsurface->Draw();
    }

    void OpenGL2GraphicsDriver::EndText()
    {
        if (quadsurface) quadsurface->Disable();
        // A shader the caller had set stays current; clearing the flag keeps a second EndText from
        // unbinding anything.
        if (textshaderenabled)
        {
            textshaderenabled = false;
            SetShader(nullptr);
        }
        GL::CheckError();
    }
}
