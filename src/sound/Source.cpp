/*
 * Keeps a source registered in up to two lists, its driver's and its owner's, by storing its own
 * iterator into each, so it can leave either without a search. The destructor undoes both links
 * before it gives up its channel and sound.
 */
#include "sound/Source.h"

#include "sound/Channel.h"
#include "sound/Sound.h"
#include "sound/SoundDriver.h"

namespace Quorvane
{
    Source::Source() : Source(SoundDriver::GetCurrent()) {}

    Source::Source(SoundDriver* owner) : driver(owner)
    {
        if (driver) driverlink = driver->sources.insert(driver->sources.begin(), this);
    }

    Source::~Source() noexcept(false)
    {
        LeaveOwner();
        if (driver)
        {
            // A walk in progress has stored its next node; if that is this one, erasing it would
            // leave the walk an invalid iterator, so it steps on first.
            if (driver->walking && driver->walknext == driverlink) ++driver->walknext;
            driver->sources.erase(driverlink);
            driver = nullptr;
        }
        if (channel)
        {
            channel->Channel::Stop();
            channel = nullptr;
        }
        if (sound)
        {
            Sound* held = sound;
            sound = nullptr;
            held->Release();
        }
    }

    std::string Source::GetClassName() { return "Source"; }

    Source* Source::Create()
    {
        SoundDriver* current = SoundDriver::GetCurrent();
        return current ? current->CreateSource() : nullptr;
    }

    bool Source::InRange()
    {
        // Both tests are negated: a NaN range counts as unlimited, and a distance equal to the
        // range is still inside.
        if (!(range > 0.0f)) return true;
        if (!driver) return true;
        return !(position.DistanceToPoint(driver->ListenerPosition) > range);
    }

    void Source::SetOwner(Entity* entity, std::list<Source*>& list)
    {
        LeaveOwner();
        owner = entity;
        ownerlist = &list;
        ownerlink = list.insert(list.begin(), this);
    }

    bool Source::LeaveOwner()
    {
        owner = nullptr;
        if (!ownerlist) return false;
        ownerlist->erase(ownerlink);
        ownerlist = nullptr;
        return true;
    }
}
