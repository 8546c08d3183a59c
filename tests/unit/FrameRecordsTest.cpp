// SPDX-License-Identifier: MIT
// Records from the frames of an instrument that triggers by itself.
#include "FrameRecords.h"
#include "HeldRecord.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(FrameRecords, TheTimebaseIsTheSmallestWhoseFrameHoldsTheRecordAfterTheTriggerPoint)
{
    // A DS1000Z's: 1-2-5 from 5 ns to 50 s, 12 divisions.
    std::vector<double> timebases;
    for (double decade = 1e-9; decade < 100; decade *= 10)
        for (double m : {1.0, 2.0, 5.0})
            if (m * decade >= 5e-9 * 0.999 && m * decade <= 50 * 1.001)
                timebases.push_back(m * decade);
    struct Case
    {
        double timeBase, triggerFraction, expected;
    };
    for (const Case& k : {Case{0.001, kTriggerMargin, 100e-6}, Case{0.00117, kTriggerMargin, 100e-6},
                          Case{0.00118, kTriggerMargin, 200e-6}, Case{0.025, kTriggerMargin, 5e-3},
                          Case{0.25, kTriggerMargin, 50e-3}, Case{250.0, kTriggerMargin, 50.0},
                          Case{1000.0, kTriggerMargin, 50.0},    // longer than any frame: the longest
                          Case{0.001, 0.5, 200e-6}}) {           // the trigger point in the middle
        SCOPED_TRACE(k.timeBase);
        const int index = ChooseTimebase(timebases, 12, k.triggerFraction, k.timeBase);
        ASSERT_GE(index, 0);
        EXPECT_NEAR(timebases[index], k.expected, k.expected * 1e-9);
    }
    EXPECT_EQ(ChooseTimebase({}, 12, kTriggerMargin, 0.001), -1);
}

TEST(FrameRecords, ARecordStartsAtTheRisingCrossingNearestTheTriggerPoint)
{
    // A ramp rising through 0 at sample 12, falling back at 60.
    std::vector<float> frame(100);
    for (int i = 0; i < 100; ++i)
        frame[i] = static_cast<float>(i < 60 ? i - 12 : 60 - i);
    struct Case
    {
        std::size_t trigger, count;
        float level;
        bool found;
        std::size_t start;
    };
    for (const Case& k : {Case{12, 50, 0.0f, true, 12},   // at the trigger point
                          Case{12, 50, 0.5f, true, 13},   // one sample on: the level between two
                          Case{12, 50, 2.0f, true, 14},   // within the margin
                          Case{12, 50, 5.0f, false, 0},   // further: not triggered there
                          Case{12, 50, -20.0f, false, 0}, // never crossed rising
                          Case{12, 89, 0.0f, false, 0},   // does not fit
                          Case{12, 88, 0.0f, true, 12}}) { // just fits
        SCOPED_TRACE(k.level);
        std::size_t start = 0;
        EXPECT_EQ(FrameRecordStart(frame, k.trigger, k.count, k.level, start), k.found);
        if (k.found) {
            EXPECT_EQ(start, k.start);
        }
    }
}

TEST(FrameRecords, OnASlowEdgeTheTriggerPointCountsIfItIsOnTheLevelsStepAndClimbing)
{
    // Steps of 1 every 40 samples: the crossing of 2 lies 28 samples from
    // the trigger point at 12, further than the margin looks.
    std::vector<float> rising(1200), falling(1200);
    for (int i = 0; i < 1200; ++i) {
        rising[i] = static_cast<float>((i + 28) / 40);
        falling[i] = -rising[i];
    }
    std::size_t start = 99;
    EXPECT_TRUE(FrameRecordStart(rising, 12, 1000, 1.5f, start)); // the step at 12 is 1: within one of 1.5
    EXPECT_EQ(start, 12u);
    EXPECT_FALSE(FrameRecordStart(rising, 12, 1000, 3.0f, start));   // two steps away
    EXPECT_FALSE(FrameRecordStart(falling, 12, 1000, -1.0f, start)); // on the level, falling
    // A flat top on the level: not a climb.
    std::vector<float> peak(1200, 0.0f);
    for (int i = 200; i < 1200; ++i)
        peak[i] = -1.0f;
    EXPECT_FALSE(FrameRecordStart(peak, 12, 1000, 0.0f, start));
}

TEST(FrameRecords, EachFrameGivesOneRecordAtMostAndOnlyUnderTheSettingsInForce)
{
    FrameStore store;
    store.Forget(1);
    std::vector<float> frame(1200);
    for (int i = 0; i < 1200; ++i)
        frame[i] = static_cast<float>(std::sin(2 * M_PI * (i - 12) / 100.0)); // rising through 0 at 12
    EXPECT_EQ(store.NextRecord(0.001, 0.0), nullptr); // nothing yet

    ASSERT_TRUE(store.Publish(frame, 1e6, kTriggerMargin, 1));
    HeldRecord record(store.NextRecord(0.001, 0.0));
    ASSERT_NE(record.set, nullptr);
    EXPECT_EQ(record.set->GetCount(), 1000);
    EXPECT_NEAR(record.set->GetSample(0), 0.0, 1e-6);
    EXPECT_NEAR(record.set->GetSample(25), 1.0, 1e-6);
    EXPECT_EQ(store.NextRecord(0.001, 0.0), nullptr); // the same frame again: none

    // A frame that did not trigger at the threshold asked for uses the frame up.
    ASSERT_TRUE(store.Publish(frame, 1e6, kTriggerMargin, 1));
    EXPECT_EQ(store.NextRecord(0.001, 900.0), nullptr); // crosses 0.9 V 18 samples on
    EXPECT_EQ(store.NextRecord(0.001, 0.0), nullptr);

    // New settings: the frame held goes, late frames of the old ones are refused.
    ASSERT_TRUE(store.Publish(frame, 1e6, kTriggerMargin, 1));
    store.Forget(2);
    EXPECT_EQ(store.NextRecord(0.001, 0.0), nullptr);
    EXPECT_FALSE(store.Publish(frame, 1e6, kTriggerMargin, 1));
    EXPECT_EQ(store.NextRecord(0.001, 0.0), nullptr);
    EXPECT_TRUE(store.Publish(frame, 1e6, kTriggerMargin, 2));
    EXPECT_EQ(HeldRecord(store.NextRecord(0.001, 0.0)).set->GetCount(), 1000);

    // Frames that do not trigger: untriggered from the trigger point on once
    // none has for 100 ms; a triggered one starts the wait anew, and so do
    // new settings.
    const auto t0 = FrameStore::Clock::now();
    auto at = [t0](int ms) { return t0 + std::chrono::milliseconds(ms); };
    store.Forget(3, at(0));
    ASSERT_TRUE(store.Publish(frame, 1e6, kTriggerMargin, 3));
    EXPECT_EQ(store.NextRecord(0.001, 900.0, at(99)), nullptr);
    ASSERT_TRUE(store.Publish(frame, 1e6, kTriggerMargin, 3));
    {
        HeldRecord untriggered(store.NextRecord(0.001, 900.0, at(100)));
        ASSERT_NE(untriggered.set, nullptr);
        ASSERT_EQ(untriggered.set->GetCount(), 1000);
        EXPECT_NEAR(untriggered.set->GetSample(0), 0.0, 1e-6); // frame[12]
    }
    ASSERT_TRUE(store.Publish(frame, 1e6, kTriggerMargin, 3));
    EXPECT_NE(HeldRecord(store.NextRecord(0.001, 0.0, at(150))).set, nullptr); // triggered
    ASSERT_TRUE(store.Publish(frame, 1e6, kTriggerMargin, 3));
    EXPECT_EQ(store.NextRecord(0.001, 900.0, at(249)), nullptr);
    store.Forget(4, at(300));
    ASSERT_TRUE(store.Publish(frame, 1e6, kTriggerMargin, 4));
    EXPECT_EQ(store.NextRecord(0.001, 900.0, at(399)), nullptr);
    ASSERT_TRUE(store.Publish(frame, 1e6, kTriggerMargin, 4));
    EXPECT_NE(HeldRecord(store.NextRecord(0.001, 900.0, at(400))).set, nullptr);

    // A time base longer than the frame, and nonsense, give nothing.
    ASSERT_TRUE(store.Publish(frame, 1e6, kTriggerMargin, 4));
    EXPECT_EQ(store.NextRecord(0.002, 0.0), nullptr);
    ASSERT_TRUE(store.Publish(frame, 1e6, kTriggerMargin, 4));
    EXPECT_EQ(store.NextRecord(NAN, 0.0), nullptr);
    EXPECT_EQ(store.NextRecord(0.001, INFINITY), nullptr);
}
