// SPDX-License-Identifier: MIT
#include "CaptureRing.h"

#include "RecordSet.h"
#include "TriggerSearch.h"

#include <algorithm>
#include <cmath>

// Keeps the newest samples in a ring and cuts records from it that start at a rising crossing of
// the threshold. Positions keep counting up, a sample's slot is its position modulo the ring size,
// and the samples held run from m_begin up to but not including m_end. Appending moves both ends,
// Restart empties the ring by moving m_begin to m_end, and NextRecord copies a record out; all of
// them work under m_lock.
bool IsStale(double ageSeconds, double timeBase, double floorSeconds)
{
    return ageSeconds > std::max(3.0 * timeBase, floorSeconds);
}

CaptureRing::CaptureRing(std::size_t capacity, double staleFloorSeconds)
    : m_samples(std::max<std::size_t>(capacity, 2)), m_staleFloor(staleFloorSeconds)
{
}

void CaptureRing::Restart(double rate)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_rate = rate;
    m_begin = m_end; // positions go on counting: a record handed out before stays older
    m_newestAt = {};
    m_scannedTo = m_quietSince = m_end; // quiet is counted from here
}

void CaptureRing::Append(const float* samples, std::size_t count, float scale, Clock::time_point when)
{
    AppendChannel(samples, count, 1, 0, scale, when);
}

void CaptureRing::AppendChannel(const float* frames, std::size_t count, std::size_t channels, std::size_t channel,
                                float scale, Clock::time_point when)
{
    if (channel >= channels)
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    const std::size_t size = m_samples.size();
    if (count > size) { // only the newest fit
        // Skipped samples still count as positions: 6 samples into a ring of 4 at m_end 10 fill
        // positions 12 to 15.
        m_end += count - size;
        frames += (count - size) * channels;
        count = size;
    }
    const float* sample = frames + channel;
    for (std::size_t i = 0; i < count; ++i, sample += channels)
        m_samples[(m_end + i) % size] = *sample * scale;
    m_end += count;
    // The outer max keeps samples from before a Restart excluded until the ring has overwritten
    // them.
    m_begin = std::max(m_begin, m_end > size ? m_end - size : 0);
    if (count > 0)
        m_newestAt = when;
}

ISignalSamples* CaptureRing::NextRecord(double timeBase, double thresholdMillivolts, Clock::time_point now)
{
    const float level = static_cast<float>(thresholdMillivolts * 0.001);
    if (!(timeBase > 0.0) || !std::isfinite(timeBase) || !std::isfinite(level))
        return nullptr;
    std::unique_lock<std::mutex> lock = LockBounded(m_lock);
    if (!lock.owns_lock() || m_rate <= 0.0 || m_end == m_begin)
        return nullptr;
    if (IsStale(std::chrono::duration<double>(now - m_newestAt).count(), timeBase, m_staleFloor))
        return nullptr;

    const double wanted = std::floor(timeBase * m_rate + 0.5);
    if (wanted > static_cast<double>(m_samples.size()) - 1.0)
        return nullptr; // longer than the ring can ever hold
    const std::uint64_t length = std::max<std::uint64_t>(2, static_cast<std::uint64_t>(wanted));
    if (m_end - m_begin < length + 1)
        return nullptr;
    // Complete records only, starting after the last one handed out (a
    // start is never 0: the sample before it must be held too).
    const std::uint64_t last = m_end - length;
    const std::uint64_t first = std::max(m_begin, m_lastStart) + 1;
    std::uint64_t start = 0;
    if (!NewestRisingCrossing([this](std::uint64_t p) { return At(p); }, first, last, level, start)) {
        const double wait = std::ceil(AutoTriggerWait(timeBase) * m_rate);
        FollowCrossings(level, static_cast<std::uint64_t>(wait));
        if (static_cast<double>(m_end - m_quietSince) < wait || last <= m_lastStart)
            return nullptr; // a crossing may still come; or nothing new since the last record
        start = last;       // untriggered: the newest samples
    }

    std::vector<float> samples(length);
    for (std::uint64_t i = 0; i < length; ++i)
        samples[i] = At(start + i);
    m_lastStart = start;
    m_lastEnd = start + length;
    lock.unlock();
    return new RecordSet(std::move(samples));
}

void CaptureRing::FollowCrossings(float level, std::uint64_t lookBack)
{
    if (!m_scanValid || level != m_scanLevel || m_scannedTo < m_begin) {
        // A new level: what came within the last wait is looked at anew.
        m_scanValid = true;
        m_scanLevel = level;
        m_scannedTo = m_quietSince = std::max(m_begin, m_end > lookBack ? m_end - lookBack : 0);
    }
    std::uint64_t found = 0;
    if (m_end > 0 &&
        NewestRisingCrossing([this](std::uint64_t p) { return At(p); }, std::max(m_scannedTo, m_begin + 1), m_end - 1,
                             level, found))
        m_quietSince = found;
    m_scannedTo = m_end;
}

double CaptureRing::NewestAge(Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_end == m_begin)
        return -1.0;
    // Samples may have arrived after the caller read its clock: age 0.
    return std::max(0.0, std::chrono::duration<double>(now - m_newestAt).count());
}

double CaptureRing::LastRecordAge(Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_lastEnd == 0 || m_rate <= 0.0)
        return -1.0;
    // Adds the time from the record's end to the newest sample: 480 samples at 48000 add 0.01 s.
    return std::chrono::duration<double>(now - m_newestAt).count() + static_cast<double>(m_end - m_lastEnd) / m_rate;
}

double CaptureRing::Rate()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_rate;
}
