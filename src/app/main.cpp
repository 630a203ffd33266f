// The demonstration program: command line, runtime errors, the zip packages
// of the working folder, the optional script debugger, then the game until
// its window is closed.

#include "app/App.h"
#include "foundation/Hook.h"
#include "foundation/String.h"
#include "foundation/System.h"
#include "scripting/Interpreter.h"
#include "sound/SoundDriver.h"

#include <cstdio>
#include <cstdlib>

using namespace Quorvane;

namespace
{
    // Every runtime error prints its message and ends the program.
    void RuntimeErrorHook(const char* message)
    {
        System::Print(message);
        std::fflush(stdout);
        std::exit(1);
    }
}

int main(int argc, char** argv)
{
    System::ParseCommandLine(argc, argv);
    System::AddHook(Hook::RuntimeErrorHook, RuntimeErrorHook);
    App::MountPackages();

    const std::string host = System::GetProperty("debuggerhostname", "");
    if (!host.empty())
    {
        const int port = String::Int(System::GetProperty("debuggerport", ""));
        if (!Interpreter::Connect(host, port, 5000))
        {
            Print("Error: Failed to connect to debugger with hostname \"" + host + "\" and port " +
                  std::to_string(port) + ".");
            // A failed connection is a failed run.
            return 1;
        }
        Print("Successfully connected to debugger.");
        const std::string breakpoints = System::GetProperty("breakpointsfile", "");
        if (!breakpoints.empty() && !Interpreter::LoadBreakpoints(breakpoints))
        {
            Print("Error: Failed to load breakpoints file \"" + breakpoints + "\".");
        }
    }

    App* app = new App();
    if (app->Start())
    {
        while (app->Loop())
        {
        }
        Interpreter::Disconnect(5000);
        delete app;
        // The sound device, opened by the first sound the game made, is
        // closed before the program ends.
        SoundDriver::CloseCurrent();
        return 0;
    }
    Interpreter::Disconnect(5000);
    SoundDriver::CloseCurrent();
    return 1;
}
