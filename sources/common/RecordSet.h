// SPDX-License-Identifier: MIT
#pragma once

#include "SignalSource.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

// A record copied out of a capture: its samples stay as they were while the
// program holds it.
class RecordSet final : public ISignalSamples
{
public:
    explicit RecordSet(std::vector<float> samples) : m_samples(std::move(samples)) {}
    int GetCount() override { return static_cast<int>(m_samples.size()); }
    double GetSample(int index) override
    {
        return (index >= 0 && static_cast<std::size_t>(index) < m_samples.size()) ? m_samples[index] : 0.0;
    }
    void Release() override { delete this; }

private:
    std::vector<float> m_samples;
};

// Takes the lock unless that takes longer than a few milliseconds: a caller
// asking for a record never waits on the capture side (polling: a timed
// mutex would do, but ThreadSanitizer cannot see libstdc++'s timed locking).
inline std::unique_lock<std::mutex> LockBounded(std::mutex& mutex)
{
    constexpr std::chrono::milliseconds kLockWait{5};
    std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
    const auto end = std::chrono::steady_clock::now() + kLockWait;
    while (!lock.try_lock() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    return lock;
}
