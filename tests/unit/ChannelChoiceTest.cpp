// SPDX-License-Identifier: MIT
#include "ChannelChoice.h"

#include <gtest/gtest.h>

// Runs ChooseChannel over a table of typed choices and checks the index it returns, counted from
// 0, or -1 where no channel fits. Numbers count from 1, so "2" gives index 1, while names must
// match whole but in any letter case. ChannelList is checked last, for the text it joins from the
// names.
TEST(ChannelChoice, ByNumberOrByTheServersNameElseNone)
{
    const std::vector<std::string> stereo{"front-left", "front-right"};
    const std::vector<std::string> mono{"mono"};
    struct Case
    {
        const char* choice;
        // The empty list in the last row is a temporary; brace initialisation keeps it alive as
        // long as the array.
        const std::vector<std::string>& channels;
        int index;
    };
    const Case cases[] = {
        {"", stereo, 0},           // nothing chosen: the first
        {"  ", stereo, 0},
        {"1", stereo, 0},
        {"2", stereo, 1},
        {" 2 ", stereo, 1},
        {"02", stereo, 1},
        {"3", stereo, -1},         // no third channel
        {"0", stereo, -1},         // counted from 1
        {"-1", stereo, -1},
        {"99999999999", stereo, -1},
        {"front-right", stereo, 1},
        {"FRONT-LEFT", stereo, 0},
        {"left", stereo, -1},      // the server's names only
        {"2.0", stereo, -1},
        {"mono", mono, 0},
        {"2", mono, -1},
        {"", {}, -1},              // an input without channels
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseChannel(c.choice, c.channels), c.index) << "'" << c.choice << "'";
    EXPECT_EQ(ChannelList(stereo), "front-left, front-right");
}
