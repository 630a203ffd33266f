#include "foundation/Debug.h"

#include "foundation/RuntimeError.h"
#include "foundation/ScriptLink.h"
#include "foundation/System.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace Quorvane
{
    namespace
    {
        bool InScriptCall() { return ScriptLink::IsInvoking && ScriptLink::IsInvoking(); }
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
