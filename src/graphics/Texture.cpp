#include "graphics/Texture.h"

namespace Quorvane
{
    Texture::Texture() = default;

    Texture::~Texture() noexcept(false) = default;

    std::string Texture::GetClassName() { return "Texture"; }
}
