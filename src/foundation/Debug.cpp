#include "foundation/Debug.h"

#include "foundation/RuntimeError.h"
#include "foundation/ScriptLink.h"
#include "foundation/System.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace Quorvane
{
    namespace
    {
        // Static initialisation runs on the main thread.
        const std::thread::id mainThread = std::this_thread::get_id();

        // Scripts run on the main thread only: an error raised by a worker
        // always takes the exception path, so the worker's entry function can
        // record it and the process goes on.
        bool InScriptCall()
        {
            return std::this_thread::get_id() == mainThread && ScriptLink::IsInvoking && ScriptLink::IsInvoking();
        }
    }

    void Debug::Error(const std::string& message)
    {
        if (HookFunction callback = System::GetCallback(System::ErrorCallback))
        {
            std::unique_ptr<char[]> copy(new char[message.size() + 1]);
            std::memcpy(copy.get(), message.c_str(), message.size() + 1);
            FromHookFunction<void (*)(const char*)>(callback)(copy.get());
        }
        System::CallTextHooks(Hook::RuntimeErrorHook, message);

        if (!InScriptCall())
        {
            std::string line = "Error: " + message;
            Print(line);
            throw RuntimeError(line);
        }

        Print(message.compare(0, 10, "Lua Error:") == 0 ? message : "Error: " + message);
        Stop(message);
        std::fflush(stdout);
        std::exit(1);
    }

    void Debug::Assert(bool condition, const std::string& message)
    {
        if (!condition) Error(message);
    }

    void Debug::Stop(const std::string&)
    {
        if (!InScriptCall()) return;
        if (!ScriptLink::IsDebuggerConnected || !ScriptLink::IsDebuggerConnected()) return;
        Print("Sending stack to debugger...");
        if (ScriptLink::SendStackAndWait) ScriptLink::SendStackAndWait();
    }
}
