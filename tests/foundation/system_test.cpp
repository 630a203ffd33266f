/*
 * Checks the process-wide state behind System: command-line properties, print output, hook lists,
 * stored callbacks and memory figures. Because that state outlives a test, the tests clear
 * properties, remove their hooks and turn printing back on before they end. Recorder and Counter
 * are the hook functions, and they leave their traces in received and calls, which a test resets
 * before it counts. Parse clears the properties first, so each command line is judged alone.
 */
#include "foundation/Object.h"
#include "foundation/System.h"
#include "support/CaptureOutput.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Quorvane;

namespace
{
    std::vector<std::string> received;
    void Recorder(const char* line) { received.push_back(line); }
    int calls = 0;
    void Counter() { ++calls; }

    void Parse(std::vector<const char*> words)
    {
        System::ClearProperties();
        // The first element stands for the program name, as in argv, so the words under test begin
        // at index 1.
        words.insert(words.begin(), "program");
        System::ParseCommandLine(static_cast<int>(words.size()), words.data());
    }
}

TEST(System, CommandLineProperties)
{
    // A "+" key takes the next word as its value; a "-" key takes none and is stored as "1".
    Parse({"+width", "800", "-fullscreen"});
    EXPECT_EQ(System::GetProperty("width", "640"), "800");
    EXPECT_EQ(System::GetProperty("fullscreen"), "1");
    EXPECT_EQ(System::GetProperty("Width", "640"), "640"); // keys are case-sensitive

    // The word after "+a" is its value even though it starts with "+", so b never becomes a key,
    // and the bare "c" is skipped.
    Parse({"+a", "+b", "c"});
    EXPECT_EQ(System::GetProperty("a"), "+b");
    EXPECT_EQ(System::GetProperty("b", "none"), "none");
    EXPECT_EQ(System::GetProperty("c", "none"), "none");

    Parse({"-", "x", "+", "y"}); // lone "-" and "+" are too short: ignored
    EXPECT_EQ(System::GetProperty("", "none"), "none");
    EXPECT_EQ(System::GetProperty("x", "none"), "none");

    Parse({"+k"}); // trailing key without a value stores nothing
    EXPECT_EQ(System::GetProperty("k", "none"), "none");

    // The last of two equal keys wins. An empty value still counts as set, so the default is not
    // returned for it.
    Parse({"+a", "1", "+a", "2", "+empty", ""});
    EXPECT_EQ(System::GetProperty("a"), "2");
    EXPECT_EQ(System::GetProperty("empty", "default"), "");
    System::ClearProperties();
}

TEST(System, PrintHooksAndEnable)
{
    received.clear();
    System::AddHook(Hook::PrintHook, Recorder);
    // Registering the same function again adds a second entry, so one Print records two lines.
    // Each RemoveHook takes away one entry only.
    System::AddHook(Hook::PrintHook, Recorder);
    Print("twice");
    System::RemoveHook(Hook::PrintHook, Recorder);
    Print("once");
    // Turning printing off silences the hooks too, which is why "never" is missing from received.
    System::SetPrintEnabled(false);
    Print("never");
    System::SetPrintEnabled(true);
    System::RemoveHook(Hook::PrintHook, Recorder);
    Print("unhooked");
    EXPECT_EQ(received, (std::vector<std::string>{"twice", "twice", "once"}));
}

TEST(System, PrintWritesLineToStandardOutput)
{
    testing::internal::CaptureStdout();
    Print("hello");
    Print(42);
    Print(2.5f);
    // The cast picks the printing of an object pointer; null comes out as eight zero digits.
    Print(static_cast<Object*>(nullptr));
    // The sum is slightly above 0.3 in binary, and the short output hides that error.
    System::PrintDouble(0.1 + 0.2);
    System::PrintDouble(1e20);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello\n42\n2.5\n0x00000000\n0.3\n1e+20\n");
}

TEST(System, GlobalHooksRunInOrderAndRemoveFirstMatch)
{
    calls = 0;
    System::AddHook(Hook::NavMeshHook, Counter);
    System::AddHook(Hook::NavMeshHook, Counter);
    System::CallHooks(Hook::NavMeshHook);
    EXPECT_EQ(calls, 2);
    System::RemoveHook(Hook::NavMeshHook, Counter);
    EXPECT_EQ(System::CountHooks(Hook::NavMeshHook), 1);
    System::RemoveHook(Hook::NavMeshHook, Counter);
    System::RemoveHook(Hook::NavMeshHook, Counter); // none left: nothing happens
    EXPECT_EQ(System::CountHooks(Hook::NavMeshHook), 0);
}

TEST(System, CallbackKindsOutsideRangeAreIgnored)
{
    System::SetCallback(0, Counter);
    System::SetCallback(5, Counter);
    EXPECT_EQ(System::GetCallback(0), nullptr);
    EXPECT_EQ(System::GetCallback(5), nullptr);
    System::SetCallback(System::StoredCallback, Counter);
    EXPECT_EQ(System::GetCallback(1), ToHookFunction(Counter));
    // Storing null empties the slot, so Counter does not stay behind for later tests.
    System::SetCallback(System::StoredCallback, static_cast<HookFunction>(nullptr));
    EXPECT_EQ(System::GetCallback(1), nullptr);
}

TEST(System, PlatformAndMemoryFigures)
{
    EXPECT_EQ(System::GetPlatformName(), "Linux");
    int before = System::GetMemoryUsage();
    // Filling with ones touches all 8388608 bytes, so the block is backed by real pages and not
    // merely reserved. The check below lets the figure fall short by up to 4096 bytes.
    std::vector<char>* block = new std::vector<char>(8 << 20, 1);
    EXPECT_GE(System::GetMemoryUsage(), before + (8 << 20) - 4096);
    EXPECT_GT(System::GetProcessMemoryUsage(), 8 << 20);
    delete block;
}
