// The real program on libsigrok's demo device: the sigrok library in the
// stand-in's place, a 40 mV sine.
#include <gtest/gtest.h>

#include "E2eSupport.h"

#include <thread>

namespace
{
// The rows of the trace in a column of the panel's picture (graticule dots
// left out); empty if the column shows no trace.
std::vector<int> TraceRows(const std::vector<std::uint8_t>& rgb, int x)
{
    std::vector<int> rows;
    for (int y = 0; y < kPanelHeight; ++y)
        if (rgb[(static_cast<std::size_t>(y) * kPanelWidth + x) * 3 + 1] == 255 && !GraticuleDot(x, y))
            rows.push_back(y);
    return rows;
}
} // namespace

TEST(SigrokInput, DemoSineStandsStillRisingThroughTheZeroLineAtTheLeftEdge)
{
    XDisplay x;
    ScopeProcess scope({}, {{"LD_LIBRARY_PATH", OSC_SIGROK_LIBRARY_DIR}, {"DSO_SIGROK_AMPLITUDE", "0.04"}}, false);
    const Window window = x.WaitForWindow(scope.Pid(), "Oscilloscope", 15000);
    ASSERT_NE(window, 0u);
    std::vector<std::uint8_t> picture;
    ASSERT_TRUE(WaitFor(
        [&] {
            picture = GrabPanel(x, window);
            return !TraceRows(picture, 0).empty();
        },
        10000))
        << "no trace";
    // 40 mV at 50 mV per half screen: 80 rows either side of the zero line
    // (row 100). The demo's sine has 20 samples a period, one per column at
    // 1 ms: 0 V, then 12.4 mV (row 75), then 23.5 mV (row 53). The record
    // starts at the first sample above the 1 mV threshold, so the trace
    // leaves the left edge just above the zero line, climbing.
    const std::vector<int> left = TraceRows(picture, 0);
    ASSERT_FALSE(left.empty());
    EXPECT_LT(left.back(), 100) << "column 0 reaches down to row " << left.back();
    EXPECT_GE(left.back(), 74) << "column 0 reaches down to row " << left.back();
    const std::vector<int> next = TraceRows(picture, 4);
    ASSERT_FALSE(next.empty());
    EXPECT_LT(next.front(), left.front()); // rising: higher up the screen
    int top = kPanelHeight, bottom = 0;
    for (int column = 0; column < kPanelWidth - 1; ++column)
        for (int row : TraceRows(picture, column)) {
            top = std::min(top, row);
            bottom = std::max(bottom, row);
        }
    EXPECT_NEAR(top, 20, 2);
    EXPECT_NEAR(bottom, 180, 2);
    // Triggered: the next pictures are the same one.
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_TRUE(GrabPanel(x, window) == picture) << "the picture moved";
    }
    ExpectCloseHidesAtOnceAndExitsZero(x, scope, window);
}

TEST(SigrokInput, QuickOffAndOnPressesAndCloseWhileTheSessionRuns)
{
    XDisplay x;
    ScopeProcess scope({}, {{"LD_LIBRARY_PATH", OSC_SIGROK_LIBRARY_DIR}, {"DSO_SIGROK_AMPLITUDE", "0.04"}}, false);
    const Window window = x.WaitForWindow(scope.Pid(), "Oscilloscope", 15000);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(WaitFor([&] { return !TraceRows(GrabPanel(x, window), 0).empty(); }, 10000));
    for (int i = 0; i < 20; ++i) // ten times off and on: Initialize each time
        ASSERT_TRUE(ClickAt(x, window, kPowerButtonX, kPowerButtonY));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(scope.Running());
    ExpectCloseHidesAtOnceAndExitsZero(x, scope, window);
}

TEST(SigrokInput, UnknownDriverLeavesTheScreenEmptyAndTheProgramRunning)
{
    XDisplay x;
    ScopeProcess scope({}, {{"LD_LIBRARY_PATH", OSC_SIGROK_LIBRARY_DIR}, {"DSO_SIGROK_DRIVER", "no-such-scope"}},
                       false, true);
    const Window window = x.WaitForWindow(scope.Pid(), "Oscilloscope", 15000);
    ASSERT_NE(window, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(FirstDifference(GrabPanel(x, window), [](int, int) { return false; }), "") << "not black";
    ExpectCloseHidesAtOnceAndExitsZero(x, scope, window);
    EXPECT_NE(scope.Output().find("no driver named 'no-such-scope'"), std::string::npos) << scope.Output();
}
