#pragma once

#include "graphics/opengl2/OpenGL2Batch.h"

namespace Quorvane
{
    class Camera;
    class Entity;

    // How the OpenGL 2 renderer hands the scene's lights to the lit shader:
    // each light becomes one entry of the batch's light arrays, in the
    // space of the camera that renders (world space without one).
    class OpenGL2Lights
    {
    public:
        // The shown directional lights of the camera's world, in the
        // world's list order, until the arrays are full: range, z axis,
        // position (0, 0, 0, 0), colour unscaled, specular with its red,
        // green and blue scaled by the specular intensity.
        static void GatherDirectional(Camera* camera, OpenGL2Batch::Lights& lights);
        // The shown point and spot lights of the entity's light list
        // (sorted nearest first when it is marked unsorted) until the
        // arrays are full: range, cone cosines (outer, inner; a point
        // light's (0, 90) degrees give (1, 0)), z axis, position (w 1),
        // colour and specular scaled by their intensities.
        static void GatherLocal(Camera* camera, Entity* entity, OpenGL2Batch::Lights& lights);
    };
}
