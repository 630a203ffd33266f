#pragma once

#include "geometry/Model.h"

namespace Quorvane
{
    // The model of the OpenGL 2 renderer. Its surfaces are OpenGL2Surfaces,
    // so drawing it hands each surface to an OpenGL2Batch, which draws all
    // instances of the surface with one bind of its arrays and material.
    class OpenGL2Model : public Model
    {
    public:
        OpenGL2Model();
        ~OpenGL2Model() noexcept(false) override;
    };
}
