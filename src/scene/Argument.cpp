/*
 * Calls a named function of another component's script so that its result can serve as a value on
 * the script stack. The public Push opens a guard on the component, and the guarded Push does the
 * stack work.
 */
#include "scene/Argument.h"

#include "foundation/System.h"
#include "scene/Component.h"
#include "scripting/Interpreter.h"

namespace Quorvane
{
    Argument::~Argument()
    {
        // The component lists its arguments by pointer, so a live one must drop this entry.
        if (object) object->arguments.remove(this);
    }

    bool Argument::Push()
    {
        CallGuard guard(object);
        return Push(guard).Called();
    }

    Outcome Argument::Push(const CallGuard& guard)
    {
        if (!object)
        {
            Interpreter::PushNull();
            return guard.After(false);
        }
        // With 5 values below, the handler is 6, the table 7, the function 8 and the table again,
        // as self, 9. The call leaves its result at 8, and removing 7 and 6 brings it down to 6.
        const int size = Interpreter::GetStackSize();
        Interpreter::GetGlobal("LuaErrorHandler");
        const int handler = Interpreter::GetStackSize();
        if (object->PushInstanceTable())
        {
            Interpreter::GetField(function, -1);
            if (Interpreter::IsFunction(-1))
            {
                Interpreter::PushValue(-2);
                const Outcome outcome = Interpreter::Call(guard, 1, 1, handler);
                // Keep only the result (or the error value of a failed call).
                while (Interpreter::GetStackSize() > size + 1) Interpreter::Remove(-2);
                return outcome;
            }
        }
        // The exact wording is matched by tools that read the log.
        Print("Warning: Componentis missing function \"" + function + "\".");
        // Drops the handler and whatever the lookup left, so that nil is the single value added.
        Interpreter::SetStackSize(size);
        Interpreter::PushNull();
        return guard.After(false);
    }
}
