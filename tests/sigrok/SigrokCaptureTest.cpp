// SPDX-License-Identifier: MIT
// The libsigrok source on libsigrok's demo device (no hardware): the demo's
// sine, cut into triggered records at a rate that follows the time base.
#include "InjectedFaults.h"
#include "KeptCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

using Held = HeldRecord;

// A capture of the demo device, never stopped unless a test stops it.
struct Demo : KeptCapture
{
    explicit Demo(SigrokSettings settings) : KeptCapture(std::move(settings), 800000) {}
};

SigrokSettings Sine(double amplitude)
{
    SigrokSettings s;
    s.amplitude = amplitude;
    return s;
}
} // namespace

TEST(SigrokDemo, SineOfTheAmplitudeSetStartsAtTheRisingCrossing)
{
    Demo demo(Sine(0.5));
    // 1 ms: at least 400 samples (400 kS/s); the demo's sine repeats every
    // 20 samples.
    Held record = demo.WaitForRecord(0.001, 0.0, 10.0);
    ASSERT_NE(record.set, nullptr);
    const std::vector<double> s = record.Samples();
    ASSERT_EQ(s.size(), 400u);
    EXPECT_EQ(demo.capture->Rate(), 400000.0);
    EXPECT_NEAR(*std::max_element(s.begin(), s.end()), 0.5, 0.01);
    EXPECT_NEAR(*std::min_element(s.begin(), s.end()), -0.5, 0.01);
    for (std::size_t i = 20; i < s.size(); ++i)
        ASSERT_NEAR(s[i], s[i - 20], 1e-6) << i;
    // The record starts where the sine rises through the threshold: at or
    // above 0 V, one step of the sine at most, and rising.
    EXPECT_GE(s[0], 0.0);
    EXPECT_LT(s[0], 0.5 * std::sin(2 * M_PI / 20) + 1e-6);
    EXPECT_GT(s[1], s[0]);
    EXPECT_LT(s[19], 1e-9); // the sample before the next period's start: at or below 0 V

    // 300 mV: starts at the first sample at or above it, rising.
    Held raised = demo.WaitForRecord(0.001, 300.0, 5.0);
    ASSERT_NE(raised.set, nullptr);
    const std::vector<double> r = raised.Samples();
    EXPECT_GE(r[0], 0.3);
    EXPECT_LT(r[19], 0.3);
    EXPECT_GT(r[1], r[0] - 1e-9);

    // A level outside the swing: the sine untriggered, once 100 ms of it
    // have come.
    Held untriggered = demo.WaitForRecord(0.001, 600.0, 5.0);
    ASSERT_NE(untriggered.set, nullptr);
    const std::vector<double> u = untriggered.Samples();
    ASSERT_EQ(u.size(), 400u);
    for (std::size_t i = 20; i < u.size(); ++i)
        ASSERT_NEAR(u[i], u[i - 20], 1e-6) << i;
}

TEST(SigrokDemo, ANewTimeBaseRestartsAtItsRateWithAnEmptyRing)
{
    Demo demo(Sine(0.5));
    ASSERT_NE(demo.WaitForRecord(0.001, 0.0, 10.0).set, nullptr);
    // 250 ms: 1600 samples per second, 400 per record. Nothing captured at
    // 400 kS/s may be handed out: the first record needs a quarter second
    // of new samples.
    const auto changed = Clock::now();
    Held record = demo.WaitForRecord(0.25, 0.0, 10.0);
    ASSERT_NE(record.set, nullptr);
    EXPECT_GE(std::chrono::duration<double>(Clock::now() - changed).count(), 0.25);
    EXPECT_EQ(record.set->GetCount(), 400);
    EXPECT_EQ(demo.capture->Rate(), 1600.0);
    // And back.
    Held again = demo.WaitForRecord(0.005, 0.0, 10.0);
    ASSERT_NE(again.set, nullptr);
    EXPECT_EQ(again.set->GetCount(), 400);
    EXPECT_EQ(demo.capture->Rate(), 80000.0);
}

TEST(SigrokDemo, NoSuchDriverOrDeviceGivesNullsAndALineOnStderr)
{
    struct Case
    {
        const char* driver;
        const char* said;
    };
    for (const Case& c : {Case{"no-such-driver", "no driver named 'no-such-driver'"},
                          Case{"hantek-6xxx", "no device found for the driver 'hantek-6xxx'"}}) {
        testing::internal::CaptureStderr();
        SigrokSettings settings;
        settings.driver = c.driver;
        Demo demo(settings);
        const auto before = Clock::now();
        EXPECT_EQ(demo.WaitForRecord(0.001, 0.0, 1.0).set, nullptr);
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - before).count(), 1.5); // every call at once
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
}

TEST(SigrokDemo, StopEndsTheSessionPromptly)
{
    Demo demo(Sine(0.5));
    ASSERT_NE(demo.WaitForRecord(0.001, 0.0, 10.0).set, nullptr);
    const auto before = Clock::now();
    demo.capture->Stop(2000);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - before).count(), 0.5);
    EXPECT_EQ(demo.capture->Rate(), 0.0);
}

TEST(SigrokDemo, ATimeBaseChangedWhileASessionIsSetUpIsNotLost)
{
    Demo demo(Sine(0.5));
    ASSERT_NE(demo.WaitForRecord(0.001, 0.0, 10.0).set, nullptr);
    {
        // The session for 5 ms is held between its creation and its start
        // while the time base changes again.
        HeldSessionSetUp held;
        Held(demo.capture->NextRecord(0.005, 0.0));
        ASSERT_TRUE(held.WaitUntilHeld(5.0));
        Held(demo.capture->NextRecord(0.25, 0.0));
    }
    Held record = demo.WaitForRecord(0.25, 0.0, 10.0);
    ASSERT_NE(record.set, nullptr);
    EXPECT_EQ(record.set->GetCount(), 400);
    EXPECT_EQ(demo.capture->Rate(), 1600.0);

    // Turned as fast as the sweeps ask for two seconds: whatever moment a
    // change meets, the last time base is served.
    const double timeBases[] = {0.001, 0.002, 0.005, 0.01};
    const auto start = Clock::now();
    for (int i = 0; std::chrono::duration<double>(Clock::now() - start).count() < 2.0; ++i) {
        Held(demo.capture->NextRecord(timeBases[i % 4], 0.0));
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 7));
    }
    Held last = demo.WaitForRecord(0.02, 0.0, 10.0);
    ASSERT_NE(last.set, nullptr);
    EXPECT_EQ(demo.capture->Rate(), 20000.0);
}
