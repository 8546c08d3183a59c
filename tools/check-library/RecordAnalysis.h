// SPDX-License-Identifier: MIT
#pragma once

#include <vector>

// Toolkit-free judgements of the checker on what a library handed back.

// The p-th fraction (0 to 1) of `values`, nearest rank; 0 for none.
double Percentile(std::vector<double> values, double p);

// Whether a record seems to start at a rising crossing of `level`: its first
// sample lies at or above the level (or less than 5% of the swing below it:
// noise), the level lies within the signal's
// swing (`low` to `high`, seen over many records), and the signal does not
// fall right after the start (the next few samples stay, on average, no
// more than 2% of the swing below the first). A square's record starts on
// its upper level; a free-running record starts anywhere.
bool StartsAtRisingCrossing(const std::vector<double>& firstSamples, double level, double low, double high);

// Whether `level` lies outside the swing from `low` to `high`.
bool OutsideSwing(double level, double low, double high);
