#pragma once

namespace Quorvane
{
    // The game clock: game time in milliseconds excluding pauses, and a
    // smoothed speed factor (real frame time / target frame time).
    class Time
    {
    public:
        // Per-frame timing with speed smoothing. The first call only starts
        // the clock. A frame rate of 0 or less leaves the speed unchanged.
        static void Update(int framerate = 60);
        // Fixed-rate pacing: sleeps away the rest of the frame and advances
        // the game time by exactly one (truncated) frame.
        static void Step(int framerate = 60);
        static int GetCurrent();
        static float GetSpeed();
        // Updates per second: framerate / speed.
        static float UPS(int framerate = 60);
        // Monotonic millisecond clock (32 bits, wrapping).
        static int Millisecs();
        static void Delay(int ms);
        static void Pause();
        static void Resume();
        static void Reset();
        static bool IsPaused();
        static bool IsFixedStep();
        // Whether the clock has started: Update, Step or Pause was called
        // since start-up or the latest Reset. Until then the game time
        // stands at 0.
        static bool IsStarted();

        // Replaces the clock and the sleep (for tests); null restores the
        // system clock and sleep.
        using ClockFunction = int (*)();
        using DelayFunction = void (*)(int ms);
        static void SetClock(ClockFunction clock, DelayFunction delay = nullptr);
    };
}
