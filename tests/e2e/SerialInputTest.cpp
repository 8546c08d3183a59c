// SPDX-License-Identifier: MIT
// The real program on a serial port: the serial library in the stand-in's
// place, a simulated board behind a pseudo-terminal printing a square as
// text lines, 48 a millisecond.
#include <gtest/gtest.h>

#include "E2eSupport.h"
#include "NetworkBoard.h"
#include "RecordPicture.h"
#include "ScratchFolder.h"
#include "Ser2netBridge.h"
#include "SimulatedBoard.h"
#include "SoundServers.h"

#include <cstdlib>
#include <functional>
#include <memory>
#include <sys/socket.h>
#include <thread>

namespace
{
constexpr double kRate = 48000;

struct SerialInput : testing::Test
{
    // The board at `port`: its link by default, or a network address.
    std::vector<std::pair<std::string, std::string>> Environment(const std::string& port = "") const
    {
        return {{"LD_LIBRARY_PATH", SourceLibraryDir("serial", OSC_SERIAL_LIBRARY_DIR)},
                {"DSO_SERIAL_PORT", port.empty() ? link : port},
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

// A board over the network, each way, and behind ser2net: the same still
// square on the same rows as on a port.
TEST_F(SerialInput, ABoardOverTheNetworkEachWayAndBehindSer2netShowsTheSameSquare)
{
    using Kind = NetworkBoard::Kind;
    struct Case
    {
        const char* what;
        std::function<std::string(std::vector<std::shared_ptr<void>>&)> start; // the board; its address
    };
    const NetworkBoard::Samples square = TextSquare(48, "30", "-30");
    const Case cases[] = {
        {"tcp://, a board that listens",
         [&](auto& keep) {
             auto board = std::make_shared<NetworkBoard>(Kind::Server, "127.0.0.1", 0, square, kRate);
             keep.push_back(board);
             return "tcp://127.0.0.1:" + std::to_string(board->Port());
         }},
        {"tcp-listen://, a board that connects",
         [&](auto& keep) {
             const int port = FreeLoopbackPort(SOCK_STREAM);
             keep.push_back(std::make_shared<NetworkBoard>(Kind::Client, "::1", port, square, kRate));
             return "tcp-listen://[::1]:" + std::to_string(port);
         }},
        {"udp://, datagrams",
         [&](auto& keep) {
             const int port = FreeLoopbackPort(SOCK_DGRAM);
             keep.push_back(std::make_shared<NetworkBoard>(Kind::Datagram, "127.0.0.1", port, square, kRate));
             return "udp://127.0.0.1:" + std::to_string(port);
         }},
        {"tcp://, ser2net in front of a board on a port",
         [&](auto& keep) {
             keep.push_back(std::make_shared<SimulatedBoard>(link, square, kRate));
             const int port = FreeLoopbackPort(SOCK_STREAM);
             keep.push_back(std::make_shared<Ser2netBridge>(folder.Path(), port, link));
             return "tcp://127.0.0.1:" + std::to_string(port);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::shared_ptr<void>> keep;
        const std::string address = c.start(keep);
        XDisplay x;
        ScopeProcess scope({}, Environment(address), false);
        const Window window = x.WaitForWindow(scope.Pid(), "Oscilloscope", 15000);
        ASSERT_NE(window, 0u);
        std::string difference;
        EXPECT_TRUE(ShowsStill(x, window, 30, 10000, difference)) << address << ": first difference at " << difference;
        ExpectCloseHidesAtOnceAndExitsZero(x, scope, window);
    }
}

// Addresses that lead nowhere (a name that does not resolve, a port nothing
// listens on): the window answers, and the close exits 0 within a second.
TEST_F(SerialInput, ANetworkAddressThatLeadsNowhereLeavesTheWindowAnsweringAndClosing)
{
    for (const std::string& address :
         {std::string("tcp://no-such-board.invalid:23"), "tcp://127.0.0.1:" + std::to_string(FreeLoopbackPort(SOCK_STREAM))}) {
        SCOPED_TRACE(address);
        XDisplay x;
        ScopeProcess scope({}, Environment(address), false);
        const Window window = x.WaitForWindow(scope.Pid(), "Oscilloscope", 15000);
        ASSERT_NE(window, 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // tries to reach it, again and again
        EXPECT_TRUE(x.Ping(window, 1000)) << "the window does not answer";
        ExpectCloseHidesAtOnceAndExitsZero(x, scope, window);
    }
}
