/*
 * Checks how Thread reports state, result and failure, how Wait and Release block, and how Mutex
 * counts nested locks. Gate puts the timing in the test's hands: GatedWorker marks itself started,
 * waits for the gate, marks itself finished and returns 42. A test either opens the gate itself
 * and polls with Finishes, or has OpenLater open it from a second thread while the test blocks.
 */
#include "foundation/Debug.h"
#include "foundation/Mutex.h"
#include "foundation/RuntimeError.h"
#include "foundation/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

using namespace Quorvane;

namespace
{
    // A worker that blocks until its gate opens, then returns 42.
    struct Gate
    {
        std::promise<void> open;
        // Built from open, so it must stay declared after it: members are initialized in the order
        // of declaration.
        std::shared_future<void> opened = open.get_future().share();
        std::atomic<bool> started{false};
        std::atomic<bool> finished{false};
    };

    int GatedWorker(void* argument)
    {
        Gate* gate = static_cast<Gate*>(argument);
        gate->started = true;
        gate->opened.wait();
        // Set after the gate and before the return, so a test that reads true knows the worker got
        // past its wait.
        gate->finished = true;
        return 42;
    }

    // Polls until the state reads 0 (bounded: a stuck worker fails the test).
    bool Finishes(Thread* thread)
    {
        // At 1 ms or more per round this gives a worker at least ten seconds before the test gives
        // up.
        for (int i = 0; i < 10000; ++i)
        {
            if (thread->GetState() == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Opens the gate a little later from a helper thread.
    std::thread OpenLater(Gate& gate)
    {
        // The gate is captured by reference, so the caller must join this thread before the gate
        // goes out of scope.
        return std::thread([&gate] {
            while (!gate.started) std::this_thread::yield();
            // The delay gives the test time to enter Wait or Release, so that blocking is really
            // exercised.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            gate.open.set_value();
        });
    }
}

TEST(Thread, ResultIsZeroUntilTheFunctionReturns)
{
    Gate gate;
    Thread* thread = Thread::Create(GatedWorker, &gate);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->GetArgument(), &gate);
    EXPECT_EQ(thread->GetClassName(), "Thread");
    // This holds whether or not the worker has begun to run, since it cannot finish while the gate
    // is shut.
    EXPECT_EQ(thread->GetState(), 1);
    EXPECT_EQ(thread->GetResult(), 0);
    gate.open.set_value();
    ASSERT_TRUE(Finishes(thread));
    EXPECT_EQ(thread->GetResult(), 42);
    EXPECT_FALSE(thread->HasFailed());
    thread->Wait(); // already finished: returns at once
    EXPECT_EQ(thread->GetState(), 0);
    EXPECT_EQ(thread->GetResult(), 42);
    thread->Release();
}

TEST(Thread, WaitAndReleaseBlockUntilTheWorkerEnds)
{
    Gate a;
    Thread* waited = Thread::Create(GatedWorker, &a);
    std::thread opener = OpenLater(a);
    waited->Wait();
    // Had Wait come back early, this would most likely still read false.
    EXPECT_TRUE(a.finished);
    EXPECT_EQ(waited->GetState(), 0);
    EXPECT_EQ(waited->GetResult(), 42);
    waited->Release();
    // A std::thread that is destroyed while still joinable terminates the program, so the helper
    // is joined here.
    opener.join();

    Gate b;
    Thread* released = Thread::Create(GatedWorker, &b);
    std::thread opener2 = OpenLater(b);
    released->Release();
    // The test has given up its reference, so it reads the gate and no longer the thread.
    EXPECT_TRUE(b.finished);
    opener2.join();
}

TEST(Thread, ExceptionsStayOnTheWorker)
{
    Thread* thrown = Thread::Create([](void*) -> int { throw std::runtime_error("boom"); }, nullptr);
    ASSERT_TRUE(Finishes(thrown));
    EXPECT_TRUE(thrown->HasFailed());
    EXPECT_EQ(thrown->GetFailure(), "boom");
    EXPECT_EQ(thrown->GetResult(), 0);
    thrown->Release();

    Thread* engineError = Thread::Create([](void*) -> int { Debug::Error("Tile build failed."); }, nullptr);
    engineError->Wait();
    EXPECT_TRUE(engineError->HasFailed());
    EXPECT_EQ(engineError->GetFailure(), "Error: Tile build failed.");
    engineError->Release();

    // An int carries no message, so only the failed flag is checked here.
    Thread* odd = Thread::Create([](void*) -> int { throw 7; }, nullptr);
    odd->Wait();
    EXPECT_TRUE(odd->HasFailed());
    odd->Release();

    EXPECT_EQ(Thread::Create(nullptr, nullptr), nullptr);
}

TEST(Mutex, IsReentrantAndCountsItsLocks)
{
    Mutex* mutex = Mutex::Create();
    EXPECT_EQ(mutex->GetClassName(), "Mutex");
    // The probe needs another thread, because the owner of a reentrant mutex could always lock it
    // again. It unlocks after a successful try, leaving the count as it was, and is joined before
    // taken is read.
    auto FreeForOthers = [mutex] {
        bool taken = false;
        std::thread other([&] {
            taken = mutex->TryLock();
            if (taken) mutex->Unlock();
        });
        other.join();
        return taken;
    };

    EXPECT_TRUE(FreeForOthers());
    mutex->Lock();
    mutex->Lock();
    EXPECT_FALSE(FreeForOthers());
    mutex->Unlock();
    EXPECT_FALSE(FreeForOthers()); // still held once
    mutex->Unlock();
    EXPECT_TRUE(FreeForOthers());

    try
    {
        // The count is back at zero, so one more unlock must raise the engine's error; reaching
        // the next line fails the test.
        mutex->Unlock();
        FAIL() << "no error";
    }
    catch (const RuntimeError& e)
    {
        EXPECT_STREQ(e.what(), "Error: Mutex is not locked.");
    }
    mutex->Release();
}
