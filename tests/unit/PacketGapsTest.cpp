// SPDX-License-Identifier: MIT
#include "PacketGaps.h"

#include <gtest/gtest.h>

// Feeds one PacketGaps a run of packets and checks what Before reports for each. Its state carries
// over from row to row: a packet is measured against the end of the one before it, position plus
// frames, so the rows depend on their order.
TEST(PacketGaps, FlaggedLossesAreFilledWhereCountedAndRestartWhereNot)
{
    struct Packet
    {
        const char* what;
        std::uint64_t position, frames;
        bool flagged;
        std::uint64_t silent;
        bool restart;
    };
    const Packet packets[] = {
        {"the first, flagged: nothing before it to lose", 5000, 480, true, 0, false},
        {"following on", 5480, 480, false, 0, false},
        {"300 frames lost", 6260, 480, true, 300, false},
        {"flagged but following on: the loss is not counted", 6740, 480, true, 0, true},
        {"flagged and going back", 6000, 480, true, 0, true},
        {"the longest gap filled", 7480, 480, true, 1000, false},
        {"one frame more than that", 8961, 480, true, 0, true},
        {"a jump without the flag: positions are not trusted", 20000, 480, false, 0, false},
        {"following on from the jump", 20480, 480, true, 0, true},
    };
    // The longest gap filled is 1000 frames. The packet at 6000 ends at 6480, so 7480 leaves
    // exactly 1000; that one ends at 7960, so 8961 leaves 1001.
    PacketGaps gaps(1000);
    for (const Packet& p : packets) {
        SCOPED_TRACE(p.what);
        const PacketGaps::Gap gap = gaps.Before(p.position, p.frames, p.flagged);
        EXPECT_EQ(gap.silentFrames, p.silent);
        EXPECT_EQ(gap.restart, p.restart);
    }
    gaps.Reset(); // a new stream: its first packet follows nothing
    // Without the Reset, position 0 would lie before the expected 20960 and ask for a restart.
    const PacketGaps::Gap first = gaps.Before(0, 480, true);
    EXPECT_EQ(first.silentFrames, 0u);
    EXPECT_FALSE(first.restart);
}
