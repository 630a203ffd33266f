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
        // The connection lives exactly as long as both its components: an
        // argument's function that destroys either (or their entities) has
        // destroyed the connection, and nothing is called then.
        CallGuard guard(source, target);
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
                int pushed = 0;
                bool alive = guard.Alive();
                for (size_t n = 0; alive && n < arguments.size(); ++n, ++pushed)
                    alive = arguments[n]->Push(guard).Survived();
                // A target whose entity died lost its script table: its
                // function is not called on the dead entity either.
                if (!alive || !target->HasInstanceTable())
                {
                    Interpreter::SetStackSize(size);
                    return false;
                }
                const Outcome outcome = Interpreter::Call(guard, 1 + pushed, 0, handler, &ok);
                // Nothing of the connection is read after its call.
                (void)outcome;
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
