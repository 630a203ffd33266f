#pragma once

#include <string>

namespace Quorvane
{
    // Runtime errors: the one path for errors after which the current
    // operation cannot go on.
    class Debug
    {
    public:
        // Runs the error callback and the runtime-error hooks, then either
        // prints "Error: <message>" and throws RuntimeError (outside script
        // calls), or prints, hands the stack to a connected debugger and ends
        // the process with exit code 1 (inside a script call).
        [[noreturn]] static void Error(const std::string& message);
        static void Assert(bool condition, const std::string& message = "Assert failed.");
        // Inside a script call with a debugger connected: sends the stack to
        // the debugger and waits until it continues. Otherwise does nothing.
        static void Stop(const std::string& message = "");
    };
}
