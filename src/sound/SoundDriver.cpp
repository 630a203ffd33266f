/*
 * Holds the state that sound drivers share: a slot with the current driver, the registered
 * sources, sounds and listeners, and a channel pool filled on first demand. Teardown leaves the
 * slot, detaches the objects from the driver, then releases the channels they were using.
 */
#include "sound/SoundDriver.h"

#include "foundation/DriverSlot.h"
#include "sound/Channel.h"
#include "sound/Listener.h"
#include "sound/Sound.h"
#include "sound/Source.h"

namespace Quorvane
{
    namespace
    {
        // Made drivers are not started: SetCurrent activates a driver, the
        // first GetCurrent only makes it current.
        DriverSlot<SoundDriver>& Slot()
        {
            static DriverSlot<SoundDriver> slot;
            return slot;
        }
    }

    SoundDriver::SoundDriver(const std::string& name) : Driver(name) {}

    SoundDriver::~SoundDriver() noexcept(false)
    {
        Slot().Forget(this);
        DetachAll();
        DeleteChannels();
    }

    void SoundDriver::DetachAll()
    {
        // The list is emptied first and each source loses its driver before any is released. A
        // source that dies in the second loop therefore finds no driver and does not erase itself
        // from the list being walked.
        std::list<Source*> detached;
        detached.swap(sources);
        for (Source* source : detached)
        {
            source->driver = nullptr;
            if (source->channel)
            {
                source->channel->Channel::Stop();
                source->channel = nullptr;
            }
        }
        // Sources left to the driver have no other holder.
        for (Source* source : detached)
            if (source->releaseatend) source->Release();
        std::set<Sound*> forgotten;
        forgotten.swap(sounds);
        for (Sound* sound : forgotten) sound->DriverDestroyed();
        std::set<Listener*> deaf;
        deaf.swap(listeners);
        for (Listener* listener : deaf) listener->sounddriver = nullptr;
    }

    void SoundDriver::DeleteChannels()
    {
        std::vector<Channel*> pool;
        pool.swap(channels);
        for (Channel* channel : pool) channel->Release();
        // Set after the releases, so the count is 0 whatever they did to it.
        usedchannels = 0;
    }

    Channel* SoundDriver::GetFreeChannel()
    {
        if (channels.empty())
        {
            // Null channels are left out: 3 asked for and 1 refused gives a pool of 2, which is
            // not topped up later. Only an empty pool is filled again.
            int count = CountChannels();
            for (int i = 0; i < count; ++i)
            {
                Channel* channel = CreateChannel();
                if (channel) channels.push_back(channel);
            }
        }
        for (Channel* channel : channels)
        {
            if (channel->free)
            {
                channel->free = false;
                ++usedchannels;
                return channel;
            }
        }
        return nullptr;
    }

    int SoundDriver::CountUsedChannels() { return usedchannels; }

    SoundDriver* SoundDriver::GetCurrent() { return Slot().Get(); }

    void SoundDriver::SetCurrent(SoundDriver* driver)
    {
        SoundDriver* old = Slot().Peek();
        if (old == driver) return;
        if (old) old->Deactivate();
        // The old driver falls silent before the switch, and code run by Activate already finds
        // the new one current.
        Slot().Set(driver);
        if (driver) driver->Activate();
    }

    void SoundDriver::CloseCurrent()
    {
        // The destructor leaves the slot.
        delete Slot().Peek();
    }

    void SoundDriver::SetCreator(Creator creator) { Slot().SetCreator(creator); }

    SoundDriver::Creator SoundDriver::GetCreator() { return Slot().GetCreator(); }
}
