/*
 * Keeps one process-wide record of properties, hooks and callbacks, and writes log lines to
 * standard output. The typed print functions turn their value into text and end in Print, which
 * writes the line and then hands it to the print hooks. Command-line words and SetProperty fill
 * the same table that GetProperty reads. Hooks run from a copy of their list, so a hook may add or
 * remove hooks while it runs.
 */
#include "foundation/System.h"

#include "foundation/Object.h"
#include "foundation/ScriptLink.h"
#include "foundation/String.h"
#include "platform/AddressSanitizer.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <malloc.h>
#if QUORVANE_ADDRESS_SANITIZER
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif
#include <memory>
#include <unistd.h>
#include <vector>

namespace Quorvane
{
    namespace
    {
        struct SystemState
        {
            bool printEnabled = true;
            // A multimap keeps entries with equal keys in the order of insertion, which gives the
            // order of calls under one id. A function added twice is stored twice and runs twice.
            std::multimap<int, HookFunction> hooks;
            std::map<std::string, std::string> properties;
            // Indexed directly by callback kind, 1 to 4, so slot 0 stays null.
            HookFunction callbacks[5] = {};
        };

        // Deliberately leaked so that printing and hooks work during static teardown.
        SystemState& State()
        {
            static SystemState* state = new SystemState;
            return *state;
        }

        // Copies the functions out, so that a hook changing the table cannot invalidate the
        // caller's loop. A hook removed during a run is still called in that run, and one added
        // has to wait for the next.
        std::vector<HookFunction> HooksOf(int hookid)
        {
            std::vector<HookFunction> result;
            auto range = State().hooks.equal_range(hookid);
            for (auto it = range.first; it != range.second; ++it) result.push_back(it->second);
            return result;
        }
    }

    void System::Print(const std::string& text)
    {
        // Switching printing off silences the print hooks as well as standard output.
        if (!State().printEnabled) return;
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
        CallTextHooks(Hook::PrintHook, text);
    }

    void System::PrintInt(int value) { Print(String::FormatNumber(value)); }
    void System::PrintLong(long value) { Print(String::FormatNumber(value)); }
    void System::PrintULong(unsigned long value) { Print(String::FormatNumber(value)); }
    void System::PrintDouble(double value) { Print(String::FormatNumber(value)); }
    void System::PrintFloat(float value) { PrintDouble(static_cast<double>(value)); }
    void System::PrintObject(Object* object) { Print(object ? object->ToString() : std::string("0x00000000")); }
    void System::PrintObjectRef(Object& object) { Print(object.ToString()); }
    void System::SetPrintEnabled(bool enabled) { State().printEnabled = enabled; }
    bool System::GetPrintEnabled() { return State().printEnabled; }

    void System::ParseCommandLine(int argc, const char* const* argv)
    {
        // Holds the key of a "+key" word until the next word supplies its value. A key still held
        // when the words run out sets no property.
        std::string pending;
        for (int i = 1; i < argc; ++i)
        {
            std::string word = argv[i] ? argv[i] : "";
            // Tested before the prefixes, so a value may itself begin with a sign: "+x -5" sets x
            // to "-5" and creates no property named 5.
            if (!pending.empty())
            {
                State().properties[pending] = word;
                pending.clear();
                continue;
            }
            // An empty word has no prefix to test, and a lone "+" or "-" would give an empty key.
            if (word.size() < 2) continue;
            if (word[0] == '+')
                pending = word.substr(1);
            else if (word[0] == '-')
                State().properties[word.substr(1)] = "1";
        }
    }

    std::string System::GetProperty(const std::string& key, const std::string& defaultValue)
    {
        auto& properties = State().properties;
        auto it = properties.find(key);
        // The default stands in only for an absent key; a property set to an empty string returns
        // that empty string.
        return it != properties.end() ? it->second : defaultValue;
    }

    void System::SetProperty(const std::string& key, const std::string& value) { State().properties[key] = value; }
    void System::ClearProperties() { State().properties.clear(); }

    void System::AddHook(int hookid, HookFunction function)
    {
        State().hooks.insert(std::make_pair(hookid, function));
    }

    void System::RemoveHook(int hookid, HookFunction function)
    {
        auto& hooks = State().hooks;
        auto range = hooks.equal_range(hookid);
        for (auto it = range.first; it != range.second; ++it)
        {
            if (it->second == function)
            {
                // Takes out the earliest match only, so a function added twice stays registered
                // once. Erasing invalidates the iterator, so the loop must end here.
                hooks.erase(it);
                return;
            }
        }
    }

    void System::CallTextHooks(int hookid, const std::string& text)
    {
        for (HookFunction f : HooksOf(hookid))
        {
            // Each function gets its own copy; it must not keep the pointer.
            std::unique_ptr<char[]> copy(new char[text.size() + 1]);
            std::memcpy(copy.get(), text.c_str(), text.size() + 1);
            // The cast restores the signature needed for the call, so functions registered under
            // this id must take a const char*.
            FromHookFunction<void (*)(const char*)>(f)(copy.get());
        }
    }

    Outcome System::CallHooks(const CallGuard& guard, int hookid)
    {
        const std::vector<HookFunction> functions = HooksOf(hookid);
        for (HookFunction f : functions)
        {
            f();
            // Asked after the call, because f itself may have destroyed something the guard
            // watches.
            if (!guard.Alive()) break;
        }
        // Passes true when at least one function was registered at the start, even if the loop
        // ended early.
        return guard.After(!functions.empty());
    }

    void System::CallHooks(int hookid)
    {
        for (HookFunction f : HooksOf(hookid)) f();
    }

    int System::CountHooks(int hookid) { return static_cast<int>(State().hooks.count(hookid)); }

    void System::SetCallback(int kind, HookFunction function)
    {
        // Kinds outside the array's used slots are dropped here, and GetCallback answers null for
        // them.
        if (kind < 1 || kind > 4) return;
        State().callbacks[kind] = function;
    }

    HookFunction System::GetCallback(int kind)
    {
        if (kind < 1 || kind > 4) return nullptr;
        return State().callbacks[kind];
    }

    void System::CollectGarbage()
    {
        // The collector is optional: while it is not set, this call does nothing.
        if (ScriptLink::CollectGarbage) ScriptLink::CollectGarbage();
    }

    int System::GetMemoryUsage()
    {
#if QUORVANE_ADDRESS_SANITIZER
        // The address sanitizer replaces the C library's allocator.
        size_t bytes = __sanitizer_get_current_allocated_bytes();
#else
        struct mallinfo2 info = mallinfo2();
        // uordblks counts the bytes in use in the allocator's arenas and hblkhd those in blocks
        // mapped directly from the system, so large allocations need the second term.
        size_t bytes = info.uordblks + info.hblkhd;
#endif
        // Saturates instead of turning negative: 3000000000 bytes read as 2147483647.
        return bytes > 0x7fffffff ? 0x7fffffff : static_cast<int>(bytes);
    }

    int System::GetProcessMemoryUsage()
    {
        std::FILE* f = std::fopen("/proc/self/statm", "r");
        if (!f) return 0;
        long pages = 0, resident = 0;
        // The first two fields are the total and the resident size, both in pages. The first is
        // read only to reach the second.
        int n = std::fscanf(f, "%ld %ld", &pages, &resident);
        std::fclose(f);
        if (n != 2) return 0;
        // Widened before multiplying, then saturated below. For example, 2560 pages of 4096 bytes
        // give 10485760.
        long long bytes = static_cast<long long>(resident) * sysconf(_SC_PAGESIZE);
        return bytes > 0x7fffffff ? 0x7fffffff : static_cast<int>(bytes);
    }

    std::string System::GetPlatformName() { return "Linux"; }

    void System::MessageBox(const std::string& text, const std::string& title)
    {
        std::fprintf(stderr, "%s\n%s\n", title.c_str(), text.c_str());
        std::fflush(stderr);
    }

    void Print(const std::string& text) { System::Print(text); }
    // A null pointer prints an empty line.
    void Print(const char* text) { System::Print(text ? text : ""); }
    void Print(int value) { System::PrintInt(value); }
    void Print(float value) { System::PrintFloat(value); }
    void Print(Object* object) { System::PrintObject(object); }
}
