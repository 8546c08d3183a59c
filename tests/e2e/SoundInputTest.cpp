// SPDX-License-Identifier: MIT
// The real program on the sound input: the sound library in the stand-in's
// place, a private sound server (PulseAudio, or PipeWire as Debian 12's
// desktops run it), a 1 kHz square played into it.
#include <gtest/gtest.h>

#include "E2eSupport.h"
#include "RecordPicture.h"
#include "SoundServers.h"

#include <thread>

namespace
{
std::vector<std::pair<std::string, std::string>> SoundEnvironment(const SoundServer& server)
{
    auto env = server.ClientEnvironment();
    env.emplace_back("LD_LIBRARY_PATH", OSC_SOUND_LIBRARY_DIR);
    return env;
}

// The program shows `shown` (one period of 48 samples at 48 kHz) standing
// still at the default settings, its high half on row `high` and its low
// half on row `low`, then closes with 0.
void ExpectStillPictureOf(const SoundServer& server, const std::vector<float>& shown, int high, int low)
{
    XDisplay x;
    ScopeProcess scope({}, SoundEnvironment(server), false);
    const Window window = x.WaitForWindow(scope.Pid(), "Oscilloscope", 15000);
    ASSERT_NE(window, 0u);

    // At the default settings (50 mV, 1 ms, 1 mV) one record is one period,
    // starting with the high half.
    const PixelBuffer screen = PictureOfRecord(shown);
    auto lit = [&screen](int px, int py) { return screen.IsGreen(px, py); };
    std::string difference;
    EXPECT_TRUE(WaitFor([&] { return (difference = FirstDifference(GrabPanel(x, window), lit)).empty(); }, 10000))
        << "first difference at " << difference;
    EXPECT_TRUE(screen.IsGreen(10, high) && screen.IsGreen(300, low)); // the two levels
    // Triggered: a half second in which every picture is that same one (an
    // untriggered trace moves on every sweep). The test server's feed may
    // have a gap now and then on a busy machine, which shows for a moment:
    // such a half second then comes a little later.
    const auto standsStill = [&] {
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!(difference = FirstDifference(GrabPanel(x, window), lit)).empty())
                return false;
        }
        return true;
    };
    EXPECT_TRUE(WaitFor(standsStill, 5000)) << "last difference at " << difference;
    ExpectCloseHidesAtOnceAndExitsZero(x, scope, window);
}
} // namespace

TEST(SoundInput, SquareOf30mVStandsStillOnRows40And160AndTheWindowClosesWithZero)
{
    PulseServer server;
    const std::vector<float> square = SquarePeriod(48, 0.03f, -0.03f);
    Player player(server, square);
    // +30 mV on row 40, -30 mV on row 160.
    ExpectStillPictureOf(server, square, 40, 160);
}

TEST(SoundInput, AStereoInputOnPipeWireShowsItsLeftChannelOnTheExactRows)
{
    // The desktop's default input is stereo, with another signal on the
    // right: the left one is shown as it is, +1/32 of full scale (31.25 mV)
    // on row 37 and -1/64 (-15.6 mV) on row 131, not a mix of both sides.
    PipeWireServer server;
    ASSERT_TRUE(server.Ready());
    ASSERT_TRUE(server.SetDefaultInput("scope-stereo.monitor"));
    const std::vector<float> left = SquarePeriod(48, 1.0f / 32, -1.0f / 64);
    Player player(server, Interleaved(left, SquarePeriod(48, 0.1f, -0.2f)), "scope-stereo", 2);
    ExpectStillPictureOf(server, left, 37, 131);
}

TEST(SoundInput, ServerGoneTheWindowStaysResponsiveAndClosesWithZero)
{
    PulseServer server;
    Player player(server, SquarePeriod(48, 0.03f, -0.03f));
    XDisplay x;
    ScopeProcess scope({}, SoundEnvironment(server), false);
    const Window window = x.WaitForWindow(scope.Pid(), "Oscilloscope", 15000);
    ASSERT_NE(window, 0u);
    server.Freeze();
    // The read-outs still follow the pointer while the server is frozen.
    auto readouts = [&] { return x.Grab(window, kReadoutsX, kReadoutsY, kReadoutsWidth, kReadoutsHeight); };
    const std::vector<std::uint8_t> atRest = readouts();
    ASSERT_TRUE(MoveTo(x, window, kPanelX + 200, kPanelY + 100));
    EXPECT_TRUE(WaitFor([&] { return readouts() != atRest; }, 2000)) << "the read-outs do not follow the pointer";
    MoveAway();
    server.Kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ExpectCloseHidesAtOnceAndExitsZero(x, scope, window);
}
