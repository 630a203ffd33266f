#include "graphics/Uniform.h"

namespace Quorvane
{
    Uniform::Uniform() = default;

    Uniform::~Uniform() noexcept(false) = default;

    std::string Uniform::GetClassName() { return "Uniform"; }
}
