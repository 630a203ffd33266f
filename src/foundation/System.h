#pragma once

#include "foundation/Hook.h"
#include "foundation/ObjectWatch.h"

#include <string>

namespace Quorvane
{
    class Object;

    // Process-wide services: the log with its print hooks, command-line
    // properties, global hooks, replaceable callbacks and platform queries.
    class System
    {
    public:
        // Callback kinds for SetCallback.
        static constexpr int StoredCallback = 1;
        static constexpr int ErrorCallback = 2;        // void (const char* message)
        static constexpr int EventCallback = 3;        // void (Event*)
        static constexpr int MaterialNameCallback = 4; // const char* (const char* texturePath)

        // Writes the text and a newline to standard output, flushes, and passes
        // the line to every Hook::PrintHook function.
        static void Print(const std::string& text);
        static void PrintInt(int value);
        static void PrintLong(long value);
        static void PrintULong(unsigned long value);
        static void PrintDouble(double value);
        static void PrintFloat(float value);
        static void PrintObject(Object* object);
        static void PrintObjectRef(Object& object);
        static void SetPrintEnabled(bool enabled);
        static bool GetPrintEnabled();

        // "+key value" sets a property, "-key" sets it to "1"; argv[0] is skipped.
        static void ParseCommandLine(int argc, const char* const* argv);
        static std::string GetProperty(const std::string& key, const std::string& defaultValue = "");
        static void SetProperty(const std::string& key, const std::string& value);
        static void ClearProperties();

        // Global hooks: functions under one id run in the order they were added.
        static void AddHook(int hookid, HookFunction function);
        static void RemoveHook(int hookid, HookFunction function);
        template <typename F> static void AddHook(int hookid, F function) { AddHook(hookid, ToHookFunction(function)); }
        template <typename F> static void RemoveHook(int hookid, F function) { RemoveHook(hookid, ToHookFunction(function)); }
        // Calls every function under a hook id that takes a text argument, each
        // with a heap copy of the text made for that call.
        static void CallTextHooks(int hookid, const std::string& text);
        // Calls every function under a hook id that takes no argument, under
        // the caller's guard (see ObjectWatch.h): once a function destroyed a
        // watched object, the ones after it are not called.
        static Outcome CallHooks(const CallGuard& guard, int hookid);
        // The same for code that works on no object of its own (tests, games).
        static void CallHooks(int hookid);
        static int CountHooks(int hookid);

        static void SetCallback(int kind, HookFunction function);
        template <typename F> static void SetCallback(int kind, F function) { SetCallback(kind, ToHookFunction(function)); }
        static HookFunction GetCallback(int kind);

        static void CollectGarbage();
        // Bytes held in live heap allocations.
        static int GetMemoryUsage();
        // Resident size of the process in bytes; 0 when it cannot be read.
        static int GetProcessMemoryUsage();
        static std::string GetPlatformName();
        // Without a desktop message service the box is written to standard error.
        static void MessageBox(const std::string& text, const std::string& title = "");
    };

    // The engine's log call.
    void Print(const std::string& text);
    void Print(const char* text);
    void Print(int value);
    void Print(float value);
    void Print(Object* object);
}
