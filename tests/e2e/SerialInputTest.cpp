// SPDX-License-Identifier: MIT
// The real program on a serial port: the serial library in the stand-in's
// place, a simulated board behind a pseudo-terminal printing a square as
// text lines, 48 a millisecond.
#include <gtest/gtest.h>

#include "E2eSupport.h"
#include "RecordPicture.h"
#include "ScratchFolder.h"
#include "SimulatedBoard.h"
#include "SoundServers.h"

#include <cstdlib>
#include <thread>

namespace
{
constexpr double kRate = 48000;

struct SerialInput : testing::Test
{
    std::vector<std::pair<std::string, std::string>> Environment() const
    {
        return {{"LD_LIBRARY_PATH", OSC_SERIAL_LIBRARY_DIR},
                {"DSO_SERIAL_PORT", link},
                {"DSO_SERIAL_RATE", "48000"},
                {"XDG_CONFIG_HOME", folder.Path()}}; // no settings file of the user's
    }

    ScratchFolder folder;
    const std::string link = folder.BoardLink();
};

// The picture of one 48-sample period of `millivolts` up and down, and a
// check that the panel shows it and stands still for half a second.
bool ShowsStill(XDisplay& x, Window window, int millivolts, int timeoutMs, std::string& difference)
{
    const float volts = static_cast<float>(millivolts * 0.001);
    const PixelBuffer screen = PictureOfRecord(SquarePeriod(48, volts, -volts));
    auto lit = [&screen](int px, int py) { return screen.IsGreen(px, py); };
    const auto standsStill = [&] {
        for (int i = 0; i < 10; ++i) {
            if (!(difference = FirstDifference(GrabPanel(x, window), lit)).empty())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    };
    return WaitFor(standsStill, timeoutMs);
}
} // namespace

TEST_F(SerialInput, ATriggeredSquareOnItsRowsThatSurvivesAReplugAndCloseExitsZero)
{
    SimulatedBoard board(link, TextSquare(48, "30.0", "-30.0"), kRate); // a decimal point in any locale
    XDisplay x;
    ScopeProcess scope({}, Environment(), false);
    const Window window = x.WaitForWindow(scope.Pid(), "Oscilloscope", 15000);
    ASSERT_NE(window, 0u);
    std::string difference;
    // +30 mV on row 40, -30 mV on row 160, standing still.
    EXPECT_TRUE(ShowsStill(x, window, 30, 10000, difference)) << "first difference at " << difference;

    // Unplugged: the last picture stays and the window answers.
    board.Unplug();
    auto readouts = [&] { return x.Grab(window, kReadoutsX, kReadoutsY, kReadoutsWidth, kReadoutsHeight); };
    const std::vector<std::uint8_t> atRest = readouts();
    ASSERT_TRUE(MoveTo(x, window, kPanelX + 200, kPanelY + 100));
    EXPECT_TRUE(WaitFor([&] { return readouts() != atRest; }, 2000)) << "the read-outs do not follow the pointer";
    MoveAway();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(ShowsStill(x, window, 30, 2000, difference)) << "the last picture went: " << difference;

    // Plugged back (a new pseudo-terminal behind the same name), now 20 mV.
    board.SetPeriod(TextSquare(48, "20", "-20"));
    board.PlugIn();
    EXPECT_TRUE(ShowsStill(x, window, 20, 5000, difference)) << "first difference at " << difference;
    ExpectCloseHidesAtOnceAndExitsZero(x, scope, window);
}

TEST_F(SerialInput, ClosingWhileThePortIsAbsentExitsZero)
{
    XDisplay x;
    ScopeProcess scope({}, Environment(), false);
    const Window window = x.WaitForWindow(scope.Pid(), "Oscilloscope", 15000);
    ASSERT_NE(window, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(700)); // a few attempts to open
    ExpectCloseHidesAtOnceAndExitsZero(x, scope, window);
}
