// SPDX-License-Identifier: MIT
#include "PacketGaps.h"

PacketGaps::Gap PacketGaps::Before(std::uint64_t position, std::uint64_t frames, bool discontinuity)
{
    Gap gap;
    // Positions are trusted only where the device flags a loss: some
    // devices report none at all.
    if (discontinuity && m_known) {
        if (position > m_next && position - m_next <= m_longestFill)
            gap.silentFrames = position - m_next;
        else
            gap.restart = true; // not counted, or too long to fill
    }
    m_known = true;
    m_next = position + frames;
    return gap;
}
