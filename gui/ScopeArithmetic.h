// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// The numbers behind the controls and the read-outs, free of the toolkit.
// Texts use a full stop as decimal separator whatever the user's locale.

// "%g" of the C locale: at most six significant digits, trailing zeros and a
// trailing decimal point dropped.
std::string FormatNumber(double value);

// Reads a decimal number written with a full stop; false if the whole text
// is not one.
bool ParseNumber(const std::string& text, double& value);

// The value of a value-choice entry in base units: the unit choice's
// selection 1 means the entry is written in thousandths.
double EntryValue(double entry, int unitSelection);

// An entry's text rewritten with the factor of a unit change; the text stays
// as it is if it does not parse.
std::string RewriteEntry(const std::string& text, double factor);

// Row of the zero line for the position control's value p: the middle of the
// screen, 5 pixels up per step, truncated.
int ZeroLevelForPosition(int height, int position);

// The cursor read-outs: milliseconds at column x, millivolts at row y.
double CursorMilliseconds(double timeBase, int width, int x);
double CursorMillivolts(double verticalSize, int height, int zeroLevel, int y);
