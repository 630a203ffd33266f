#pragma once

#include "scene/Argument.h"

#include <list>
#include <string>
#include <vector>

namespace Quorvane
{
    class Component;

    // An output of one component wired to a function of another: when the
    // source fires the output, the target's function is called with the
    // values of the arguments. A connection belongs to both components and
    // dies with either of them.
    class Connection
    {
    public:
        // Leaves the source's outputs and the target's inputs.
        virtual ~Connection();
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;

        // Calls the target's function with the target's script table as self
        // and one value per argument; false when the function is missing
        // (silently) or raised an error.
        virtual bool Call();
        // Stores the component and function of argument index, adding empty
        // arguments before it as needed. A negative index does nothing.
        void SetArgument(Component* object, const std::string& function, int index);
        int CountArguments() const { return static_cast<int>(arguments.size()); }

        Component* target = nullptr;
        Component* source = nullptr;
        std::string output;
        std::string function;
        std::vector<Argument*> arguments;

    private:
        friend class Component;
        Connection() = default;

        std::list<Connection*>::iterator inputposition;
        std::list<Connection*>::iterator outputposition;
    };
}
