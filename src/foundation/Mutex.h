#pragma once

#include "foundation/Object.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace Quorvane
{
    // A re-entrant lock: the thread that holds it may lock it again and must
    // unlock it as often as it locked it.
    class Mutex : public Object
    {
    public:
        // A new unlocked mutex.
        static Mutex* Create();

        Mutex();
        ~Mutex() noexcept(false) override;

        std::string GetClassName() override;

        // Blocks while another thread holds the lock.
        virtual void Lock();
        // "Mutex is not locked." when the calling thread does not hold it.
        virtual void Unlock();
        // Takes the lock when it is free or already held by this thread.
        bool TryLock();

    private:
        std::recursive_mutex lock;
        std::atomic<std::thread::id> owner{};
        int depth = 0; // touched only by the owner
    };
}
