// SPDX-License-Identifier: MIT
// The real program with the sigrok library on a USB oscilloscope: a
// simulated Hantek 6022BE (tests/sigrok/hantek) on a simulated USB bus,
// driven by libsigrok's own hantek-6xxx driver through libusb, from the
// boot loader's firmware upload on.
#include <gtest/gtest.h>

#include "E2eSupport.h"
#include "Fx2Scope.h"
#include "RecordPicture.h"
#include "ScratchFolder.h"
#include "SimulatedHantek.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace
{
struct HantekInput : testing::Test
{
    std::vector<std::pair<std::string, std::string>> Environment() const
    {
        std::vector<std::pair<std::string, std::string>> env = {
            {"LD_LIBRARY_PATH", OSC_SIGROK_LIBRARY_DIR},
            {"DSO_SIGROK_DRIVER", "hantek-6xxx"},
            {"XDG_CONFIG_HOME", folder.Path()}}; // no settings file of the user's
        for (const auto& e : scope.Environment())
            env.push_back(e);
        return env;
    }

    // The program on the simulated scope, with CH1's square of `high` and
    // `low` volts at 1 kHz; its window, 0 if none came.
    Window Start(double high, double low, bool captureOutput = false)
    {
        if (!scope.Running() || !scope.Square(1, high, low, 1000))
            return 0;
        program = std::make_unique<ScopeProcess>(std::vector<std::string>{}, Environment(), false, captureOutput);
        return x.WaitForWindow(program->Pid(), "Oscilloscope", 15000);
    }

    ScratchFolder folder;
    SimulatedHantek scope;
    XDisplay x;
    std::unique_ptr<ScopeProcess> program; // ends before the scope is unplugged
};

// The volts libsigrok's driver makes of `volts` on range `code`: the byte
// the device sends, read back.
float AsRead(double volts, int code)
{
    return static_cast<float>((Fx2Scope::ByteFor(volts, code) - 127.5) * Fx2Scope::VoltsPerStep(code));
}

// One triggered record of a square of `hertz` at `rate` over `timeBase`:
// high from the rising edge on, then low.
std::vector<float> SquareRecord(double high, double low, int code, double hertz, double rate, double timeBase)
{
    const int count = static_cast<int>(timeBase * rate + 0.5);
    const double period = rate / hertz;
    std::vector<float> record;
    for (int i = 0; i < count; ++i)
        record.push_back(std::fmod(i, period) < period / 2 ? AsRead(high, code) : AsRead(low, code));
    return record;
}

bool ShowsStill(XDisplay& x, Window window, const PixelBuffer& expected, int timeoutMs, std::string& difference)
{
    auto lit = [&expected](int px, int py) { return expected.IsGreen(px, py); };
    return WaitFor(
        [&] {
            for (int i = 0; i < 6; ++i) {
                if (!(difference = FirstDifference(GrabPanel(x, window), lit)).empty())
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return true;
        },
        timeoutMs);
}

std::string Page(const std::string& name)
{
    std::ifstream in(std::string(OSC_SOURCE_DIR) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Asked(const std::vector<std::string>& requests, const std::string& request)
{
    return std::find(requests.begin(), requests.end(), request) != requests.end();
}
} // namespace

// As the manual's examples start it: DSO_SIGROK_DRIVER=hantek-6xxx, and
// nothing else.
TEST_F(HantekInput, TheSquareStandsOnItsExactRowsAfterTheFirmwareUpload)
{
    const std::string manual = Page("docs/sigrok.md"), page = Page("packaging/oscilloscope-source.1");
    for (const char* example : {"DSO_SIGROK_DRIVER=hantek-6xxx scripts/run --source sigrok",
                                "DSO_SIGROK_DRIVER=hantek-6xxx oscilloscope-source sigrok"})
        EXPECT_NE(manual.find(example), std::string::npos) << "docs/sigrok.md no longer has: " << example;
    EXPECT_NE(page.find("DSO_SIGROK_DRIVER=hantek\\-6xxx oscilloscope\\-source sigrok"), std::string::npos)
        << "oscilloscope-source(1) no longer has the 6022BE's example";
    const Window window = Start(0.035, -0.035);
    ASSERT_NE(window, 0u) << "no window (the simulated 6022BE: " << scope.State() << ")";
    // 1 ms: 400 columns ask for 400 kS/s; the driver's lowest rate above
    // it is 500 kS/s (request 0xE2 with 50). The most sensitive range, the
    // 100 mV division (code 10), holds +-35 mV, which it reads as 33.3 mV (the 500 mV division: 29.4).
    std::string difference;
    const PixelBuffer expected = PictureOfRecord(SquareRecord(0.035, -0.035, 10, 1000, 500000, 0.001));
    EXPECT_TRUE(ShowsStill(x, window, expected, 20000, difference)) << "first difference at " << difference;
    const std::vector<std::string> requests = scope.Requests();
    EXPECT_TRUE(Asked(requests, "A0 00")) << "no firmware upload";
    EXPECT_TRUE(Asked(requests, "E2 32")) << "not asked for 500 kS/s";
    EXPECT_EQ(scope.State(), "firmware streaming 500000 10 2");
    ExpectCloseHidesAtOnceAndExitsZero(x, *program, window);
}

TEST_F(HantekInput, UnplugAndReplugAreSaidAndTheNewSquareShows)
{
    const Window window = Start(0.035, -0.035, true);
    ASSERT_NE(window, 0u) << "no window (the simulated 6022BE: " << scope.State() << ")";
    std::string difference;
    const PixelBuffer before = PictureOfRecord(SquareRecord(0.035, -0.035, 10, 1000, 500000, 0.001));
    ASSERT_TRUE(ShowsStill(x, window, before, 20000, difference)) << "first difference at " << difference;

    ASSERT_EQ(scope.Command("unplug"), "ok");
    EXPECT_TRUE(WaitFor([&] { return program->Output().find("unplugged") != std::string::npos; }, 10000))
        << program->Output();
    EXPECT_TRUE(ShowsStill(x, window, before, 2000, difference)) << "the last picture went: " << difference;

    // Back, as the boot loader again at a new address, with other levels.
    ASSERT_TRUE(scope.Square(1, 0.02, -0.02, 1000));
    ASSERT_EQ(scope.Command("plug"), "ok");
    const PixelBuffer after = PictureOfRecord(SquareRecord(0.02, -0.02, 10, 1000, 500000, 0.001));
    EXPECT_TRUE(ShowsStill(x, window, after, 20000, difference)) << "first difference at " << difference;
    // Said once each: gone, and back.
    const std::string said = program->Output();
    EXPECT_NE(said.find("sigrok source: Hantek 6022BE went away (unplugged?); waiting for it to come back"),
              std::string::npos)
        << said;
    const std::string back = "Hantek 6022BE is back and delivers again";
    EXPECT_NE(said.find(back), std::string::npos) << said;
    EXPECT_EQ(said.find(back), said.rfind(back)) << said;
    EXPECT_EQ(said.find("cannot be opened"), std::string::npos) << said;
    ExpectCloseHidesAtOnceAndExitsZero(x, *program, window);
}

// The range follows the signal, each time on the exact rows the driver's
// reading of the device's bytes gives, seen at 500 mV with the zero line
// 50 rows down (row 150): the low level always on the screen, the high one
// there while it fits.
TEST_F(HantekInput, TheRangeFollowsTheSignalOnItsExactRows)
{
    const Window window = Start(0.3, -0.2);
    ASSERT_NE(window, 0u) << "no window (the simulated 6022BE: " << scope.State() << ")";
    ASSERT_TRUE(ClickAt(x, window, kVerticalSizeChoiceX, kVerticalSizeChoiceY));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(PressKeys("Down Down Return")); // 500 mV
    ASSERT_TRUE(ClickAt(x, window, kPositionEntryX, kPositionEntryY));
    ASSERT_TRUE(PressKeys("Down Down Down Down Down Down Down Down Down Down")); // -10
    struct Step
    {
        double high, low;
        int code; // the range the library is to take: 10, 5, 2, 1 for 100, 250, 500 mV, 1 V a division
    };
    // Levels whose readings fall well inside a row (the program's float
    // and this test's may round a reading on a row's edge apart).
    const Step steps[] = {
        {0.304, -0.2, 10}, // within +-0.5 V
        {0.6, -0.2, 5},    // clips +-0.5 V: +-1.25 V
        {1.5, -0.2, 2},    // clips that too: +-2.5 V
        {3.0, -0.2, 1},    // +-5 V
        {0.15, -0.11, 10}, // within two fifths of +-0.5 V: back down
    };
    for (const Step& step : steps) {
        for (double level : {step.high, step.low}) {
            const double rows = AsRead(level, step.code) / 0.5 * 100;
            if (rows <= 150) { // on the screen
                ASSERT_GT(std::fabs(rows - std::round(rows)), 0.1) << level << " V reads on a row's edge";
            }
        }
        ASSERT_TRUE(scope.Square(1, step.high, step.low, 1000));
        const PixelBuffer expected =
            PictureOfRecord(SquareRecord(step.high, step.low, step.code, 1000, 500000, 0.001), 0.5, 150);
        std::string difference;
        EXPECT_TRUE(ShowsStill(x, window, expected, 10000, difference))
            << step.high << " V: first difference at " << difference << " (" << scope.State() << ")";
        EXPECT_EQ(scope.State(), "firmware streaming 500000 " + std::to_string(step.code) + " 2");
    }
    ExpectCloseHidesAtOnceAndExitsZero(x, *program, window);
}

// The rate asked follows the time base: the driver's lowest that gives the
// 400 columns (500 kS/s at 1 ms: 0xE2 50; its lowest, 100 kS/s, from 5 ms
// on: 0xE2 10), never its first listed, 48 MS/s.
TEST_F(HantekInput, TheRateAskedFollowsTheTimeBase)
{
    const Window window = Start(0.035, -0.035);
    ASSERT_NE(window, 0u) << "no window (the simulated 6022BE: " << scope.State() << ")";
    const struct
    {
        const char* timeBase;
        const char* rate;
        const char* request;
    } steps[] = {{"1 ms", "500000", "E2 32"},
                 {"5 ms", "100000", "E2 0A"},
                 {"25 ms", "100000", "E2 0A"},
                 {"125 ms", "100000", "E2 0A"},
                 {"250 ms", "100000", "E2 0A"}};
    bool first = true;
    for (const auto& step : steps) {
        if (!first) { // the next entry of the time base choice
            ASSERT_TRUE(ClickAt(x, window, kTimeBaseChoiceX, kTimeBaseChoiceY));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ASSERT_TRUE(PressKeys("Down Return"));
        }
        first = false;
        // Each time base starts a session of its own, which asks its rate.
        std::vector<std::string> requests;
        EXPECT_TRUE(WaitFor(
            [&] {
                for (std::string& r : scope.Requests())
                    requests.push_back(std::move(r));
                return Asked(requests, step.request);
            },
            10000))
            << step.timeBase << ": not asked " << step.request;
        EXPECT_FALSE(Asked(requests, "E2 30")) << step.timeBase << ": 48 MS/s asked";
        const std::string streaming = std::string("firmware streaming ") + step.rate + " ";
        EXPECT_TRUE(WaitFor([&] { return scope.State().rfind(streaming, 0) == 0; }, 10000))
            << step.timeBase << ": " << scope.State();
    }
    ExpectCloseHidesAtOnceAndExitsZero(x, *program, window);
}

// A stream that stops with the device still there is ended by the
// watchdog and the device opened again, and so is one whose start the
// device refused (request 0xE3 answered with a stall); neither is taken
// for an unplug.
TEST_F(HantekInput, AStallAndARefusedStartAreEndedByTheWatchdog)
{
    const Window window = Start(0.035, -0.035, true);
    ASSERT_NE(window, 0u) << "no window (the simulated 6022BE: " << scope.State() << ")";
    std::string difference;
    const PixelBuffer expected = PictureOfRecord(SquareRecord(0.035, -0.035, 10, 1000, 500000, 0.001));
    ASSERT_TRUE(ShowsStill(x, window, expected, 20000, difference)) << "first difference at " << difference;
    scope.Requests();

    ASSERT_EQ(scope.Command("fail E3 01"), "ok"); // the next start, after the stall
    ASSERT_EQ(scope.Command("stall"), "ok");
    EXPECT_TRUE(WaitFor(
        [&] { return program->Output().find("stopped delivering (nothing for 5 s); opening it again") != std::string::npos; },
        15000))
        << program->Output();
    // Other levels from here on: a picture of them is new.
    ASSERT_TRUE(scope.Square(1, 0.02, -0.02, 1000));
    ASSERT_EQ(scope.Command("resume"), "ok");
    const PixelBuffer after = PictureOfRecord(SquareRecord(0.02, -0.02, 10, 1000, 500000, 0.001));
    EXPECT_TRUE(ShowsStill(x, window, after, 25000, difference)) << "first difference at " << difference;
    const std::vector<std::string> seen = scope.Requests();
    EXPECT_TRUE(Asked(seen, "E3 01 refused"));
    const std::string said = program->Output();
    EXPECT_NE(said.find("the device delivers again"), std::string::npos) << said;
    EXPECT_EQ(said.find("went away"), std::string::npos) << said;
    ExpectCloseHidesAtOnceAndExitsZero(x, *program, window);
}
