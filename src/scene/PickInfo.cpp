#include "scene/PickInfo.h"

namespace Quorvane
{
    std::string PickInfo::GetClassName() { return "PickInfo"; }
}
