// SPDX-License-Identifier: MIT
#include "RecordAnalysis.h"

#include <algorithm>
#include <cmath>

// Works on samples already read: a nearest-rank percentile, and a test whether a record starts at
// a rising crossing of a level, with tolerances scaled to the record's swing.
double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    // Ten values and p = 0.5 give rank 5, index 4.
    const double rank = std::ceil(p * static_cast<double>(values.size()));
    const std::size_t index = rank < 1.0 ? 0 : static_cast<std::size_t>(rank) - 1;
    return values[std::min(index, values.size() - 1)];
}

bool OutsideSwing(double level, double low, double high)
{
    return level < low || level > high;
}

bool StartsAtRisingCrossing(const std::vector<double>& firstSamples, double level, double low, double high)
{
    if (firstSamples.empty() || OutsideSwing(level, low, high) || !(high > low))
        return false;
    // Noise may put the first sample a little below the level.
    const double first = firstSamples[0];
    if (first < level - 0.05 * (high - low))
        return false;
    if (firstSamples.size() < 2)
        return true;
    double sum = 0.0;
    for (std::size_t i = 1; i < firstSamples.size(); ++i)
        sum += firstSamples[i];
    const double mean = sum / static_cast<double>(firstSamples.size() - 1);
    // The later samples must not average clearly below the first, which would mean a falling
    // start; with a swing of 2, 0.04 lower still passes.
    return mean >= first - 0.02 * (high - low);
}
