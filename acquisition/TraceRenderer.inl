// SPDX-License-Identifier: MIT
#pragma once

#include "SignalSource.h"

namespace trace_detail
{
// Index from a single-precision product, held within the set.
inline int SampleIndex(float position, int count)
{
    if (!(position < static_cast<float>(count - 1)))
        return count - 1;
    return position > 0.0f ? static_cast<int>(position) : 0;
}

template <class SegmentSink>
void Segment(ISignalSamples& set, int x1, int i1, int x2, int i2, float scale,
             const std::atomic<int>& zeroLevel, SegmentSink& segment)
{
    // Each row is computed right after its sample is read, with the zero
    // line as it stands then (separate statements: argument order is free).
    const double first = set.GetSample(i1);
    const TraceRow start = TraceRowOf(first, zeroLevel.load(std::memory_order_relaxed), scale);
    const double second = set.GetSample(i2);
    const TraceRow end = TraceRowOf(second, zeroLevel.load(std::memory_order_relaxed), scale);
    if (start.valid && end.valid)
        segment(x1, start.row, x2, end.row);
}
} // namespace trace_detail

template <class SegmentSink>
void ForEachTraceSegment(ISignalSamples& set, int count, int width, float scale,
                         const std::atomic<int>& zeroLevel, SegmentSink&& segment)
{
    const float samples = static_cast<float>(count);
    const float columns = static_cast<float>(width);
    if (count < 2)
        return;

    if (columns > samples) {
        // Stretch: consecutive samples, several columns apart.
        const float step = columns / samples;
        const float last = samples - 1.0f;
        for (float k = 0.0f; k < last; k += 1.0f) {
            const int i = static_cast<int>(k);
            trace_detail::Segment(set, static_cast<int>(k * step), i,
                                  static_cast<int>((k + 1.0f) * step), i + 1, scale, zeroLevel, segment);
        }
    } else {
        // Decimate: one sample per column, the ones between are not read.
        const float ratio = samples / columns;
        const float lastColumn = columns - 1.0f;
        for (float c = 0.0f; c < lastColumn; c += 1.0f) {
            const int x = static_cast<int>(c);
            trace_detail::Segment(set, x, trace_detail::SampleIndex(c * ratio, count), x + 1,
                                  trace_detail::SampleIndex((c + 1.0f) * ratio, count), scale, zeroLevel,
                                  segment);
        }
    }
}
