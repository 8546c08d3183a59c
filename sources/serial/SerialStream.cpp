// SPDX-License-Identifier: MIT
#include "SerialStream.h"

#include <algorithm>

namespace
{
constexpr double kBreakFloorSeconds = 0.5;
constexpr double kBreakPeriods = 5.0;
constexpr double kQuietSeconds = 2.0;
constexpr double kUnreadableSeconds = 2.0;
} // namespace

SerialStream::SerialStream(SerialConfig config)
    : m_config(std::move(config)), m_text(m_config.choice),
      m_binary(m_config.encoding, m_config.channels, m_config.choice.column > 0 ? m_config.choice.column - 1 : 0,
               m_config.sync)
{
}

double SerialStream::Rate() const
{
    if (m_config.rate > 0.0)
        return m_config.rate;
    return m_meter.Rate() > 0.0 ? m_meter.Rate() : m_measured;
}

double SerialStream::BreakSeconds() const
{
    const double period = Rate() > 0.0 ? 1.0 / Rate() : m_arrivals >= 2 ? m_longestGap : 0.0;
    return std::max(kBreakFloorSeconds, kBreakPeriods * period);
}

double SerialStream::QuietSeconds() const
{
    return std::max(kQuietSeconds, BreakSeconds());
}

void SerialStream::Open(double now)
{
    Break();
    m_text.Restart();
    m_text.TakeCounts(); // what the lines of an earlier opening looked like says nothing now
    m_meter.Restart();
    m_arrivals = 0;
    m_longestGap = 0.0;
    m_lastBytes = now;
    m_fault = Fault::None;
}

void SerialStream::Break()
{
    m_broken = true;
    m_text.Break();
    m_binary.Restart();
    // A pause spoils a count in progress. But after a single arrival the
    // silence may be a slow board's period, before anything gave it its
    // length: the next arrival still counts with the one before.
    if (m_arrivals >= 2) {
        m_meter.Restart();
        m_arrivals = 0;
        m_longestGap = 0.0;
    }
    m_unreadableSince = -1.0;
    m_delivering = false;
}

void SerialStream::Begin(Fault fault, Events& events)
{
    // One fault an episode; bytes that turn out unreadable say more than
    // the silence said before them.
    if (m_fault == Fault::None || (m_fault == Fault::Quiet && fault == Fault::Unreadable)) {
        m_fault = events.fault = fault;
        m_delivering = false;
    }
}

SerialStream::Events SerialStream::Read(const std::uint8_t* bytes, std::size_t count, double began, double now,
                                        std::vector<double>& values)
{
    Events events;
    if (count == 0) {
        if (!m_broken && began - m_lastBytes >= BreakSeconds()) {
            Break();
            events.broke = true;
        }
        if (now - m_lastBytes >= QuietSeconds())
            Begin(Fault::Quiet, events);
    } else {
        m_broken = false;
        if (m_arrivals++ > 0)
            m_longestGap = std::max(m_longestGap, now - m_lastBytes);
        m_lastBytes = now;
        const std::size_t before = values.size();
        bool readable = true; // bytes beyond the partial line an opening starts with
        if (m_config.text) {
            const std::uint64_t past = m_text.BytesPastOpening();
            m_text.Feed(reinterpret_cast<const char*>(bytes), count, values);
            readable = m_text.BytesPastOpening() > past;
        } else {
            m_binary.Feed(bytes, count, values);
        }
        if (values.size() > before) {
            if (m_config.rate <= 0.0 && m_meter.Rate() <= 0.0 && m_meter.Add(values.size() - before, now)) {
                m_measured = m_meter.Rate();
                events.measured = true;
            }
            m_unreadableSince = -1.0;
            m_fault = Fault::None;
            if (!m_delivering)
                m_delivering = events.delivering = true;
        } else if (readable && m_unreadableSince < 0.0) {
            m_unreadableSince = now;
        }
    }
    if (m_unreadableSince >= 0.0 && now - m_unreadableSince >= kUnreadableSeconds)
        Begin(Fault::Unreadable, events);
    return events;
}
