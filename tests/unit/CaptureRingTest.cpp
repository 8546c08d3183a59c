// SPDX-License-Identifier: MIT
#include "CaptureRing.h"
#include "HeldRecord.h"
#include "TriggerSearch.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace
{
std::optional<std::uint64_t> Crossing(const std::vector<float>& data, std::uint64_t first, std::uint64_t last,
                                      float level)
{
    std::uint64_t found = 0;
    if (NewestRisingCrossing([&](std::uint64_t p) { return data.at(p); }, first, last, level, found))
        return found;
    return std::nullopt;
}

// A sawtooth whose k-th period (100 samples) swings k + 1 times as far:
// it rises through 0 at positions 50, 150, 250, ... and every record can
// be told from the others by its size.
float Sawtooth(std::uint64_t p)
{
    return static_cast<float>(((p % 100) * 0.01 - 0.5) * (1.0 + static_cast<double>(p / 100)));
}

std::vector<float> SawtoothFrom(std::uint64_t first, std::size_t count)
{
    std::vector<float> out;
    for (std::uint64_t p = first; p < first + count; ++p)
        out.push_back(Sawtooth(p));
    return out;
}

using Held = HeldRecord;

using Clock = CaptureRing::Clock;
const Clock::time_point t0 = Clock::now();
Clock::time_point At(double seconds)
{
    return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}
} // namespace

TEST(TriggerSearch, NewestRisingCrossingWithinTheRange)
{
    const std::vector<float> data{0, 1, 0, 2, 2, -1, 1, 1};
    struct Case
    {
        std::uint64_t first, last;
        float level;
        std::optional<std::uint64_t> found;
    };
    const Case cases[] = {
        {1, 7, 1.0f, 6},            // the newest of 1, 3 and 6
        {1, 5, 1.0f, 3},            // no later than `last`
        {1, 2, 1.0f, 1},            // exactly at the level counts as above it
        {4, 5, 1.0f, std::nullopt}, // 3 lies before `first`; 4 is no crossing (2 then 2), 5 falls
        {0, 1, 1.0f, 1},            // position 0 has no sample before it
        {1, 7, 2.5f, std::nullopt}, // a level outside the swing
        {1, 7, -0.5f, 6},           // only rising: the fall to -1 at 5 is none
        {6, 5, 1.0f, std::nullopt}, // an empty range
    };
    for (const Case& c : cases)
        EXPECT_EQ(Crossing(data, c.first, c.last, c.level), c.found)
            << c.first << ".." << c.last << " level " << c.level;
}

TEST(TriggerSearch, StaleAfterAFewTimeBasesButNeverWithinTheFloor)
{
    EXPECT_FALSE(IsStale(0.05, 0.001, 0.1));
    EXPECT_TRUE(IsStale(0.15, 0.001, 0.1));
    EXPECT_FALSE(IsStale(0.7, 0.25, 0.1));
    EXPECT_TRUE(IsStale(0.8, 0.25, 0.1));
}

TEST(CaptureRing, NewestCompleteRecordAtTheCrossingThenOnlyNewerOnes)
{
    CaptureRing ring(4096, 0.1);
    ring.Restart(1000.0); // 48 samples for 48 ms
    ring.Append(SawtoothFrom(0, 340).data(), 340, 1.0f, At(0));
    {
        // Crossings at 50, 150, 250; the one at 250 is complete (250 + 48 <= 340).
        Held record(ring.NextRecord(0.048, 0.0, At(0.01)));
        ASSERT_NE(record.set, nullptr);
        ASSERT_EQ(record.set->GetCount(), 48);
        for (int i : {0, 10, 47})
            EXPECT_EQ(record.set->GetSample(i), Sawtooth(250 + i)) << i;
    }
    EXPECT_EQ(ring.NextRecord(0.048, 0.0, At(0.01)), nullptr); // nothing newer yet

    ring.Append(SawtoothFrom(340, 60).data(), 60, 1.0f, At(0.02));
    Held next(ring.NextRecord(0.048, 0.0, At(0.03)));
    ASSERT_NE(next.set, nullptr);
    EXPECT_EQ(next.set->GetSample(10), Sawtooth(360));
    // It ends at 398, two samples (2 ms at 1 kHz) before the newest, which
    // arrived 10 ms before.
    EXPECT_NEAR(ring.LastRecordAge(At(0.03)), 0.012, 1e-9);
    // The threshold is in millivolts: the sawtooth rises through 130 mV at
    // 354 (0.12 before, 0.16 there), then at 453, which is not complete.
    ring.Append(SawtoothFrom(400, 100).data(), 100, 1.0f, At(0.04));
    Held raised(ring.NextRecord(0.048, 130.0, At(0.05)));
    ASSERT_NE(raised.set, nullptr);
    EXPECT_EQ(raised.set->GetSample(0), Sawtooth(354));
}

TEST(CaptureRing, NullWhenTheDataIsStaleOrTooShort)
{
    CaptureRing ring(4096, 0.1);
    EXPECT_EQ(ring.NextRecord(0.001, 0.0, At(0)), nullptr); // nothing captured yet
    ring.Restart(1000.0);
    ring.Append(SawtoothFrom(0, 1000).data(), 1000, 1.0f, At(0));
    EXPECT_EQ(ring.NextRecord(0.048, 0.0, At(0.2)), nullptr); // 200 ms old at a 48 ms time base
    EXPECT_EQ(ring.NextRecord(5.0, 0.0, At(0.01)), nullptr);       // longer than the ring
    EXPECT_EQ(ring.NextRecord(0.0, 0.0, At(0.01)), nullptr);
    Held longTimeBase(ring.NextRecord(0.25, 0.0, At(0.2))); // 3 time bases: not stale yet
    EXPECT_NE(longTimeBase.set, nullptr);
}

TEST(CaptureRing, RestartForgetsEverySampleBeforeIt)
{
    CaptureRing ring(4096, 0.1);
    ring.Restart(1000.0);
    ring.Append(SawtoothFrom(0, 1000).data(), 1000, 1.0f, At(0));
    ring.Restart(2000.0); // 96 samples for 48 ms now
    EXPECT_EQ(ring.Rate(), 2000.0);
    EXPECT_EQ(ring.NextRecord(0.048, 0.0, At(0.01)), nullptr);
    ring.Append(SawtoothFrom(1000, 90).data(), 90, 1.0f, At(0.01));
    EXPECT_EQ(ring.NextRecord(0.048, 0.0, At(0.02)), nullptr); // 90 new samples: too few
    ring.Append(SawtoothFrom(1090, 110).data(), 110, 1.0f, At(0.02));
    Held record(ring.NextRecord(0.048, 0.0, At(0.03)));
    ASSERT_NE(record.set, nullptr);
    EXPECT_EQ(record.set->GetCount(), 96);
    EXPECT_EQ(record.set->GetSample(0), Sawtooth(1050));
}

TEST(CaptureRing, WrapsAroundAndAppliesTheScale)
{
    CaptureRing ring(200, 0.1); // smaller than what arrives
    ring.Restart(1000.0);
    for (std::uint64_t p = 0; p < 1030; p += 103)
        ring.Append(SawtoothFrom(p, 103).data(), 103, 2.5f, At(0));
    const std::vector<float> burst = SawtoothFrom(1030, 500); // more than the ring at once
    ring.Append(burst.data(), burst.size(), 2.5f, At(0));
    // Held now: 1330 to 1529; the newest complete crossing is 1450.
    Held record(ring.NextRecord(0.048, 0.0, At(0.01)));
    ASSERT_NE(record.set, nullptr);
    for (int i = 0; i < 48; ++i)
        ASSERT_EQ(record.set->GetSample(i), Sawtooth(1450 + i) * 2.5f) << i;
    EXPECT_GE(ring.NewestAge(At(0.01)), 0.0099);
}

TEST(CaptureRing, OneChannelOfInterleavedFramesScaledAndWrapped)
{
    // Three channels; channel 1 holds the sawtooth, the others rubbish that
    // must never show. More frames than the ring holds: the newest stay.
    std::vector<float> frames;
    for (float s : SawtoothFrom(0, 700)) {
        frames.push_back(99.0f);
        frames.push_back(s);
        frames.push_back(-99.0f);
    }
    CaptureRing ring(600, 0.1);
    ring.Restart(100000.0);
    ring.AppendChannel(frames.data(), 700, 3, 1, 2.0f, At(0));
    Held record(ring.NextRecord(0.002, 0.0, At(0))); // 200 samples from the newest crossing that has them
    ASSERT_NE(record.set, nullptr);
    std::vector<double> expected;
    for (float s : SawtoothFrom(450, 200))
        expected.push_back(s * 2.0f);
    EXPECT_EQ(record.Samples(), expected);
    // A channel the frames do not have adds nothing.
    ring.AppendChannel(frames.data(), 700, 3, 3, 1.0f, At(0.001));
    EXPECT_DOUBLE_EQ(ring.NewestAge(At(0.001)), 0.001);
    // Asked with a clock read before the newest samples came: age 0.
    ring.AppendChannel(frames.data(), 10, 3, 1, 1.0f, At(0.002));
    EXPECT_EQ(ring.NewestAge(At(0.0015)), 0.0);
}

namespace
{
// Appends `count` samples of `value` volts.
void AppendLevel(CaptureRing& ring, float value, std::size_t count, Clock::time_point when)
{
    const std::vector<float> samples(count, value);
    ring.Append(samples.data(), count, 1.0f, when);
}
} // namespace

TEST(CaptureRing, AutomaticTriggerWaitsAHundredMillisecondsOrTwoTimeBasesOfSamples)
{
    struct Case
    {
        double timeBase;
        std::size_t wait; // samples at 1 kHz
    };
    for (const Case& c : {Case{0.001, 100}, Case{0.02, 100}, Case{0.08, 160}, Case{0.25, 500}}) {
        for (std::size_t quiet : {c.wait - 1, c.wait}) {
            CaptureRing ring(2048, 10.0);
            ring.Restart(1000.0);
            AppendLevel(ring, 0.0f, quiet, At(0));
            Held record(ring.NextRecord(c.timeBase, 10.0, At(0)));
            EXPECT_EQ(record.set != nullptr, quiet == c.wait) << c.timeBase << " s, " << quiet << " quiet samples";
        }
    }
}

TEST(CaptureRing, AQuietSignalShowsUntriggeredUntilItCrossesAndAPeriodicOneAlwaysTriggered)
{
    CaptureRing ring(4096, 10.0);
    ring.Restart(1000.0); // a 10 ms time base: 10 samples, a wait of 100
    AppendLevel(ring, 0.0f, 99, At(0));
    EXPECT_EQ(ring.NextRecord(0.01, 10.0, At(0)), nullptr);
    AppendLevel(ring, 0.005f, 11, At(0)); // samples 99 to 109
    {
        Held untriggered(ring.NextRecord(0.01, 10.0, At(0)));
        ASSERT_NE(untriggered.set, nullptr);
        EXPECT_EQ(untriggered.Samples(), std::vector<double>(10, 0.005f)); // the newest ten
    }
    EXPECT_EQ(ring.NextRecord(0.01, 10.0, At(0)), nullptr); // nothing new came

    // A rise through 10 mV at 110: nothing until its record is complete,
    // then the record starts there.
    AppendLevel(ring, 0.02f, 4, At(0));
    EXPECT_EQ(ring.NextRecord(0.01, 10.0, At(0)), nullptr);
    AppendLevel(ring, 0.02f, 6, At(0));
    {
        Held triggered(ring.NextRecord(0.01, 10.0, At(0)));
        ASSERT_NE(triggered.set, nullptr);
        EXPECT_EQ(triggered.Samples(), std::vector<double>(10, 0.02f));
    }

    // A square of 60 samples a period (less than the wait) from 120 on,
    // asked for after every 7 samples: each record starts at a rise, none
    // is untriggered.
    std::vector<float> square;
    for (int i = 0; i < 1995; ++i)
        square.push_back(i % 60 < 30 ? -0.02f : 0.02f + 0.0001f * static_cast<float>(i % 60));
    int records = 0;
    for (std::size_t at = 0; at < square.size(); at += 7) {
        ring.Append(square.data() + at, 7, 1.0f, At(0));
        Held record(ring.NextRecord(0.01, 10.0, At(0)));
        if (!record.set)
            continue;
        ++records;
        ASSERT_EQ(record.set->GetSample(0), square[30]) << "at " << at << ": not at a rise";
    }
    EXPECT_GE(records, 30);

    // It stops crossing: untriggered again once 100 samples have passed
    // since the last rise, at 120 + 1950.
    AppendLevel(ring, -0.03f, 54, At(0)); // up to 2168
    EXPECT_EQ(ring.NextRecord(0.01, 10.0, At(0)), nullptr);
    AppendLevel(ring, -0.03f, 1, At(0));
    Held quietAgain(ring.NextRecord(0.01, 10.0, At(0)));
    ASSERT_NE(quietAgain.set, nullptr);
    EXPECT_EQ(quietAgain.Samples(), std::vector<double>(10, -0.03f));

    // A threshold the last 100 samples never rose through: at once.
    AppendLevel(ring, -0.03f, 1, At(0));
    EXPECT_NE(Held(ring.NextRecord(0.01, -100.0, At(0))).set, nullptr);
}
