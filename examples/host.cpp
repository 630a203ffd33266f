// The smallest host of a game written in Lua: it reads the command line,
// registers the engine's back ends, builds the script state and runs one
// script file, which holds the whole game. Run it from a folder that holds
// the engine's assets:
//   quorvane-lua +script game.lua

#include <Quorvane.h>

using namespace Quorvane;

int main(int argc, char** argv)
{
    System::ParseCommandLine(argc, argv);
    RegisterBackEnds();
    bool ran = false;
    try
    {
        Interpreter::Reset();
        ran = Interpreter::ExecuteFile(System::GetProperty("script", "game.lua"));
    }
    catch (const RuntimeError&)
    {
        // An engine error outside every script call (the state cannot be
        // built without "Scripts/Error.lua"): its line is printed already.
    }
    // The sound device, opened by the first sound the game made, is closed
    // before the program ends.
    SoundDriver::CloseCurrent();
    return ran ? 0 : 1;
}
