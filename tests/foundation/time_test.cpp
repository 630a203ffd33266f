/*
 * Checks the frame timing of Time against a fake clock, so elapsed times are exact and need no
 * real waiting. The fixture installs FakeClock and FakeDelay; tests move fakeNow by hand between
 * calls, and FakeDelay moves it as a real sleep would. Time keeps its state between tests, so
 * SetUp and TearDown both resume and reset it. Only the last test reads the real clock.
 */
#include "foundation/Time.h"

#include <gtest/gtest.h>

using namespace Quorvane;

namespace
{
    int fakeNow = 1000;
    int slept = 0;
    int FakeClock() { return fakeNow; }
    void FakeDelay(int ms)
    {
        slept += ms;
        fakeNow += ms;
    }

    class TimeTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            fakeNow = 1000;
            slept = 0;
            // Installed before the calls below, so that the reset starts from fakeNow and not from
            // real time.
            Time::SetClock(FakeClock, FakeDelay);
            Time::Resume();
            Time::Reset();
        }
        void TearDown() override
        {
            Time::Resume();
            Time::Reset();
            Time::SetClock(nullptr);
        }
    };
}

TEST_F(TimeTest, FirstUpdateOnlyStarts)
{
    EXPECT_EQ(Time::GetCurrent(), 0);
    EXPECT_FLOAT_EQ(Time::GetSpeed(), 1.0f);
    Time::Update(60);
    EXPECT_EQ(Time::GetCurrent(), 0);
    EXPECT_FLOAT_EQ(Time::GetSpeed(), 1.0f);
    fakeNow += 40;
    Time::Update(60);
    EXPECT_EQ(Time::GetCurrent(), 40);
}

TEST_F(TimeTest, SpeedSmoothing)
{
    Time::Update(60);
    // Same millisecond: counts as 1 ms.
    Time::Update(60);
    // Repeats the float rounding of the expected result. A frame at 60 per second lasts 16.67 ms,
    // so 1 ms is a ratio of 0.06 and the speed becomes 0.9 * 1 + 0.1 * 0.06 = 0.906.
    const double frame = static_cast<float>(1000.0 / 60);
    const double weight = 1.0 - static_cast<double>(0.9f);
    EXPECT_FLOAT_EQ(Time::GetSpeed(), static_cast<float>(0.9f * 1.0 + (1.0 / frame) * weight));

    // A steady 33 ms frame drives the speed towards 1.98 and UPS towards 30.3.
    for (int i = 0; i < 300; ++i)
    {
        fakeNow += 33;
        Time::Update(60);
    }
    // 33 / 16.67 is 1.98, and after 300 rounds the starting value has faded by 0.9 to the power of
    // 300. UPS follows as 60 / 1.98 = 30.3.
    EXPECT_NEAR(Time::GetSpeed(), 1.98, 0.001);
    EXPECT_NEAR(Time::UPS(60), 30.3, 0.05);
}

TEST_F(TimeTest, ZeroFrameRateDoesNotDivideByZero)
{
    Time::Update(0);
    fakeNow += 10;
    Time::Update(0);
    // A rate of zero or below leaves the speed alone, while the current time still follows the
    // clock.
    Time::Update(-5);
    EXPECT_FLOAT_EQ(Time::GetSpeed(), 1.0f);
    EXPECT_EQ(Time::GetCurrent(), 10);
    Time::Step(0);
    EXPECT_EQ(Time::GetCurrent(), 10);
}

TEST_F(TimeTest, PauseExcludesPausedSpan)
{
    Time::Update(60);
    fakeNow += 100;
    Time::Update(60);
    EXPECT_EQ(Time::GetCurrent(), 100);
    Time::Pause();
    Time::Pause(); // already paused: nothing changes
    EXPECT_TRUE(Time::IsPaused());
    fakeNow += 500;
    Time::Update(60); // paused: returns at once
    EXPECT_EQ(Time::GetCurrent(), 100);
    Time::Resume();
    Time::Resume(); // not paused: nothing
    fakeNow += 20;
    Time::Update(60);
    EXPECT_EQ(Time::GetCurrent(), 120);
}

TEST_F(TimeTest, StepAdvancesWholeFramesAndSleepsTheRest)
{
    Time::Step(60);
    EXPECT_TRUE(Time::IsFixedStep());
    // 1000 / 60 is cut to 16 whole milliseconds. No time has passed yet, so all 16 are slept.
    EXPECT_EQ(Time::GetCurrent(), 16);
    EXPECT_EQ(slept, 16);
    // 10 of the next 16 ms are already gone, so Step sleeps only the other 6.
    fakeNow += 10;
    Time::Step(60);
    EXPECT_EQ(Time::GetCurrent(), 32);
    EXPECT_EQ(slept, 16 + 6);
    EXPECT_FLOAT_EQ(Time::GetSpeed(), 1.0f);
    Time::Update(60);
    EXPECT_FALSE(Time::IsFixedStep());
}

TEST_F(TimeTest, ResetWhilePausedRestartsThePause)
{
    Time::Update(60);
    fakeNow += 1000;
    Time::Update(60);
    Time::Pause();
    fakeNow += 5000;
    Time::Reset();
    EXPECT_TRUE(Time::IsPaused());
    EXPECT_EQ(Time::GetCurrent(), 0);
    // Still paused after the reset, so these 30 ms must not count either.
    fakeNow += 30;
    Time::Resume();
    fakeNow += 50;
    Time::Update(60);
    // Only the 50 ms since the resume count; the clock never runs backwards.
    EXPECT_EQ(Time::GetCurrent(), 50);
}

TEST_F(TimeTest, ClockWrapsAroundWithoutJumps)
{
    fakeNow = 0x7ffffff0;
    Time::Update(60);
    // The unsigned difference 0x80000010 - 0x7ffffff0 is 0x20, or 32, although the signed value
    // has turned negative.
    fakeNow = static_cast<int>(0x80000010u); // 32 ms later, past the sign bit
    Time::Update(60);
    EXPECT_EQ(Time::GetCurrent(), 32);
    Time::Pause();
    // These 256 ms fall inside the pause and are left out; the 16 ms after the resume bring the
    // total to 32 + 16 = 48.
    fakeNow = static_cast<int>(0x80000110u);
    Time::Resume();
    fakeNow = static_cast<int>(0x80000120u);
    Time::Update(60);
    EXPECT_EQ(Time::GetCurrent(), 48);
}

TEST(TimeClock, RealClockAndDelay)
{
    int before = Time::Millisecs();
    Time::Delay(5);
    int after = Time::Millisecs();
    EXPECT_GE(after - before, 5);
    // The wide upper limit tolerates a busy machine but still catches a clock that counts in a
    // finer unit.
    EXPECT_LT(after - before, 1000);
}
