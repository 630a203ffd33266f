#include "maps/LuaHookContainer.h"

namespace Quorvane
{
    // The object is held for the load: a hook may release the script's own
    // reference to it, and the next entity's hook still gets it.
    LuaHookContainer::LuaHookContainer(const std::string& name, Object* userdata) : functionname(name)
    {
        if (userdata) userdata->AddRef();
        SetUserData(userdata);
    }

    LuaHookContainer::~LuaHookContainer() noexcept(false)
    {
        if (Object* held = static_cast<Object*>(GetUserData())) held->Release();
    }

}
