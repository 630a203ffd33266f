#pragma once

#include "foundation/Object.h"
#include "foundation/math/Vec3.h"

#include <list>
#include <string>

namespace Quorvane
{
    class Channel;
    class Entity;
    class Sound;
    class SoundDriver;

    // A sound emitter as the game sees it: a sound, volume, pitch, loop flag,
    // position and audible range, with a play state. It is heard only while
    // it holds one of its driver's channels; the driver's Update hands out
    // channels to playing sources in range, newest source first.
    //
    // A new source joins the front of the current driver's source list and
    // stays with that driver.
    class Source : public Object
    {
    public:
        static constexpr int Stopped = 0;
        static constexpr int Playing = 1;
        static constexpr int Paused = 2;

        Source();
        // Leaves its owner's list and its driver's list, frees its channel and
        // releases its sound.
        ~Source() noexcept(false) override;

        std::string GetClassName() override;

        // Play position in seconds; applied only while the source holds a
        // channel.
        virtual void SetTime(float seconds) = 0;
        // Playing: the channel's position (0 without a channel); Paused: the
        // position it was paused at; Stopped: 0.
        virtual float GetTime() = 0;
        // Starts from the beginning. Without a sound nothing happens. Out of
        // range or with no free channel the source waits as Playing and the
        // driver's Update starts it later.
        virtual void Play() = 0;
        // Playing without taking a channel: the next Update starts it.
        virtual void Cue() = 0;
        // Keeps the play position and gives up the channel.
        virtual void Pause() = 0;
        // Continues a paused source from its position; with no free channel
        // (or out of range) it waits as Playing and continues from there once
        // Update gives it a channel.
        virtual void Resume() = 0;
        virtual void Stop() = 0;
        // Accepted and ignored.
        virtual void SetVector(const Vec3& vector) = 0;
        // Stored and read by nothing.
        virtual void SetFloatPair(float a, float b) = 0;
        // Holds one reference to the sound; null leaves the source without
        // one. A channel in use keeps the old sound until it is bound again.
        // A sound of another driver than the source's is refused: the line
        // "Error: Sound "<path>" belongs to another sound driver." is
        // printed and the source is left without a sound.
        virtual void SetSound(Sound* sound) = 0;
        virtual int GetState() = 0;
        // Gain, 1 = unchanged. [Limit: >= 0]
        virtual void SetVolume(float volume) = 0;
        // Playback speed factor, 1 = unchanged. [Limit: >= 0]
        virtual void SetPitch(float pitch) = 0;
        // Accepted and ignored.
        virtual void SetVelocity(float velocity) = 0;
        // World units. Above 0 the source is positional: its gain falls
        // linearly to 0 at this distance and it is culled beyond it. 0 or
        // below: heard everywhere at full volume, without position.
        virtual void SetRange(float range) = 0;
        virtual void SetLoopMode(bool loop) = 0;
        // World space.
        virtual void SetPosition(const Vec3& position) = 0;
        virtual float GetPitch() = 0;

        // The current driver's CreateSource; null without a driver.
        static Source* Create();

        // False when the range is above 0 and the source is farther than the
        // range from the driver's listener position.
        bool InRange();

        // Records the entity as owner and puts the source at the front of the
        // entity's list of emitted sources.
        void SetOwner(Entity* entity, std::list<Source*>& list);
        // Takes the source off its owner's list and clears the owner. True
        // when it was listed: the caller then releases the source.
        bool LeaveOwner();
        Entity* GetOwner() const { return owner; }

        // The driver the source was made with; null once that driver is gone.
        SoundDriver* driver = nullptr;
        float volume = 1.0f;
        float pitch = 1.0f;
        float range = 0.0f;
        bool loop = false;
        Vec3 position;
        Sound* sound = nullptr;
        int state = Stopped;
        // The channel the source sounds on; null while it is not heard.
        Channel* channel = nullptr;
        // Seconds: the play position kept while paused, and the position a
        // resumed source continues from once it gets a channel.
        float savedtime = 0.0f;
        float floatpair[2] = {45.0f, 90.0f};
        // The driver releases the source when its sound ends (one-shot
        // sources of Sound::Play).
        bool releaseatend = false;

    protected:
        // A source of the given driver (back ends pass themselves).
        explicit Source(SoundDriver* driver);

    private:
        friend class SoundDriver;

        std::list<Source*>::iterator driverlink;
        Entity* owner = nullptr;
        std::list<Source*>* ownerlist = nullptr;
        std::list<Source*>::iterator ownerlink;
    };
}
