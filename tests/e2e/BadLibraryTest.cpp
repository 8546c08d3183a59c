// SPDX-License-Identifier: MIT
// The program with signal libraries that misbehave in every way we could
// think of: it must stay up, responsive and correct, and close as usual.

// gtest before any X11 header: X11 defines macros such as None and Bool.
#include <gtest/gtest.h>

#include "E2eSupport.h"

#include <algorithm>
#include <functional>

namespace
{
using Settings = std::vector<std::pair<std::string, std::string>>;
using Picture = std::function<bool(int, int)>;

// Expected when no record ever arrives: not even the graticule is drawn.
bool Black(int, int)
{
    return false;
}
// Expected when records arrive but hold nothing that can be drawn, such as no samples or only NaN.
bool GraticuleOnly(int x, int y)
{
    return GraticuleDot(x, y);
}
// The line covers columns 0 to 398; column 399 shows only the graticule. The row is captured by
// value because the returned function outlives this call.
Picture LineOnRow(int row)
{
    return [row](int x, int y) { return (y == row && x < 399) || GraticuleDot(x, y); };
}

// One misbehaviour of the test library and what the program must make of it. The settings go into
// the program's environment, which is how the library learns its part.
struct BadLibrary
{
    const char* name;
    Settings settings;
    Picture picture; // what the screen must show; null: whatever the samples say
    int settleMs;    // how long before the picture is final
};

// googletest finds this by argument-dependent lookup and prints the name in its messages instead
// of the struct's bytes.
void PrintTo(const BadLibrary& library, std::ostream* out)
{
    *out << library.name;
}

class BadLibraryTest : public testing::TestWithParam<BadLibrary>
{
};

std::vector<std::uint8_t> Region(XDisplay& x, Window window, int rx, int ry, int width, int height)
{
    return x.Grab(window, rx, ry, width, height);
}
} // namespace

// Each case runs the real program once and checks the picture, the read-outs, the button and the
// closing in turn. The later steps need the window and the resting state the earlier ones
// established.
TEST_P(BadLibraryTest, ProgramStaysUpResponsiveAndExact)
{
    const BadLibrary& library = GetParam();
    RecordFile record;
    // A copy, because the parameter is const and this run's log path has to be added.
    Settings settings = library.settings;
    settings.emplace_back("TESTSIG_LOG", record.Path());
    XDisplay x;
    ASSERT_TRUE(x);
    MoveAway(); // the read-outs rest until the pointer comes
    ScopeProcess scope({}, settings, true);
    const Window window = x.WaitForWindow(scope.Pid(), "Oscilloscope", 15000);
    ASSERT_NE(window, 0u) << "no window";

    if (library.picture) {
        std::string difference;
        // Each try stores its first wrong pixel, so after a timeout the message shows the last
        // one. The settling time is added to 3 seconds: a library that takes 2000 ms gets 5
        // seconds.
        EXPECT_TRUE(WaitFor(
            [&] { return (difference = FirstDifference(GrabPanel(x, window), library.picture)).empty(); },
            library.settleMs + 3000))
            << "first wrong pixel " << difference;
    } else {
        // With no fixed picture to wait for, the program just gets time to meet the samples; the
        // checks below then show whether it survived them.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    // The read-outs follow the pointer and rest again when it leaves.
    auto readouts = [&] { return Region(x, window, kReadoutsX, kReadoutsY, kReadoutsWidth, kReadoutsHeight); };
    // A window that has just appeared may not have drawn its controls yet.
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::vector<std::uint8_t> r = readouts();
            return std::any_of(r.begin(), r.end(), [](std::uint8_t c) { return c != 0; });
        },
        5000));
    const std::vector<std::uint8_t> resting = Settled(readouts);
    // Inside the panel, 60 rows down must change the read-outs and 260 rows down must restore the
    // resting bytes exactly, so the second point has to lie outside the area they follow.
    ASSERT_TRUE(MoveTo(x, window, kPanelX + 200, kPanelY + 60));
    EXPECT_TRUE(WaitFor([&] { return readouts() != resting; }, 3000)) << "read-outs did not follow the pointer";
    ASSERT_TRUE(MoveTo(x, window, kPanelX + 200, kPanelY + 260));
    EXPECT_TRUE(WaitFor([&] { return readouts() == resting; }, 3000)) << "read-outs did not rest";

    // The On/Off button answers: its label changes and changes back.
    auto label = [&] { return Region(x, window, kPowerLabelX, kPowerLabelY, kPowerLabelWidth, kPowerLabelHeight); };
    MoveAway();
    // The label names what a press would do, so it reads "Off" while the program is sweeping. The
    // pointer is moved away before each comparison, so that its position does not make the images
    // differ.
    const std::vector<std::uint8_t> off = Settled(label);
    MoveAway();
    ASSERT_TRUE(ClickAt(x, window, kPowerButtonX, kPowerButtonY));
    MoveAway();
    EXPECT_TRUE(WaitFor([&] { return label() != off; }, 3000)) << "the button did not switch off";
    ASSERT_TRUE(ClickAt(x, window, kPowerButtonX, kPowerButtonY));
    MoveAway();
    EXPECT_TRUE(WaitFor([&] { return label() == off; }, 3000)) << "the button did not switch on";
    if (library.picture) {
        // Switching off and on again must bring back the same picture. This compares once after a
        // short pause, without retrying.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(FirstDifference(GrabPanel(x, window), library.picture), "");
    }

    ExpectCloseHidesAtOnceAndExitsZero(x, scope, window);
    // Counted after the program has exited, so violations logged while it was closing are
    // included.
    EXPECT_EQ(record.Count("VIOLATION"), 0u);
}

// A steady 0.025 belongs on row 50 and a value next to zero on row 100, so one row is 0.0005.
// NullEveryOther expects the full line, so a null must not wipe the last picture. The swinging
// cases have no fixed picture and check only that the program keeps working. The names become part
// of the test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Libraries, BadLibraryTest,
    testing::Values(
        BadLibrary{"NullAlways", {{"TESTSIG_NULL_EVERY", "1"}, {"TESTSIG_VALUES", "0.025"}}, Black, 0},
        BadLibrary{"NullEveryOther", {{"TESTSIG_NULL_EVERY", "2"}, {"TESTSIG_VALUES", "0.025"}}, LineOnRow(50), 0},
        BadLibrary{"CountZero", {{"TESTSIG_COUNT", "0"}, {"TESTSIG_VALUES", "0.025"}}, GraticuleOnly, 0},
        BadLibrary{"CountOne", {{"TESTSIG_COUNT", "1"}, {"TESTSIG_VALUES", "0.025"}}, GraticuleOnly, 0},
        BadLibrary{"CountNegative", {{"TESTSIG_COUNT", "-5"}, {"TESTSIG_VALUES", "0.025"}}, GraticuleOnly, 0},
        BadLibrary{"CountIntMax", {{"TESTSIG_COUNT", "2147483647"}, {"TESTSIG_VALUES", "0.025"}}, LineOnRow(50), 0},
        BadLibrary{"NaN", {{"TESTSIG_VALUES", "nan"}}, GraticuleOnly, 0},
        BadLibrary{"EveryOtherNaN", {{"TESTSIG_COUNT", "400"}, {"TESTSIG_VALUES", "0.025,nan"}}, GraticuleOnly, 0},
        BadLibrary{"PlusInfinity", {{"TESTSIG_VALUES", "inf"}}, GraticuleOnly, 0},
        BadLibrary{"MinusInfinity", {{"TESTSIG_VALUES", "-inf"}}, GraticuleOnly, 0},
        BadLibrary{"Huge", {{"TESTSIG_VALUES", "1e300"}}, GraticuleOnly, 0},
        BadLibrary{"Denormal", {{"TESTSIG_VALUES", "4.9e-324"}}, LineOnRow(100), 0},
        BadLibrary{"InfinitySwings", {{"TESTSIG_COUNT", "400"}, {"TESTSIG_VALUES", "inf,-inf"}}, nullptr, 0},
        BadLibrary{"FarSwings", {{"TESTSIG_COUNT", "300"}, {"TESTSIG_VALUES", "1e300,-1e300,1e10"}}, nullptr, 0},
        BadLibrary{"SlowRequest", {{"TESTSIG_DELAY_MS", "2000"}, {"TESTSIG_VALUES", "0.025"}}, LineOnRow(50), 2000},
        BadLibrary{"RequestNeverReturns", {{"TESTSIG_HANG", "1"}}, Black, 0},
        BadLibrary{"SlowInitialize", {{"TESTSIG_INIT_DELAY_MS", "2000"}, {"TESTSIG_VALUES", "0.025"}}, LineOnRow(50), 2000},
        BadLibrary{"SlowSamples", {{"TESTSIG_SAMPLE_DELAY_US", "1000"}, {"TESTSIG_VALUES", "0.025"}}, LineOnRow(50), 1000}),
    [](const testing::TestParamInfo<BadLibrary>& info) { return std::string(info.param.name); });
