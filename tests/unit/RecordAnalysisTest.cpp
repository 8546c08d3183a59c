// SPDX-License-Identifier: MIT
#include "RecordAnalysis.h"

#include <gtest/gtest.h>

// Checks the helpers that measure a record and judge where it starts. Percentile returns one of
// the values given, which need not be sorted, while StartsAtRisingCrossing and OutsideSwing weigh
// a level against the low and high ends of a swing.
TEST(RecordAnalysis, PercentileByNearestRank)
{
    const std::vector<double> values{5, 1, 4, 2, 3};
    // The rank is rounded up: 0.5 * 5 = 2.5 gives the third smallest, and 0.99 * 5 = 4.95 the
    // fifth. An empty list gives 0.
    EXPECT_EQ(Percentile(values, 0.5), 3);
    EXPECT_EQ(Percentile(values, 0.99), 5);
    EXPECT_EQ(Percentile(values, 1.0), 5);
    EXPECT_EQ(Percentile(values, 0.0), 1);
    EXPECT_EQ(Percentile({}, 0.5), 0);
}

TEST(RecordAnalysis, WhatCountsAsAStartAtARisingCrossing)
{
    // The signal swings from -1 to 1 V; the level is 0 V.
    struct Case
    {
        std::vector<double> start;
        bool triggered;
        const char* what;
    };
    // The swing is 2 V, so 5% is 0.1 V: a start at -0.05 passes and one at -0.5 does not.
    const Case cases[] = {
        {{0.0, 0.2, 0.4}, true, "a sine at the level, rising"},
        {{-0.05, 0.1, 0.3}, true, "noise a little below the level (within 5% of the swing)"},
        {{1.0, 1.0, 1.0}, true, "a square on its upper level"},
        {{0.5, 0.3, 0.1}, false, "falling"},
        {{-0.5, -0.3, -0.1}, false, "below the level"},
        {{0.0}, true, "one sample at the level"},
        {{}, false, "no samples"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StartsAtRisingCrossing(c.start, 0.0, -1.0, 1.0), c.triggered) << c.what;
    // A level outside the swing has no crossing to start at.
    EXPECT_FALSE(StartsAtRisingCrossing({1.0, 1.0}, 1.5, -1.0, 1.0));
    EXPECT_TRUE(OutsideSwing(-0.5, -0.04, 0.04));
    EXPECT_FALSE(OutsideSwing(0.001, -0.04, 0.04));
}
