/*
 * Checks how a runtime error leaves Debug::Error: outside scripts it prints the message with an
 * "Error: " prefix and throws RuntimeError with the same text, while callbacks and hooks get the
 * bare message. Inside a script call on the main thread it ends the process with code 1 instead.
 * Callbacks, hooks and ScriptLink::IsInvoking are process-wide, so a test that sets them in this
 * process must undo it.
 */
#include "foundation/Debug.h"
#include "foundation/RuntimeError.h"
#include "foundation/ScriptLink.h"
#include "foundation/System.h"
#include "support/CaptureOutput.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

using namespace Quorvane;

namespace
{
    // Shared log of both handlers below; a test clears it first so that the exact comparison
    // holds.
    std::vector<std::string> order;
    void ErrorCallback(const char* message) { order.push_back(std::string("callback:") + message); }
    void ErrorHook(const char* message) { order.push_back(std::string("hook:") + message); }
    // Exits from within the hook, so control never returns to Debug::Error and no exception is
    // thrown.
    void ExitingHook(const char* message)
    {
        Print(message);
        std::exit(1);
    }
}

TEST(Debug, ErrorPrintsAndThrowsOutsideScripts)
{
    Testing::CapturePrint capture;
    try
    {
        Debug::Error("Illegal bank offset.");
        FAIL();
    }
    catch (const RuntimeError& e)
    {
        EXPECT_STREQ(e.what(), "Error: Illegal bank offset.");
    }
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"Error: Illegal bank offset."}));
}

TEST(Debug, CallbackThenHooksBeforeThrow)
{
    order.clear();
    System::SetCallback(System::ErrorCallback, ErrorCallback);
    System::AddHook(Hook::RuntimeErrorHook, ErrorHook);
    // Adding the same function twice registers it twice, so it runs twice and needs two RemoveHook
    // calls.
    System::AddHook(Hook::RuntimeErrorHook, ErrorHook);
    EXPECT_THROW(Debug::Error("Boom."), RuntimeError);
    EXPECT_EQ(order, (std::vector<std::string>{"callback:Boom.", "hook:Boom.", "hook:Boom."}));
    System::RemoveHook(Hook::RuntimeErrorHook, ErrorHook);
    System::RemoveHook(Hook::RuntimeErrorHook, ErrorHook);
    System::SetCallback(System::ErrorCallback, static_cast<HookFunction>(nullptr));
}

TEST(Debug, Assert)
{
    EXPECT_NO_THROW(Debug::Assert(true));
    try
    {
        Debug::Assert(false);
        FAIL();
    }
    catch (const RuntimeError& e)
    {
        EXPECT_STREQ(e.what(), "Error: Assert failed.");
    }
    EXPECT_THROW(Debug::Assert(false, "Custom."), RuntimeError);
}

TEST(Debug, StopOutsideScriptsDoesNothing)
{
    Testing::CapturePrint capture;
    Debug::Stop("ignored");
    EXPECT_TRUE(capture.Lines().empty());
}

TEST(DebugDeathTest, ApplicationHookEndsProcessWithCode1)
{
    // The game's runtime-error hook prints the bare message and exits with 1.
    EXPECT_EXIT(
        {
            System::AddHook(Hook::RuntimeErrorHook, ExitingHook);
            Debug::Error("Fatal thing.");
        },
        testing::ExitedWithCode(1), "");
}

namespace
{
    bool AlwaysInvoking() { return true; }
}

TEST(DebugDeathTest, InsideScriptCallPrintsAndExits)
{
    // EXPECT_EXIT runs its statement in a child process, so IsInvoking stays unchanged here.
    EXPECT_EXIT(
        {
            ScriptLink::IsInvoking = AlwaysInvoking;
            Debug::Error("Lua Error: bad|thing");
        },
        testing::ExitedWithCode(1), "");
}

TEST(Debug, WorkerThreadErrorsAlwaysThrow)
{
    // Even while the main thread is inside a script call, an error raised on
    // a worker thread is an exception the worker can catch.
    ScriptLink::IsInvoking = AlwaysInvoking;
    std::string caught;
    std::thread worker([&] {
        try
        {
            Debug::Error("Worker failed.");
        }
        catch (const RuntimeError& e)
        {
            caught = e.what();
        }
    });
    // The join must come before caught is read, because the worker writes it by reference.
    worker.join();
    // Left set, this would make a later error on the main thread end the whole test run.
    ScriptLink::IsInvoking = nullptr;
    EXPECT_EQ(caught, "Error: Worker failed.");
}
