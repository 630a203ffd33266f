#pragma once

#include "graphics/Material.h"

namespace Quorvane
{
    // Turns a material into OpenGL state around the drawing of a surface or
    // batch: shader (or the rendering camera's debug shader), colours,
    // textures, blending, depth, culling, alpha test and decal offset.
    class OpenGL2Material : public Material
    {
    public:
        OpenGL2Material();
        ~OpenGL2Material() noexcept(false) override;

        // Colours, shaders, blend, aux and shadow modes and textures of this
        // material; everything else as a new material. Not cached.
        Asset* Copy() override;
        // mode has no effect here; index picks one of the three shaders.
        void Enable(int mode = 0, int index = 0) override;
        // Leaves depth test and writes and back-face culling on, blending,
        // alpha test and polygon offset off.
        void Disable() override;

        // The render level of the camera being rendered, which replaces
        // material shaders: 0 wireframe, 1 solid, 2 textured ("Shaders/...",
        // built-in slots 10-12), anything else the material's own. -1 while
        // no camera renders (2D drawing). The renderer sets it around a
        // camera's render.
        static void SetRenderLevel(int level);
        static int GetRenderLevel();
    };
}
