// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// Keeps a sound capture's time true where the device says it lost data (a
// packet flagged as not following on from the one before): the lost frames,
// counted from the packets' positions in the device's stream, go into the
// ring as silence, as the Linux sound system's holes do; where the loss
// cannot be counted, the ring starts anew, so that no record spans it.
class PacketGaps
{
public:
    struct Gap
    {
        std::uint64_t silentFrames = 0; // to append before the packet
        bool restart = false;           // the ring starts anew before it
    };

    // `longestFill` frames at most are filled (a longer loss restarts).
    explicit PacketGaps(std::uint64_t longestFill) : m_longestFill(longestFill) {}

    // What goes before a packet of `frames` frames that starts at
    // `position` in the device's stream.
    Gap Before(std::uint64_t position, std::uint64_t frames, bool discontinuity);

    void Reset() { m_known = false; } // a new stream

private:
    std::uint64_t m_longestFill;
    bool m_known = false;
    std::uint64_t m_next = 0; // where the packet after the last one starts
};
