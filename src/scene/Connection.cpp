#include "scene/Connection.h"

#include "scene/Component.h"
#include "scripting/Interpreter.h"

#include <algorithm>

namespace Quorvane
{
    Connection::~Connection()
    {
        if (source) source->outputs.erase(outputposition);
        if (target) target->inputs.erase(inputposition);
        for (Argument* argument : arguments) delete argument;
        arguments.clear();
    }

    bool Connection::Call()
    {
        if (!target) return false;
        const int size = Interpreter::GetStackSize();
        Interpreter::GetGlobal("LuaErrorHandler");
        const int handler = Interpreter::GetStackSize();
        bool ok = false;
        if (target->PushInstanceTable())
        {
            Interpreter::GetField(function, -1);
            if (Interpreter::IsFunction(-1))
            {
                Interpreter::PushValue(-2);
                // Arguments may be cleared or destroyed by the functions they
                // call; work on a copy of the list.
                const std::vector<Argument*> values = arguments;
                for (Argument* argument : values) argument->Push();
                ok = Interpreter::Invoke(1 + static_cast<int>(values.size()), 0, handler);
            }
        }
        Interpreter::SetStackSize(size);
        return ok;
    }

    void Connection::SetArgument(Component* object, const std::string& name, int index)
    {
        if (index < 0) return;
        while (static_cast<int>(arguments.size()) < index + 1) arguments.push_back(new Argument());
        Argument* argument = arguments[static_cast<size_t>(index)];
        if (argument->object != object)
        {
            if (argument->object) argument->object->arguments.remove(argument);
            argument->object = object;
            if (object) object->arguments.push_back(argument);
        }
        argument->function = name;
    }
}
