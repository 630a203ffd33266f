#include "scene/Connection.h"

#include "scene/Component.h"
#include "scripting/Interpreter.h"

#include <algorithm>

namespace Quorvane
{
    Connection::~Connection()
    {
        if (gone) *gone = true;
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
                // An argument's function may destroy the connection (with
                // the target or the source): nothing is called then. One may
                // also fire this connection again, which notes a death for
                // this call too.
                bool died = false;
                bool* outer = gone;
                gone = &died;
                int pushed = 0;
                for (size_t n = 0; !died && n < arguments.size(); ++n, ++pushed) arguments[n]->Push();
                if (!died) gone = outer;
                // A target whose entity died lost its script table: its
                // function is not called on the dead entity either.
                if (died || !target->HasInstanceTable())
                {
                    if (died && outer) *outer = true;
                    Interpreter::SetStackSize(size);
                    return false;
                }
                ok = Interpreter::Invoke(1 + pushed, 0, handler);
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
