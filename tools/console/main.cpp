// A console program of the engine: reads its command line into properties,
// installs the runtime-error hook the game uses, prints its start-up lines
// and exits.
#include <Quorvane.h>

#include <cstdio>
#include <cstdlib>

using namespace Quorvane;

namespace
{
    void OnRuntimeError(const char* message)
    {
        Print(message);
        std::fflush(stdout);
        std::exit(1);
    }
}

int main(int argc, char** argv)
{
    System::ParseCommandLine(argc, argv);
    System::AddHook(Hook::RuntimeErrorHook, OnRuntimeError);

    Print("Quorvane engine console");
    Print("Platform: " + System::GetPlatformName());
    Print("Process memory: " + String::FormatNumber(System::GetProcessMemoryUsage() / 1024) + " KB");
    for (const char* key : {"debuggerhostname", "debuggerport", "breakpointsfile"})
    {
        std::string value = System::GetProperty(key);
        if (!value.empty()) Print(std::string(key) + " = " + value);
    }
    return 0;
}
