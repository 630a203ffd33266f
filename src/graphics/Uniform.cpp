/*
 * Gives the abstract uniform base its defaulted constructor and virtual destructor.
 */
#include "graphics/Uniform.h"

namespace Quorvane
{
    Uniform::Uniform() = default;

    Uniform::~Uniform() noexcept(false) = default;
}
