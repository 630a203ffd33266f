#pragma once

#include "foundation/Driver.h"
#include "foundation/math/Vec3.h"

#include <list>
#include <set>
#include <string>
#include <vector>

namespace Quorvane
{
    class Channel;
    class Listener;
    class Sound;
    class Source;

    // Plays sound through one back end. Any number of sources may exist; the
    // driver owns a fixed pool of channels (the back end's voices) and, once
    // per frame in Update, gives free channels to the sources that should be
    // heard, takes them back from sources that ended or went out of range,
    // and releases finished sources that were handed to it (entity-emitted
    // sources and the one-shot sources of Sound::Play).
    //
    // The driver's asset cache holds the loaded sounds.
    class SoundDriver : public Driver
    {
    public:
        explicit SoundDriver(const std::string& name = "");
        // Every source still listed is detached (it keeps working as a silent
        // object without a driver); sources the driver was left to release
        // are released. Every sound and listener the driver made forgets it.
        ~SoundDriver() noexcept(false) override;

        // Stops every source's channel and frees it; source states stay, so
        // playing sources get channels again at the next Update.
        virtual void Deactivate() = 0;
        // Takes over the back end's output and runs Update.
        virtual void Activate() = 0;
        virtual Listener* CreateListener() = 0;
        // Size of the channel pool.
        virtual int CountChannels() = 0;
        virtual Channel* CreateChannel() = 0;
        // The first free channel of the pool, now taken; null when every one
        // is taken. The pool is made on the first call.
        virtual Channel* GetFreeChannel();
        virtual Sound* CreateSound() = 0;
        virtual Source* CreateSource() = 0;
        // The per-frame voice assignment.
        virtual void Update() = 0;
        virtual int CountUsedChannels();

        // The current driver. When there is none, the registered back end
        // makes one, which becomes current (it is not activated). Null only
        // while no back end is registered.
        static SoundDriver* GetCurrent();
        // Deactivates the old current driver, makes this one current and
        // activates it. The current driver again does nothing; null leaves
        // no current driver (the next GetCurrent makes one).
        static void SetCurrent(SoundDriver* driver);
        // Deletes the current driver when there is one (none is made),
        // closing the back end's device; sources and sounds still alive go
        // on as silent objects. A program calls it before it ends.
        static void CloseCurrent();

        // The back end GetCurrent makes: a function returning a new driver
        // (OpenAL unless set otherwise); null makes none.
        using Creator = SoundDriver* (*)();
        static void SetCreator(Creator creator);
        static Creator GetCreator();

        // Every range test measures a source's distance from this point
        // (world units); the listener entity moves it with itself.
        Vec3 ListenerPosition;

        // The driver's sources, newest first.
        const std::list<Source*>& GetSources() const { return sources; }
        const std::vector<Channel*>& GetChannels() const { return channels; }

    protected:
        // Deletes the channel pool (back ends call this while their output
        // still exists).
        void DeleteChannels();
        // Detaches every source, sound and listener (back ends call this
        // before they close their output).
        void DetachAll();

        // Walks the source list front to back. The walk survives the removal
        // of the visited source or of the next one while visit runs.
        template <typename F> void ForEachSource(F visit);

        std::list<Source*> sources;
        std::vector<Channel*> channels;
        int usedchannels = 0;

    private:
        friend class Source;
        friend class Sound;
        friend class Channel;
        friend class Listener;

        std::set<Sound*> sounds;
        std::set<Listener*> listeners;
        bool walking = false;
        std::list<Source*>::iterator walknext;
    };

    template <typename F>
    void SoundDriver::ForEachSource(F visit)
    {
        bool outer = walking;
        std::list<Source*>::iterator saved = walknext;
        walking = true;
        try
        {
            for (auto it = sources.begin(); it != sources.end(); it = walknext)
            {
                walknext = std::next(it);
                visit(*it);
            }
        }
        catch (...)
        {
            walking = outer;
            walknext = saved;
            throw;
        }
        walking = outer;
        walknext = saved;
    }
}
