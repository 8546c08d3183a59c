// SPDX-License-Identifier: MIT
// The real program with the sigrok library in the stand-in's place: on
// libsigrok's demo device (a 40 mV sine), and with libsigrok's rigol-ds
// driver on a simulated DS1054Z on 127.0.0.1 (a 1 kHz sine of 40 mV).
#include <gtest/gtest.h>

#include "E2eSupport.h"
#include "SimulatedInstrument.h"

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

// Where the trace starts: the lowest lit row of its first columns (of a
// rising trace; graticule dots left out, so more than one column), -1 if
// none.
int StartRow(const std::vector<std::uint8_t>& picture)
{
    int lowest = -1;
    for (int column = 0; column < 3; ++column)
        for (int row : TraceRows(picture, column))
            lowest = std::max(lowest, row);
    return lowest;
}

// How many times the trace climbs into the top fifth of the screen.
int Peaks(const std::vector<std::uint8_t>& picture)
{
    int peaks = 0;
    bool high = false;
    for (int column = 0; column < kPanelWidth - 1; ++column) {
        const std::vector<int> rows = TraceRows(picture, column);
        if (rows.empty())
            continue; // a column of graticule dots hides it
        const bool now = rows.front() < 40;
        peaks += now && !high;
        high = now;
    }
    return peaks;
}

std::vector<std::pair<std::string, std::string>> InstrumentEnvironment(const SimulatedInstrument& instrument)
{
    return {{"LD_LIBRARY_PATH", OSC_SIGROK_LIBRARY_DIR},
            {"DSO_SIGROK_DRIVER", "rigol-ds"},
            {"DSO_SIGROK_CONN", instrument.Conn()}};
}

// The keys that take the threshold from where it starts to 20 mV.
std::string UpTo20Millivolts()
{
    std::string keys;
    for (int i = 0; i < 19; ++i)
        keys += "Up ";
    return keys;
}

// The picture once two grabs 300 ms apart agree, within `timeoutMs`.
std::vector<std::uint8_t> StillPicture(XDisplay& x, Window window, int timeoutMs)
{
    std::vector<std::uint8_t> last = GrabPanel(x, window), now;
    WaitFor(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            now = GrabPanel(x, window);
            const bool same = now == last && !TraceRows(now, 0).empty();
            last = now;
            return same;
        },
        timeoutMs);
    return last;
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

TEST(SigrokInput, UnknownDriverLeavesTheBareGraticuleAndTheProgramRunning)
{
    XDisplay x;
    ScopeProcess scope({}, {{"LD_LIBRARY_PATH", OSC_SIGROK_LIBRARY_DIR}, {"DSO_SIGROK_DRIVER", "no-such-scope"}},
                       false, true);
    const Window window = x.WaitForWindow(scope.Pid(), "Oscilloscope", 15000);
    ASSERT_NE(window, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(FirstDifference(GrabPanel(x, window), GraticuleDot), "") << "not the bare graticule";
    ExpectCloseHidesAtOnceAndExitsZero(x, scope, window);
    EXPECT_NE(scope.Output().find("no driver named 'no-such-scope'"), std::string::npos) << scope.Output();
}

TEST(SigrokInstrument, TriggeredSineStandsStillAndFollowsThresholdAndTimeBase)
{
    SimulatedInstrument instrument;
    ASSERT_TRUE(instrument.Running());
    XDisplay x;
    ScopeProcess scope({}, InstrumentEnvironment(instrument), false);
    const Window window = x.WaitForWindow(scope.Pid(), "Oscilloscope", 15000);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(WaitFor([&] { return !TraceRows(GrabPanel(x, window), 0).empty(); }, 15000)) << "no trace";
    // 1 ms: one period of the sine over the screen, rising from the zero
    // line (row 100) at the left edge, 80 rows up and down (50 mV per half
    // screen). Triggered by the instrument: the same picture frame after
    // frame.
    const std::vector<std::uint8_t> picture = StillPicture(x, window, 5000);
    EXPECT_GE(StartRow(picture), 95);
    EXPECT_LE(StartRow(picture), 100);
    const std::vector<int> later = TraceRows(picture, 6);
    ASSERT_FALSE(later.empty());
    EXPECT_LT(later.back(), StartRow(picture)); // rising
    EXPECT_EQ(Peaks(picture), 1);
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_TRUE(GrabPanel(x, window) == picture) << "the picture moved";
    }

    // Threshold 20 mV: the trace starts 40 rows up.
    ASSERT_TRUE(ClickAt(x, window, kThresholdEntryX, kThresholdEntryY));
    ASSERT_TRUE(PressKeys(UpTo20Millivolts()));
    auto startsAt20Millivolts = [&] { return std::abs(StartRow(GrabPanel(x, window)) - 60) <= 2; };
    EXPECT_TRUE(WaitFor(startsAt20Millivolts, 5000)) << StartRow(GrabPanel(x, window));

    // 25 ms: 25 periods.
    ASSERT_TRUE(ClickAt(x, window, kTimeBaseChoiceX, kTimeBaseChoiceY));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(PressKeys("Down Down Return"));
    EXPECT_TRUE(WaitFor([&] { return Peaks(GrabPanel(x, window)) >= 24; }, 5000)) << Peaks(GrabPanel(x, window));
    MoveAway();
    ExpectCloseHidesAtOnceAndExitsZero(x, scope, window);
}

TEST(SigrokInstrument, SwitchedOffOrFrozenTheWindowAnswersAndTheTraceComesBack)
{
    SimulatedInstrument instrument;
    XDisplay x;
    ScopeProcess scope({}, InstrumentEnvironment(instrument), false, true);
    const Window window = x.WaitForWindow(scope.Pid(), "Oscilloscope", 15000);
    ASSERT_NE(window, 0u);
    auto topRow = [&] {
        int top = kPanelHeight;
        const std::vector<std::uint8_t> picture = GrabPanel(x, window);
        for (int column = 0; column < kPanelWidth - 1; ++column)
            for (int row : TraceRows(picture, column))
                top = std::min(top, row);
        return top;
    };
    ASSERT_TRUE(WaitFor([&] { return topRow() == 20; }, 15000)) << topRow(); // 40 mV
    auto readouts = [&] { return x.Grab(window, kReadoutsX, kReadoutsY, kReadoutsWidth, kReadoutsHeight); };
    auto answers = [&](int cx) {
        const std::vector<std::uint8_t> before = readouts();
        return MoveTo(x, window, kPanelX + cx, kPanelY + 100) && WaitFor([&] { return readouts() != before; }, 2000);
    };

    // Switched off: the window answers; switched on again with a 30 mV
    // sine, the trace shows it by itself.
    instrument.Kill();
    EXPECT_TRUE(answers(100)) << "the read-outs do not follow the pointer";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(answers(200));
    instrument.UseAmplitude(0.03);
    ASSERT_TRUE(instrument.Start());
    EXPECT_TRUE(WaitFor([&] { return std::abs(topRow() - 40) <= 1; }, 10000)) << topRow(); // 30.4 mV

    // Frozen: the window answers, also to a new threshold, which reaches
    // the instrument once it is thawed: the trace then starts 40 rows up.
    instrument.Freeze();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(answers(100));
    ASSERT_TRUE(ClickAt(x, window, kThresholdEntryX, kThresholdEntryY));
    ASSERT_TRUE(PressKeys(UpTo20Millivolts()));
    std::this_thread::sleep_for(std::chrono::milliseconds(3500)); // the watchdog's turn
    EXPECT_TRUE(answers(300));
    MoveAway();
    instrument.Thaw();
    EXPECT_TRUE(WaitFor([&] { return std::abs(StartRow(GrabPanel(x, window)) - 60) <= 2; }, 10000))
        << StartRow(GrabPanel(x, window));

    // Closing while the instrument is frozen: gone at once, exit 0.
    instrument.Freeze();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ExpectCloseHidesAtOnceAndExitsZero(x, scope, window);
    const std::string said = scope.Output();
    EXPECT_NE(said.find("closed the connection"), std::string::npos) << said;
}
