#include "graphics/opengl2/OpenGL2GraphicsDriver.h"

// 2D drawing of the OpenGL 2 driver. It draws through the quad, line and
// point surfaces with the built-in drawing shaders, which come with the
// shader back end; until then these calls draw nothing.

namespace Quorvane
{
    void OpenGL2GraphicsDriver::DrawRect(float x, float y, float width, float height, int style)
    {
        (void)x;
        (void)y;
        (void)width;
        (void)height;
        (void)style;
    }

    void OpenGL2GraphicsDriver::BeginText(float x, float y, int mode)
    {
        (void)x;
        (void)y;
        (void)mode;
    }

    void OpenGL2GraphicsDriver::EndText() {}

    void OpenGL2GraphicsDriver::DrawCharacter(float x, float y, float width, float height, Character* character)
    {
        (void)x;
        (void)y;
        (void)width;
        (void)height;
        (void)character;
    }

    void OpenGL2GraphicsDriver::DrawLine(float x1, float y1, float x2, float y2, bool plotEnd)
    {
        (void)x1;
        (void)y1;
        (void)x2;
        (void)y2;
        (void)plotEnd;
    }

    void OpenGL2GraphicsDriver::Plot(float x, float y)
    {
        (void)x;
        (void)y;
    }

    void OpenGL2GraphicsDriver::DrawImage(Texture* texture, float x, float y, float width, float height)
    {
        (void)texture;
        (void)x;
        (void)y;
        (void)width;
        (void)height;
    }

    void OpenGL2GraphicsDriver::TileImage(Texture* texture)
    {
        (void)texture;
    }
}
