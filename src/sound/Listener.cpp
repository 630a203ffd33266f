/*
 * Keeps a listener in its driver's set from constructor to destructor, and makes new ones through
 * the current driver.
 */
#include "sound/Listener.h"

#include "sound/SoundDriver.h"

namespace Quorvane
{
    Listener::Listener(SoundDriver* driver) : sounddriver(driver)
    {
        classid = ListenerClass;
        if (sounddriver) sounddriver->listeners.insert(this);
    }

    Listener::~Listener() noexcept(false)
    {
        // The pointer is null once the driver is gone, so the set is touched only while it exists.
        if (sounddriver) sounddriver->listeners.erase(this);
        sounddriver = nullptr;
    }

    Listener* Listener::Create(Entity* parent)
    {
        SoundDriver* driver = SoundDriver::GetCurrent();
        Listener* listener = driver ? driver->CreateListener() : nullptr;
        // Having no driver and a failed creation both end here.
        if (!listener) return nullptr;
        listener->classid = ListenerClass;
        if (parent) listener->SetParent(parent, true);
        listener->UpdateOctree(false);
        return listener;
    }

    std::string Listener::GetClassName() { return "Listener"; }

    void Listener::CopyTo(Entity* target, int mode) { Entity::CopyTo(target, mode); }

    Entity* Listener::Copy(bool) { return nullptr; }

    Entity* Listener::Instance(bool) { return nullptr; }
}
