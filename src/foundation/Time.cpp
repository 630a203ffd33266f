/*
 * Derives game time and a speed factor from a wrapping millisecond clock, with all values in one
 * shared state. Update measures real frames and smooths the speed, while Step sleeps out a fixed
 * frame and sets the speed to 1. Pause and Resume collect the paused time, which both subtract
 * from the clock reading. Reset returns the timing to its unstarted condition but keeps a pause in
 * effect and the replaced clock functions.
 */
#include "foundation/Time.h"

#include <chrono>
#include <cstdint>
#include <thread>

namespace Quorvane
{
    namespace
    {
        struct TimeState
        {
            bool started = false;
            int startTime = 0;
            // The clock reading of the latest frame with the paused time already subtracted, so a
            // pause does not count as a long frame.
            int lastTime = 0;
            int currentTime = 0;
            bool paused = false;
            int pauseStart = 0;
            int pausedTotal = 0;
            float speed = 1.0f;
            bool fixedStep = false;
            Time::ClockFunction clock = nullptr;
            Time::DelayFunction delay = nullptr;
        };

        TimeState& State()
        {
            static TimeState state;
            return state;
        }

        // Share of the old speed kept at each Update; the new frame contributes the rest.
        constexpr float Smoothing = 0.9f;

        // Clock arithmetic wraps at 32 bits, like the clock itself.
        int Sub(int a, int b) { return static_cast<int>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
        // Going through unsigned avoids signed overflow, which is undefined. Differences stay
        // right across the wrap: Sub(-2147483648, 2147483647) is 1.
        int Add(int a, int b) { return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }

        void Start()
        {
            TimeState& s = State();
            if (s.started) return;
            s.started = true;
            // Stored without subtracting pausedTotal, which is still 0 whenever the clock starts:
            // only Resume raises it, and Reset clears it.
            s.startTime = Time::Millisecs();
            s.lastTime = s.startTime;
            s.currentTime = 0;
        }
    }

    void Time::Update(int framerate)
    {
        TimeState& s = State();
        s.fixedStep = false;
        if (s.paused) return;
        if (!s.started)
        {
            Start();
            return;
        }
        int now = Sub(Millisecs(), s.pausedTotal);
        int elapsed = Sub(now, s.lastTime);
        // Two calls within the same millisecond count as 1 ms, so the measured frame time is never
        // 0.
        if (elapsed < 1) elapsed = 1;
        // Recomputed from the clock, so it replaces whatever total Step had added up.
        s.currentTime = Sub(now, s.startTime);
        if (framerate > 0)
        {
            float frametime = static_cast<float>(1000.0 / framerate);
            double weight = 1.0 - static_cast<double>(Smoothing);
            // At 60 frames per second a frame lasts about 16.67 ms. An elapsed time of 33 ms is a
            // ratio of 1.98, which moves a speed of 1.0 to 0.9 + 0.198 = 1.098.
            s.speed = static_cast<float>(static_cast<double>(s.speed) * Smoothing + (elapsed / static_cast<double>(frametime)) * weight);
        }
        s.lastTime = now;
    }

    void Time::Step(int framerate)
    {
        TimeState& s = State();
        Start();
        s.fixedStep = true;
        float frametime = framerate > 0 ? static_cast<float>(1000.0 / framerate) : 0.0f;
        if (s.paused) return;
        int now = Sub(Millisecs(), s.pausedTotal);
        int elapsed = Sub(now, s.lastTime);
        if (frametime > elapsed)
        {
            // With a 16.67 ms frame and 5 ms elapsed, 11.67 is cut to a wait of 11 ms.
            int wait = static_cast<int>(frametime - elapsed);
            Delay(wait);
            // Adds the requested wait instead of reading the clock again, so any oversleep counts
            // as elapsed time in the next frame and shortens its wait.
            now = Add(now, wait);
        }
        // The fraction is dropped at each step: at 60 frames per second 16 ms are added, or 960 ms
        // after 60 steps. A late frame adds no more than that.
        s.currentTime = Add(s.currentTime, static_cast<int>(frametime));
        s.speed = 1.0f;
        s.lastTime = now;
    }

    int Time::GetCurrent() { return State().started ? State().currentTime : 0; }
    float Time::GetSpeed() { return State().speed; }
    float Time::UPS(int framerate) { return static_cast<float>(framerate) / State().speed; }

    int Time::Millisecs()
    {
        if (State().clock) return State().clock();
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch()).count();
        // Keeps the low 32 bits, so the value can be negative; compare readings by Sub, not by
        // size.
        return static_cast<int>(static_cast<uint32_t>(ms));
    }

    void Time::Delay(int ms)
    {
        if (State().delay)
        {
            State().delay(ms);
            return;
        }
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

    void Time::Pause()
    {
        TimeState& s = State();
        Start();
        // A second Pause keeps the first start, so the whole pause is counted.
        if (s.paused) return;
        s.paused = true;
        s.pauseStart = Millisecs();
    }

    void Time::Resume()
    {
        TimeState& s = State();
        if (!s.paused) return;
        s.paused = false;
        // Paused at 1000 and resumed at 1500 adds 500, and the next frame continues from where the
        // game time stopped.
        s.pausedTotal = Add(s.pausedTotal, Sub(Millisecs(), s.pauseStart));
    }

    void Time::Reset()
    {
        TimeState& s = State();
        s.started = false;
        s.startTime = 0;
        s.lastTime = 0;
        s.currentTime = 0;
        s.pausedTotal = 0;
        s.pauseStart = 0;
        s.speed = 1.0f;
        if (s.paused)
        {
            // A pause in effect restarts at the reset, as if Pause had just
            // been called: a later Resume adds only the time paused since then.
            Start();
            s.pauseStart = s.startTime;
        }
    }

    bool Time::IsPaused() { return State().paused; }
    bool Time::IsFixedStep() { return State().fixedStep; }
    bool Time::IsStarted() { return State().started; }

    void Time::SetClock(ClockFunction clock, DelayFunction delay)
    {
        // Times already stored are not converted to the new clock; Reset clears them.
        State().clock = clock;
        State().delay = delay;
    }
}
