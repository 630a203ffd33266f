/*
 * Lets a test collect the engine's printed lines through a print hook, which is a plain function
 * and so finds the living capture by a static pointer.
 */
#pragma once

#include "foundation/Hook.h"
#include "foundation/System.h"

#include <string>
#include <vector>

namespace Quorvane::Testing
{
    // Records every printed log line while it lives.
    class CapturePrint
    {
    public:
        // Use one capture at a time: a second takes over the pointer, and its destructor sets it
        // to null, so the first records nothing more.
        CapturePrint() { Active() = this; System::AddHook(Hook::PrintHook, &OnPrint); }
        ~CapturePrint() { System::RemoveHook(Hook::PrintHook, &OnPrint); Active() = nullptr; }
        CapturePrint(const CapturePrint&) = delete;
        CapturePrint& operator=(const CapturePrint&) = delete;

        const std::vector<std::string>& Lines() const { return lines; }
        bool Contains(const std::string& text) const
        {
            for (const auto& line : lines)
                if (line.find(text) != std::string::npos) return true;
            return false;
        }
        void Clear() { lines.clear(); }

    private:
        static CapturePrint*& Active() { static CapturePrint* active = nullptr; return active; }
        static void OnPrint(const char* line) { if (Active()) Active()->lines.push_back(line); }
        std::vector<std::string> lines;
    };
}
