// SPDX-License-Identifier: GPL-3.0-or-later
// The rules of the sigrok library's parts that hold without a device: the
// rate a time base asks of a stream, the trigger position a driver is
// given, when a failing device is looked for anew, and what the watchdog
// does with a step.
#include "FrameSession.h"
#include "SessionWatchdog.h"
#include "SigrokDevice.h"
#include "StreamingSession.h"
#include "VoltageRanges.h"

#include <gtest/gtest.h>

TEST(SigrokParts, TheRateForATimeBase)
{
    SampleRates listed;
    listed.list = {1000, 10000, 100000, 1000000};
    SampleRates downwards; // hantek-6xxx's list, from the highest down
    downwards.list = {48000000, 30000000, 24000000, 16000000, 8000000, 4000000, 1000000, 500000, 200000, 100000};
    SampleRates stepped;
    stepped.low = 1000;
    stepped.high = 50000;
    stepped.step = 1000;
    const SampleRates none;
    struct Case
    {
        const SampleRates& rates;
        double timeBase;
        double rate;
    };
    const Case cases[] = {
        {listed, 0.001, 1000000}, // 400 columns in 1 ms: 400 kS/s, the next listed
        {listed, 0.004, 100000},  // exactly 100 kS/s
        {listed, 0.25, 10000},    // 1600 needed
        {listed, 1e-6, 1000000},  // more than any: the highest
        {downwards, 0.001, 500000}, // 400 kS/s: the lowest above it, not the first listed
        {downwards, 0.005, 100000}, // 80 kS/s: the lowest of all
        {downwards, 0.25, 100000},
        {downwards, 1e-6, 48000000}, // more than any: the highest, listed first
        {stepped, 0.001, 50000},  // beyond the range: its top
        {stepped, 0.25, 2000},    // 1600, up to the next step
        {stepped, 250.0, 1000},   // below the range: its bottom
        {none, 0.001, 400000},    // nothing said: what is needed
        {none, 0.003, 133334},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.rates.For(c.timeBase), c.rate) << c.timeBase;
}

// hantek-6xxx's divisions as it lists them (1 V, 500, 250, 100 mV) over its
// ten: full scales of 5, 2.5, 1.25 and 0.5 V.
TEST(SigrokParts, TheInputRangeFollowsTheSignal)
{
    VoltageRanges ranges({5.0, 2.5, 1.25, 0.5});
    ASSERT_TRUE(ranges.Offered());
    EXPECT_EQ(ranges.FullScale(), 0.5); // the most sensitive first
    EXPECT_EQ(ranges.CurrentAsGiven(), 3u);
    ranges.SetWindow(100);
    auto feed = [&](float volts, int count) {
        std::vector<float> block(static_cast<std::size_t>(count), volts);
        block[0] = -volts; // either sign counts
        return ranges.Observe(block.data(), block.size());
    };
    struct Step
    {
        float volts;
        int count;
        bool changes;
        double fullScale;
    };
    const Step steps[] = {
        {0.498f, 150, false, 0.5}, // just below the last step: not clipped
        {0.4981f, 1, true, 1.25},  // the last step: the next range up at once
        {0.3f, 100, false, 1.25},  // above two fifths of 0.5 V: stays
        {0.19f, 99, false, 1.25},  // within 0.2 V, but the window is not yet full
        {0.19f, 1, true, 0.5},     // a whole window within 0.2 V: down
        {5.0f, 1, true, 1.25},     // clipped again
        {5.0f, 1, true, 2.5},
        {5.0f, 1, true, 5.0},
        {5.0f, 1, false, 5.0},     // the least sensitive, clipped: nothing further
        {0.1f, 100, false, 5.0},   // the window held the 5 V reading
        {0.1f, 100, true, 0.5},    // from 5 V straight to the most sensitive it fits
    };
    for (const Step& step : steps) {
        EXPECT_EQ(feed(step.volts, step.count), step.changes) << step.volts << " x " << step.count;
        EXPECT_EQ(ranges.FullScale(), step.fullScale) << step.volts << " x " << step.count;
    }
    const VoltageRanges none;
    EXPECT_FALSE(none.Offered());
}

TEST(SigrokParts, TheTriggerPositionAsTheDriverTakesIt)
{
    EXPECT_EQ(DriverTriggerPosition(0.01, 12, 30, false), 0.01);
    // rigol-ds in libsigrok 0.5 multiplies by the list's length where the
    // divisions belong: (0.5 - p) x 30 / 12 from the middle must be 0.49.
    EXPECT_DOUBLE_EQ(DriverTriggerPosition(0.01, 12, 30, true), 0.5 - 0.49 * 12 / 30.0);
    EXPECT_EQ(DriverTriggerPosition(0.5, 12, 30, true), 0.5);
}

TEST(SigrokParts, AFailingDeviceIsLookedForAnewEveryThirdOpening)
{
    OpeningRetries retries;
    EXPECT_FALSE(retries.Failed());
    EXPECT_FALSE(retries.Failed());
    EXPECT_TRUE(retries.Failed());
    EXPECT_FALSE(retries.Failed()); // counted afresh
    retries.Succeeded();
    EXPECT_FALSE(retries.Failed());
    EXPECT_FALSE(retries.Failed());
    EXPECT_TRUE(retries.Failed());
}

TEST(SigrokParts, WhatTheWatchdogDoesWithAStep)
{
    using Phase = SessionWatchdog::Phase;
    using Action = SessionWatchdog::Action;
    struct Case
    {
        const char* what;
        SessionWatchdog::State state;
        Action action;
    };
    const auto state = [](Phase phase, double quiet, double patience) {
        SessionWatchdog::State s;
        s.phase = phase;
        s.quietSeconds = quiet;
        s.patienceSeconds = patience;
        return s;
    };
    const auto with = [](SessionWatchdog::State s, auto change) {
        change(s);
        return s;
    };
    const Case cases[] = {
        {"nothing under way", with(state(Phase::Idle, 99, 5), [](auto& s) { s.stopping = true; }), Action::None},
        {"a stop ends any step", with(state(Phase::Opening, 0, 5), [](auto& s) { s.stopping = true; }),
         Action::KickSilent},
        {"a scan within its patience", state(Phase::Scanning, 4.9, 5), Action::None},
        {"a scan that hangs", state(Phase::Scanning, 5.1, 5), Action::KickNoData},
        {"settings that hang", state(Phase::Configuring, 5.1, 5), Action::KickNoData},
        {"a session that delivers nothing", state(Phase::Session, 5.1, 5), Action::KickNoData},
        {"the instrument closed its end", with(state(Phase::Session, 0, 5), [](auto& s) { s.closedByPeer = true; }),
         Action::KickClosed},
        {"a closed end outside a session waits for its patience",
         with(state(Phase::Opening, 0, 5), [](auto& s) { s.closedByPeer = true; }), Action::None},
        {"new settings, a second not yet over",
         with(state(Phase::Session, 0, 5), [](auto& s) { s.outdated = true, s.sinceSettingsSeconds = 0.5; }),
         Action::None},
        {"new settings held up by a frame",
         with(state(Phase::Session, 0, 5),
              [](auto& s) { s.outdated = true, s.sinceSettingsSeconds = 1.5, s.frameBased = true; }),
         Action::KickSilent},
        {"a stream's new time base",
         with(state(Phase::Session, 0, 5), [](auto& s) { s.outdated = true, s.sinceSettingsSeconds = 1.5; }),
         Action::StopSession},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SessionWatchdog::Judge(c.state), c.action) << c.what;
}
