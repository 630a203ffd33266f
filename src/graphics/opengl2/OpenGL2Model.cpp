/*
 * Defines the constructor and destructor, which add nothing to those of Model.
 */
#include "graphics/opengl2/OpenGL2Model.h"

namespace Quorvane
{
    OpenGL2Model::OpenGL2Model() = default;

    OpenGL2Model::~OpenGL2Model() noexcept(false) = default;
}
