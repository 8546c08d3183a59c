// SPDX-License-Identifier: MIT
// gtest before any X11 header: X11 defines macros such as None and Bool.
#include <gtest/gtest.h>

#include "E2eSupport.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

namespace
{
// Drives the settings controls with real clicks and keys, then checks where the change arrives: in
// the requests logged to the record file, or in the panel's pixels. LastRequest rereads the whole
// file at each call, so WaitFor can poll it while the program is still appending; it returns an
// empty string until a request line exists.
std::string LastRequest(const RecordFile& record)
{
    std::ifstream in(record.Path());
    std::string last;
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 8, "request ") == 0)
            last = line;
    return last;
}

} // namespace

TEST(SettingsInput, TimeBaseAndThresholdReachTheLibrary)
{
    RecordedScope scope({{"TESTSIG_COUNT", "400"}, {"TESTSIG_VALUES", "0"}});
    ASSERT_NE(scope.window, 0u);
    const RecordFile& record = scope.record;
    XDisplay& x = scope.x;
    const Window window = scope.window;
    ASSERT_TRUE(WaitFor([&] { return !LastRequest(record).empty(); }, 5000));
    EXPECT_NE(LastRequest(record).find(" 0.001 0.001"), std::string::npos) << LastRequest(record);

    // The time-base list opens under the pointer; two down is "25".
    ASSERT_TRUE(ClickAt(x, window, kTimeBaseChoiceX, kTimeBaseChoiceY));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(PressKeys("Down Down Return"));
    // The closing space ends the match at the whole field, whatever threshold follows.
    EXPECT_TRUE(WaitFor([&] { return LastRequest(record).find(" 0.025 ") != std::string::npos; }, 3000))
        << LastRequest(record);

    // Four steps up from 1: the library is handed 5.
    ASSERT_TRUE(ClickAt(x, window, kThresholdEntryX, kThresholdEntryY));
    ASSERT_TRUE(PressKeys("Up Up Up Up"));
    // Matching both fields also proves that the new threshold left the time base at 0.025.
    EXPECT_TRUE(WaitFor([&] { return LastRequest(record).find(" 0.025 5") != std::string::npos; }, 3000))
        << LastRequest(record);
    EXPECT_EQ(record.Count("VIOLATION"), 0u);
}

TEST(SettingsInput, PositionMovesTheZeroLine)
{
    RecordedScope scope({{"TESTSIG_COUNT", "400"}, {"TESTSIG_VALUES", "0"}});
    ASSERT_NE(scope.window, 0u);
    XDisplay& x = scope.x;
    const Window window = scope.window;
    // Expects a flat trace on `row` over the graticule. The trace covers columns 0 to 398; column
    // 399 holds no graticule dot either, as 399 is no multiple of 5, so it must be black from top
    // to bottom.
    auto onRow = [&](int row) {
        return FirstDifference(GrabPanel(x, window),
                               [row](int px, int py) { return (py == row && px < 399) || GraticuleDot(px, py); });
    };
    ASSERT_TRUE(WaitFor([&] { return onRow(100).empty(); }, 5000)) << onRow(100);

    ASSERT_TRUE(ClickAt(x, window, kPositionEntryX, kPositionEntryY));
    ASSERT_TRUE(PressKeys("Up Up Up Up Up Up Up Up Up Up"));
    // Ten steps lift the line from row 100 to row 50, five rows a step.
    EXPECT_TRUE(WaitFor([&] { return onRow(50).empty(); }, 3000)) << onRow(50);
}
