// SPDX-License-Identifier: MIT
#pragma once

#include "SerialConfig.h"
#include "SerialValues.h"

#include <cstdint>
#include <vector>

// What a board's bytes mean over time: the values, the rate they come at,
// where the stream breaks and what is wrong with it. One object lives for
// all the openings of a port, so a measured rate is kept between them.
// Times are seconds on any steady clock; nothing here reads a clock.
//
// A break is a silence of BreakSeconds(): at least half a second (USB and
// a busy board hold bytes back for a fraction of that), and five sample
// periods for a slower board, so that a slow but steady board never
// breaks. The period is the rate measured since the opening or the break;
// until there is one, the longest of the last rate's period and the
// longest wait between two arrivals since (a board that slowed down on
// the same opening breaks at its first slow wait, and never again). Only
// reads that waited in vain count as silence: a reading thread held up by
// the system finds the bytes waiting when it reads, and cannot tell a
// silence among them.
// After a break the readers start afresh (the next byte starts a line or a
// frame) and the rate is measured again; the owner starts its ring again,
// so that no record joins samples from both sides of a break.
// A measured rate is measured again and again: a board whose rate changes
// without a break gets the new one once two counts in a row agree on it.
class SerialStream
{
public:
    enum class Fault
    {
        None,
        Quiet,      // nothing for QuietSeconds()
        Unreadable, // bytes for 2 s, but no value
    };

    struct Events
    {
        bool broke = false;       // the stream broke off: the ring starts again
        bool measured = false;    // a rate was measured, the first since the opening or the break or a
                                  // changed one: Rate() holds it
        bool delivering = false;  // the first values after an opening, a break or a fault
        Fault fault = Fault::None; // a fault begins: said once, until values come
    };

    explicit SerialStream(SerialConfig config);

    // The port was opened at `now`: what comes first may be the tail of a
    // line, and the rate is measured again.
    void Open(double now);

    // One read, which began at `began`: the `count` bytes it got by `now`,
    // their values appended to `values`; or none (count 0). `datagram`:
    // the bytes are one whole datagram (a board over UDP), which holds whole
    // lines or frames: a part of one at its end is dropped, and the next
    // datagram starts afresh. Unlike a break, the rate and the ring go on: a
    // lost datagram is a gap, never a shifted frame.
    Events Read(const std::uint8_t* bytes, std::size_t count, double began, double now,
                std::vector<double>& values, bool datagram = false);

    // Samples a second: the given rate, else the last one measured (also
    // before the last opening or break); 0 if none.
    double Rate() const;
    double BreakSeconds() const;
    // 2 s, or the break's silence if longer; 5 s before the first value
    // since the opening (opening the port resets most boards, and a slow
    // board's first line may come a period after their boot).
    double QuietSeconds() const;

    // What the lines looked like, to say why a text stream is unreadable.
    TextLineReader::Counts TakeTextCounts() { return m_text.TakeCounts(); }
    const std::string& LastTextShape() const { return m_text.LastShape(); }

private:
    void Break();
    void Begin(Fault fault, Events& events);
    double Period() const; // seconds, as the break reckons it; 0 when unknown
    bool TakeMeasurement(double rate); // true when it becomes Rate()

    const SerialConfig m_config;
    TextLineReader m_text;
    BinaryFrameReader m_binary;
    RateMeter m_meter;
    double m_measured = 0.0;      // the last rate measured, kept across openings
    bool m_fresh = false;         // m_measured was measured since the opening or the break
    double m_candidate = 0.0;     // a count that differed from it, waiting for the next to agree
    bool m_valuesSinceOpening = false;
    double m_lastBytes = 0.0;     // when bytes last came, or the port opened
    std::uint64_t m_arrivals = 0; // reads with bytes since the opening or the break
    double m_longestGap = 0.0;    // between two of them
    bool m_broken = true;         // no bytes since the opening or the break
    double m_unreadableSince = -1.0; // bytes without a value since then
    bool m_delivering = false;
    Fault m_fault = Fault::None;  // the one said, until values come
};
