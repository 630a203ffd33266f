#pragma once

#include "geometry/Surface.h"

namespace Quorvane
{
    // A surface of the OpenGL 2 renderer: draws its enabled arrays with
    // glDrawArrays, or glDrawElements when it has indices (16- or 32-bit by
    // the surface's index width). Triangles, lines and points can be drawn;
    // any other primitive type is the runtime error "Invalid draw mode.".
    //
    // Callers enable the surface (Surface::Enable), with the shader they
    // want in use, draw, and disable it.
    class OpenGL2Surface : public Surface
    {
    public:
        OpenGL2Surface();
        ~OpenGL2Surface() noexcept(false) override;

        // A new surface of this renderer filled by CopyTo.
        Surface* Copy() override;
        // Draws every vertex (or index); a surface without positions draws
        // nothing.
        void Draw() override;
        void DrawRepeated() override;

    private:
        // Issues the draw; false when there was nothing to draw.
        bool Submit();
    };
}
