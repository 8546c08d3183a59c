// SPDX-License-Identifier: MIT
#pragma once

#include "SignalSource.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// Records from an instrument that acquires and triggers by itself and hands
// over whole frames (a benchtop oscilloscope): no ring and no software
// trigger search over a stream, but one record at most per frame, cut at the
// instrument's trigger point.

// The trigger point stands this fraction of a frame in from its left edge
// where the instrument lets a client place it: a sample before it shows the
// crossing. It is also how far from the trigger point a crossing is sought
// (quantisation and interpolation move it by a sample or a few).
constexpr double kTriggerMargin = 0.01;

// The index into `timebases` (seconds per division, ascending) of the
// smallest one whose `divisions`, from the trigger point at
// `triggerFraction` of the frame on, hold `timeBase` seconds and the search
// margin; the longest one if none does; -1 for an empty list.
int ChooseTimebase(const std::vector<double>& timebases, int divisions, double triggerFraction, double timeBase);

// Where a record of `count` samples starts in `frame`: at the rising crossing
// of `level` (the sample before lies below it, this one at or above it)
// nearest the trigger point `triggerIndex`, no further from it than the
// margin; or, on an edge so slow that its samples stay on one converter
// step for longer, at the trigger point if that sample lies within a step
// of the level and the signal climbs there. False when the frame did not
// rise through the level there (it was not triggered, or on another level)
// or the record does not fit.
bool FrameRecordStart(const std::vector<float>& frame, std::size_t triggerIndex, std::size_t count, float level,
                      std::size_t& start);

// The newest frame of the settings in force, handed over once. The capture
// thread publishes; the library's GetSignalSamples takes records. The lock
// is held only to move or copy samples.
class FrameStore
{
public:
    using Clock = std::chrono::steady_clock;

    // New settings: the frame held is dropped, and frames taken under
    // settings older than `generation` are refused from now on.
    void Forget(std::uint64_t generation, Clock::time_point now = Clock::now());

    // A complete frame taken under the settings of `generation`, `rate`
    // samples per second, its trigger point at `triggerFraction` of it.
    // False when it comes too late (newer settings are in force).
    bool Publish(std::vector<float> frame, double rate, double triggerFraction, std::uint64_t generation);

    // A record of one time base from the newest frame not handed out yet,
    // starting at the rising crossing of the threshold (millivolts) at the
    // trigger point. When no frame has risen through the threshold there
    // for AutoTriggerWait (new settings start the wait anew), the frame's
    // samples from the trigger point on, untriggered. Null when there is no
    // new frame, when it did not trigger and the wait is not over, or when
    // the lock is not had within a few milliseconds. A frame gives one
    // record at most. The set belongs to the caller until its Release.
    ISignalSamples* NextRecord(double timeBase, double thresholdMillivolts, Clock::time_point now = Clock::now());

private:
    std::mutex m_lock;
    std::uint64_t m_generation = 0;
    std::vector<float> m_frame;
    double m_rate = 0.0;
    double m_triggerFraction = 0.0;
    bool m_fresh = false;
    Clock::time_point m_quietSince = Clock::now(); // no frame triggered since
};
