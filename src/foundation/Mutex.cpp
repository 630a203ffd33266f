#include "foundation/Mutex.h"

#include "foundation/Debug.h"

namespace Quorvane
{
    Mutex* Mutex::Create() { return new Mutex; }

    Mutex::Mutex() = default;

    Mutex::~Mutex() noexcept(false)
    {
        // Destroying a lock that is held is undefined; give back what the
        // destroying thread still holds.
        while (owner.load() == std::this_thread::get_id() && depth > 0)
        {
            --depth;
            if (depth == 0) owner.store(std::thread::id());
            lock.unlock();
        }
    }

    std::string Mutex::GetClassName() { return "Mutex"; }

    void Mutex::Lock()
    {
        lock.lock();
        owner.store(std::this_thread::get_id());
        ++depth;
    }

    bool Mutex::TryLock()
    {
        if (!lock.try_lock()) return false;
        owner.store(std::this_thread::get_id());
        ++depth;
        return true;
    }

    void Mutex::Unlock()
    {
        // Only the owner can see its own id here, so this check is race-free.
        if (owner.load() != std::this_thread::get_id() || depth == 0) Debug::Error("Mutex is not locked.");
        if (--depth == 0) owner.store(std::thread::id());
        lock.unlock();
    }
}
