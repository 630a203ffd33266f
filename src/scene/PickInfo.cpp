/*
 * Supplies the construction, destruction and class name of pick records.
 */
#include "scene/PickInfo.h"

namespace Quorvane
{
    PickInfo::PickInfo() = default;

    PickInfo::~PickInfo() noexcept(false) = default;

    std::string PickInfo::GetClassName() { return "PickInfo"; }
}
