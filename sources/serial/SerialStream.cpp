// SPDX-License-Identifier: MIT
#include "SerialStream.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kBreakFloorSeconds = 0.5;
constexpr double kBreakPeriods = 5.0;
constexpr double kQuietSeconds = 2.0;
constexpr double kOpeningQuietSeconds = 5.0;
constexpr double kRateChange = 0.05; // a smaller change is a board's own jitter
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
    return m_config.rate > 0.0 ? m_config.rate : m_measured;
}

double SerialStream::Period() const
{
    if (m_config.rate > 0.0)
        return 1.0 / m_config.rate;
    if (m_fresh)
        return 1.0 / m_measured;
    const double last = m_measured > 0.0 ? 1.0 / m_measured : 0.0;
    return m_arrivals >= 2 ? std::max(last, m_longestGap) : last;
}

double SerialStream::BreakSeconds() const
{
    return std::max(kBreakFloorSeconds, kBreakPeriods * Period());
}

double SerialStream::QuietSeconds() const
{
    const double quiet = std::max(kQuietSeconds, BreakSeconds());
    return m_valuesSinceOpening ? quiet : std::max(kOpeningQuietSeconds, quiet);
}

bool SerialStream::TakeMeasurement(double rate)
{
    const auto differs = [](double a, double b) { return std::abs(a - b) > kRateChange * b; };
    if (!m_fresh) {
        m_fresh = true;
        m_measured = rate;
        m_candidate = 0.0;
        return true;
    }
    if (!differs(rate, m_measured)) {
        m_candidate = 0.0;
        return false;
    }
    // One count that differs may be a burst or a held-up reader: the next
    // one has to agree.
    if (m_candidate > 0.0 && !differs(rate, m_candidate)) {
        m_measured = rate;
        m_candidate = 0.0;
        return true;
    }
    m_candidate = rate;
    return false;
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
    m_valuesSinceOpening = false;
    m_fault = Fault::None;
}

void SerialStream::Break()
{
    m_broken = true;
    m_text.Break();
    m_binary.Restart();
    m_fresh = false;
    m_candidate = 0.0;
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
                                        std::vector<double>& values, bool datagram)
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
            if (datagram)
                m_text.Break();
        } else {
            m_binary.Feed(bytes, count, values);
            if (datagram)
                m_binary.EndDatagram(values);
        }
        if (values.size() > before) {
            m_valuesSinceOpening = true;
            if (m_config.rate <= 0.0 && m_meter.Add(values.size() - before, now)) {
                events.measured = TakeMeasurement(m_meter.Rate());
                m_meter.Restart(); // and counts again, to follow a board that changes its rate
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
