#pragma once

#include "foundation/Object.h"

#include <string>

namespace Quorvane
{
    // The script form of a map's load hook: the name of the global Lua
    // function to call for every loaded entity, and (in the user-data slot,
    // with a reference held for the load) the object passed to it as its
    // second argument. Lives for one load.
    class LuaHookContainer : public Object
    {
    public:
        LuaHookContainer(const std::string& functionname, Object* userdata);
        ~LuaHookContainer() noexcept(false) override;

        std::string functionname;
    };
}
