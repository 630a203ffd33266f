#include "graphics/Material.h"

namespace Quorvane
{
    Material::Material() = default;

    Material::~Material() noexcept(false) = default;

    std::string Material::GetClassName() { return "Material"; }

    bool Material::Reload(int) { return false; }

    void Material::Reset() {}

    Asset* Material::Copy() { return new Material; }

    void Material::Enable(int, int) {}

    void Material::Disable() {}
}
