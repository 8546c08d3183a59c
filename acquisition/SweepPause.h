// SPDX-License-Identifier: MIT
#pragma once

// The pause after a sweep: the time base in whole milliseconds, truncated.
// The time base always comes from the time-base choice (1 ms to 250 ms);
// anything else that is not a sane number gives no pause.
inline long long SweepPauseMilliseconds(double timeBase)
{
    const double ms = timeBase * 1000.0;
    if (!(ms > 0.0))
        return 0;
    if (ms > 1e12)
        return 1000000000000LL;
    return static_cast<long long>(ms);
}
