// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>

class ISignalSamples;
class PixelBuffer;

// Pixels per volt for a screen `height` pixels high on which `verticalSize`
// volts lie half the height away from the zero line; single precision.
float TraceScale(int height, double verticalSize);

// Row of a sample: the zero line minus the sample times the scale, narrowed
// to single precision and truncated. Rows are not limited to the screen, but a
// row further than kRowLimit from it is clamped there so that it always fits
// an int; at that distance no visible pixel of a segment changes. A sample
// that is not a number has no row: `valid` is false.
struct TraceRow
{
    int row;
    bool valid;
};
constexpr float kRowLimit = 16777216.0f; // 2^24
TraceRow TraceRowOf(double sample, int zeroLevel, float scale);

// Walks the segments of one trace in order of increasing x: stretched when
// the set has fewer samples than the screen has columns, decimated otherwise.
// For each segment the start sample is read before the end sample, and
// `segment(x1, y1, x2, y2)` is called unless either end has no row. Indices
// stay within 0 to count - 1; a count below 2 gives no segment. The zero line
// is read afresh for every row, as the position control may move it.
template <class SegmentSink>
void ForEachTraceSegment(ISignalSamples& set, int count, int width, float scale,
                         const std::atomic<int>& zeroLevel, SegmentSink&& segment);

// One sweep's drawing step: restores the graticule from `grid` into `screen`
// and draws the trace of `set` over it.
void DrawSweep(PixelBuffer& screen, const PixelBuffer& grid, ISignalSamples& set, int count,
               double verticalSize, const std::atomic<int>& zeroLevel);

#include "TraceRenderer.inl"
