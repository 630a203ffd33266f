/*
 * Runs a function on its own std::thread and hands its outcome back through fields guarded by a
 * mutex. Create fills in the object and starts Run, which calls the function, catches what it
 * throws and publishes result, failure and state together. The getters read under the same mutex
 * and hide the outcome while the state is 1. Wait joins the worker, and the destructor goes
 * through Wait before it frees the handle.
 */
#include "foundation/Thread.h"

#include "foundation/Mutex.h"

#include <exception>
#include <new>

namespace Quorvane
{
    Thread::Thread() : mutex(Mutex::Create()) {}

    Thread* Thread::Create(Function function, void* argument)
    {
        if (!function) return nullptr;
        Thread* thread = new Thread;
        // Set before the worker starts, so a fast worker's 0 cannot be overwritten by a late 1.
        thread->state = 1;
        thread->function = function;
        thread->argument = argument;
        try
        {
            // Everything the worker reads is in place before it starts.
            thread->handle = new std::thread(&Thread::Run, thread);
        }
        catch (...)
        {
            // No worker exists, so the destructor has nothing to wait for.
            thread->Release();
            return nullptr;
        }
        return thread;
    }

    void Thread::Run(Thread* thread)
    {
        // Nothing may leave a worker thread: an escaping exception would end
        // the whole process.
        int value = 0;
        bool bad = false;
        std::string text;
        try
        {
            value = thread->function(thread->argument);
        }
        catch (const std::exception& e)
        {
            bad = true;
            // Copying the message can itself throw when memory runs out; the failure flag is
            // already set and the text then stays empty.
            try { text = e.what(); } catch (...) {}
        }
        catch (...)
        {
            bad = true;
            try { text = "Unknown exception."; } catch (...) {}
        }
        try
        {
            thread->mutex->Lock();
            thread->result = value;
            thread->failed = bad;
            // Swapping allocates nothing, so no exception can come from here while the mutex is
            // held.
            thread->failure.swap(text);
            thread->state = 0;
            thread->mutex->Unlock();
        }
        catch (...)
        {
        }
    }

    Thread::~Thread() noexcept(false)
    {
        Wait();
        if (handle)
        {
            // Only a worker that destroys its own Thread is still joinable here.
            if (handle->joinable()) handle->detach();
            // Deleting a std::thread that is still joinable would terminate the process, hence the
            // join or detach before this.
            delete handle;
            handle = nullptr;
        }
        if (mutex) mutex->Release();
        mutex = nullptr;
    }

    std::string Thread::GetClassName() { return "Thread"; }

    void Thread::Wait()
    {
        if (handle && handle->joinable())
        {
            // A worker cannot wait for itself.
            if (handle->get_id() == std::this_thread::get_id()) return;
            handle->join();
        }
        mutex->Lock();
        // Run has normally stored 0 already; this also covers a worker whose publishing step
        // threw.
        state = 0;
        mutex->Unlock();
    }

    int Thread::GetState()
    {
        mutex->Lock();
        int value = state;
        mutex->Unlock();
        return value;
    }

    int Thread::GetResult()
    {
        mutex->Lock();
        // Masked by the state rather than by the stored value, so callers see 0 until the outcome
        // is published.
        int value = state == 1 ? 0 : result;
        mutex->Unlock();
        return value;
    }

    bool Thread::HasFailed()
    {
        mutex->Lock();
        bool value = state == 1 ? false : failed;
        mutex->Unlock();
        return value;
    }

    std::string Thread::GetFailure()
    {
        mutex->Lock();
        std::string value = state == 1 ? std::string() : failure;
        mutex->Unlock();
        return value;
    }
}
