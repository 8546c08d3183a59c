// SPDX-License-Identifier: MIT
#pragma once

// The time bases the program asks for: 1, 5, 25, 125 and 250 ms. Its unit
// choice only changes how the entries are written (0.25 "Sec" is 250 ms),
// so no record a library is asked for is longer than 250 ms.
constexpr double kLongestTimeBaseSeconds = 0.25;

// A trace needs two samples to draw a line between.
constexpr double kFewestRecordSamples = 2.0;

// The slowest source that can be shown at all: 8 samples a second fill
// the longest time base with two samples.
constexpr double kSlowestShownRate = kFewestRecordSamples / kLongestTimeBaseSeconds;

// Whether `timeBase` seconds at `rate` samples a second hold the two
// samples a record needs (a part in a billion allowed for rounding, so
// that 8 samples a second fill 250 ms).
inline bool TimeBaseHoldsRecord(double timeBase, double rate)
{
    return timeBase * rate >= kFewestRecordSamples * (1.0 - 1e-9);
}
