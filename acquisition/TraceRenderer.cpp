// SPDX-License-Identifier: MIT
#include "TraceRenderer.h"

#include "PixelBuffer.h"

#include <cmath>

// Turns a sample set into a picture: volts become pixel rows through a scale, and the segments
// between them are drawn as lines over a fresh copy of the graticule.
float TraceScale(int height, double verticalSize)
{
    return static_cast<float>(height * 0.5 / verticalSize);
}

TraceRow TraceRowOf(double sample, int zeroLevel, float scale)
{
    const float row = static_cast<float>(static_cast<double>(zeroLevel) - sample * static_cast<double>(scale));
    if (std::isnan(row))
        return {0, false};
    // Converting a float outside the int range is undefined: clamp first.
    if (row > kRowLimit)
        return {static_cast<int>(kRowLimit), true};
    if (row < -kRowLimit)
        return {-static_cast<int>(kRowLimit), true};
    return {static_cast<int>(row), true};
}

void DrawSweep(PixelBuffer& screen, const PixelBuffer& grid, ISignalSamples& set, int count,
               double verticalSize, const std::atomic<int>& zeroLevel)
{
    screen.CopyFrom(grid);
    const float scale = TraceScale(screen.Height(), verticalSize);
    ForEachTraceSegment(set, count, screen.Width(), scale, zeroLevel,
                        [&screen](int x1, int y1, int x2, int y2) { screen.DrawLine(x1, y1, x2, y2); });
}
