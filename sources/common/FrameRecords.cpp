// SPDX-License-Identifier: MIT
#include "FrameRecords.h"

#include "RecordSet.h"
#include "TriggerSearch.h"

#include <algorithm>
#include <cmath>

int ChooseTimebase(const std::vector<double>& timebases, int divisions, double triggerFraction, double timeBase)
{
    if (timebases.empty())
        return -1;
    const double usable = static_cast<double>(divisions) * (1.0 - triggerFraction - kTriggerMargin);
    for (std::size_t i = 0; i < timebases.size(); ++i)
        if (usable * timebases[i] >= timeBase * (1.0 - 1e-9))
            return static_cast<int>(i);
    return static_cast<int>(timebases.size()) - 1;
}

namespace
{
// The smallest step between two neighbouring samples of differing value:
// the converter's resolution, as far as the frame shows it (0 if flat).
float SmallestStep(const std::vector<float>& frame)
{
    float step = 0.0f;
    for (std::size_t i = 1; i < frame.size(); ++i) {
        const float d = std::fabs(frame[i] - frame[i - 1]);
        if (d > 0.0f && (step == 0.0f || d < step))
            step = d;
    }
    return step;
}

// Whether the signal climbs through `i`: the nearest differing sample before
// it is lower and the nearest differing one after it higher (a frame's end
// counts as either).
bool ClimbsThrough(const std::vector<float>& frame, std::size_t i)
{
    std::size_t before = i;
    while (before > 0 && frame[before - 1] == frame[i])
        --before;
    std::size_t after = i;
    while (after + 1 < frame.size() && frame[after + 1] == frame[i])
        ++after;
    const bool lowerBefore = before == 0 || frame[before - 1] < frame[i];
    const bool higherAfter = after + 1 == frame.size() || frame[after + 1] > frame[i];
    return lowerBefore && higherAfter;
}
} // namespace

bool FrameRecordStart(const std::vector<float>& frame, std::size_t triggerIndex, std::size_t count, float level,
                      std::size_t& start)
{
    const std::size_t size = frame.size();
    if (size < 2 || count == 0 || triggerIndex >= size)
        return false;
    const std::size_t reach =
        std::max<std::size_t>(2, static_cast<std::size_t>(std::ceil(kTriggerMargin * static_cast<double>(size))));
    auto risesAt = [&](std::size_t i) { return i >= 1 && i < size && frame[i - 1] < level && level <= frame[i]; };
    for (std::size_t d = 0; d <= reach; ++d) {
        for (std::size_t i : {triggerIndex + d, triggerIndex >= d ? triggerIndex - d : 0}) {
            if (!risesAt(i))
                continue;
            if (i + count > size)
                return false;
            start = i;
            return true;
        }
    }
    // A slow edge stays on one converter step for longer than the margin:
    // the instrument triggered if the sample at its trigger point lies
    // within a step of the level on a climb.
    const float step = SmallestStep(frame);
    if (step > 0.0f && std::fabs(frame[triggerIndex] - level) <= step * 1.001f && ClimbsThrough(frame, triggerIndex) &&
        triggerIndex + count <= size) {
        start = triggerIndex;
        return true;
    }
    return false;
}

void FrameStore::Forget(std::uint64_t generation, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_generation = std::max(m_generation, generation);
    m_fresh = false;
    m_frame.clear();
    m_quietSince = now;
}

bool FrameStore::Publish(std::vector<float> frame, double rate, double triggerFraction, std::uint64_t generation)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (generation != m_generation || !(rate > 0.0))
        return false;
    m_frame = std::move(frame);
    m_rate = rate;
    m_triggerFraction = triggerFraction;
    m_fresh = true;
    return true;
}

ISignalSamples* FrameStore::NextRecord(double timeBase, double thresholdMillivolts, Clock::time_point now)
{
    const float level = static_cast<float>(thresholdMillivolts * 0.001);
    if (!(timeBase > 0.0) || !std::isfinite(timeBase) || !std::isfinite(level))
        return nullptr;
    std::unique_lock<std::mutex> lock = LockBounded(m_lock);
    if (!lock.owns_lock() || !m_fresh)
        return nullptr;
    m_fresh = false; // one record per frame at most, whatever comes of it
    const double wanted = std::floor(timeBase * m_rate + 0.5);
    if (wanted < 2.0 || wanted > static_cast<double>(m_frame.size()))
        return nullptr;
    const auto count = static_cast<std::size_t>(wanted);
    const auto trigger = static_cast<std::size_t>(std::floor(m_triggerFraction * static_cast<double>(m_frame.size()) + 0.5));
    std::size_t start = 0;
    if (FrameRecordStart(m_frame, trigger, count, level, start))
        m_quietSince = now;
    else if (std::chrono::duration<double>(now - m_quietSince).count() >= AutoTriggerWait(timeBase))
        start = std::min(trigger, m_frame.size() - count); // untriggered
    else
        return nullptr;
    std::vector<float> samples(m_frame.begin() + static_cast<std::ptrdiff_t>(start),
                               m_frame.begin() + static_cast<std::ptrdiff_t>(start + count));
    lock.unlock();
    return new RecordSet(std::move(samples));
}

