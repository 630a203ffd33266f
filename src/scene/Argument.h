#pragma once

#include "foundation/ObjectWatch.h"

#include <string>

namespace Quorvane
{
    class Component;

    // One value passed along a connection: the result of calling a function
    // of another component's script (nil when there is no component).
    class Argument
    {
    public:
        Argument() = default;
        // Leaves the list of arguments its component keeps.
        virtual ~Argument();
        Argument(const Argument&) = delete;
        Argument& operator=(const Argument&) = delete;

        // Leaves exactly one value on the script stack: the function's result,
        // or nil (false) when there is no component or it has no such
        // function ("Warning: Componentis missing function "<name>".").
        virtual bool Push();
        // Push for the engine's calls, under the caller's guard (see
        // ObjectWatch.h); called: the component has the function. One value
        // is left on the stack whatever happens.
        Outcome Push(const CallGuard& guard);

        // The component whose function yields the value (not counted); set
        // through Connection::SetArgument. It is cleared when that component
        // is destroyed.
        Component* object = nullptr;
        std::string function;
    };
}
