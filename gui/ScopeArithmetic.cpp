// SPDX-License-Identifier: MIT
#include "ScopeArithmetic.h"

#include <charconv>

// Stateless conversions between control texts, settings and screen positions; to_chars and
// from_chars keep the texts independent of the locale.
std::string FormatNumber(double value)
{
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    return std::string(text, result.ptr);
}

bool ParseNumber(const std::string& text, double& value)
{
    const char* first = text.data();
    const char* last = first + text.size();
    double parsed = 0.0;
    const auto result = std::from_chars(first, last, parsed);
    // Parsing must reach the end of the text: "5x" stops at the x and fails, and so does an empty
    // text. On failure the caller's value is untouched.
    if (result.ec != std::errc() || result.ptr != last)
        return false;
    value = parsed;
    return true;
}

double EntryValue(double entry, int unitSelection)
{
    return unitSelection == 1 ? entry * 0.001 : entry;
}

std::string RewriteEntry(const std::string& text, double factor)
{
    double value = 0.0;
    if (!ParseNumber(text, value))
        return text;
    return FormatNumber(value * factor);
}

int ZeroLevelForPosition(int height, int position)
{
    const int offset = 5 * position;
    // Height 301 and position 3 give 150.5 - 15 = 135.5, so row 135.
    return static_cast<int>(height * 0.5 - offset);
}

double CursorMilliseconds(double timeBase, int width, int x)
{
    return timeBase * 1000 / static_cast<double>(width) * static_cast<double>(x);
}

double CursorMillivolts(double verticalSize, int height, int zeroLevel, int y)
{
    // Rows count downwards, so those above the zero line are positive: 0.05 over 200 rows, 40 rows
    // up, gives 10.
    return verticalSize * 1000 / static_cast<double>(height) * static_cast<double>(zeroLevel - y);
}
