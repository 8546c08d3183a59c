// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstdint>

// Sample positions count the samples of a capture from its start.
//
// The newest position s with first <= s <= last at which the signal rises
// through `level`: the sample before lies below it, the sample at s lies at
// or above it (at(s - 1) < level <= at(s)). `first` must be at least 1.
// Returns false if there is none. Searches backwards from `last`, so a
// periodic signal costs about one period.
template <class At>
bool NewestRisingCrossing(At at, std::uint64_t first, std::uint64_t last, float level, std::uint64_t& found)
{
    if (first == 0)
        first = 1;
    if (first > last)
        return false;
    float after = at(last);
    for (std::uint64_t s = last;; --s) {
        const float before = at(s - 1);
        if (before < level && level <= after) {
            found = s;
            return true;
        }
        if (s == first)
            return false;
        after = before;
    }
}

// Whether the newest captured data is too old to show: older than a few
// time bases, and older than `floorSeconds` (the capture's own rhythm, e.g.
// the sound system's fragments or a device's bursts).
bool IsStale(double ageSeconds, double timeBase, double floorSeconds);

// How long the trigger waits for a rising crossing before it shows the
// signal untriggered, as a bench scope's automatic mode does: 100 ms, or
// two time bases where that is longer. A signal that crosses the level more
// often than this is always shown triggered.
inline double AutoTriggerWait(double timeBase)
{
    return std::max(0.1, 2.0 * timeBase);
}
