#include "maps/LuaHookContainer.h"

namespace Quorvane
{
    LuaHookContainer::LuaHookContainer(const std::string& name, Object* userdata) : functionname(name)
    {
        SetUserData(userdata);
    }

    LuaHookContainer::~LuaHookContainer() noexcept(false) {}

}
