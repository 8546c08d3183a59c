// SPDX-License-Identifier: MIT
#pragma once

#include "SignalSource.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// The newest samples of a continuous capture, in volts, and the software
// trigger that cuts records out of them. One capture thread appends; the
// library's GetSignalSamples asks for records. Either side holds the lock
// only to copy samples or to search them, never while waiting for anything.
class CaptureRing
{
public:
    using Clock = std::chrono::steady_clock;

    // `capacity`: samples kept; at least the longest record plus the newest
    // second. `staleFloorSeconds`: data younger than this is never stale
    // (the capture's own rhythm).
    CaptureRing(std::size_t capacity, double staleFloorSeconds);

    // Forgets every sample (a new connection, a new sample rate); records
    // are cut at `rate` samples per second from here on.
    void Restart(double rate);

    // Appends samples that arrived at `when`, each multiplied by `scale`.
    void Append(const float* samples, std::size_t count, float scale, Clock::time_point when = Clock::now());

    // The same for one channel of interleaved frames of `channels` samples
    // each: sample `channel` of every frame.
    void AppendChannel(const float* frames, std::size_t frameCount, std::size_t channels, std::size_t channel,
                       float scale, Clock::time_point when = Clock::now());

    // One time base of samples starting at a rising crossing of the
    // threshold (in millivolts): the newest complete such record that starts
    // later than the last one handed out. When the signal has not risen
    // through the threshold for AutoTriggerWait (counted in samples, so a
    // source's bursts do not count as quiet), the newest samples instead,
    // untriggered, as long as new ones come. Null when there is neither,
    // when the newest data is stale, or when the lock is not had within a
    // few milliseconds. The set belongs to the caller until its Release.
    ISignalSamples* NextRecord(double timeBase, double thresholdMillivolts, Clock::time_point now = Clock::now());

    // Age of the newest sample at `now` (0 for samples that came after
    // it); negative if there is none.
    double NewestAge(Clock::time_point now = Clock::now());

    // Age at `now` of the last sample of the last record handed out: the
    // capture's latency as the screen sees it. Negative if there is none.
    double LastRecordAge(Clock::time_point now = Clock::now());

    double Rate();

private:
    float At(std::uint64_t position) const { return m_samples[position % m_samples.size()]; }

    // Looks through the samples that came since the last look for the
    // newest rising crossing of `level`, and moves m_quietSince to it.
    void FollowCrossings(float level, std::uint64_t lookBack);

    std::mutex m_lock;
    std::vector<float> m_samples;
    double m_staleFloor;
    double m_rate = 0.0;
    std::uint64_t m_end = 0;   // position after the newest sample
    std::uint64_t m_begin = 0; // oldest position held
    Clock::time_point m_newestAt{};
    std::uint64_t m_lastStart = 0; // start of the last record handed out; 0: none yet
    std::uint64_t m_lastEnd = 0;   // and the position after its last sample
    // For the automatic trigger: no crossing of m_scanLevel is known from
    // m_quietSince on; positions before m_scannedTo have been looked at.
    float m_scanLevel = 0.0f;
    bool m_scanValid = false;
    std::uint64_t m_scannedTo = 0;
    std::uint64_t m_quietSince = 0;
};
