#pragma once

#include "foundation/Object.h"

#include <string>
#include <thread>

namespace Quorvane
{
    class Mutex;

    // Runs one function on a worker thread of its own. The main thread polls
    // GetState and reads GetResult once the state is 0; it blocks only when it
    // calls Wait or releases the last reference (the destructor waits).
    class Thread : public Object
    {
    public:
        using Function = int (*)(void* argument);

        // Starts function(argument) on a new worker thread; null when the
        // thread cannot be started.
        static Thread* Create(Function function, void* argument);

        ~Thread() noexcept(false) override;

        std::string GetClassName() override;

        // Blocks until the worker has ended, then sets the state to 0.
        virtual void Wait();
        // 1 while the worker may still be running, 0 once it has finished.
        virtual int GetState();
        // 0 while the state is 1, else the function's return value.
        virtual int GetResult();

        // True when the function ended by throwing instead of returning (its
        // result then reads 0); GetFailure is the exception's text. Both are
        // meaningful once the state is 0.
        bool HasFailed();
        std::string GetFailure();

        void* GetArgument() const { return argument; }

    protected:
        Thread();

    private:
        static void Run(Thread* thread);

        void* argument = nullptr;
        int result = 0;
        int state = 0;
        std::thread* handle = nullptr;
        Mutex* mutex = nullptr;
        Function function = nullptr;
        bool failed = false;
        std::string failure;
    };
}
