// SPDX-License-Identifier: MIT
// gtest before any X11 header: X11 defines macros such as None and Bool.
#include <gtest/gtest.h>

#include "E2eSupport.h"

#include <X11/Xlib.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>


// Runs the program as a process of its own on an X display and checks how it starts and ends: the
// size and place of its window, a close while it runs or is switched off, and a --help call that
// ends without a window. Each test connects to the display first, then starts the process and
// finds its window by process id and title. Where the acquisition matters, the program logs to a
// RecordFile named in TESTSIG_LOG, and the test counts lines there.
TEST(StartClose, WindowOpensCentredAndClosingEndsWithStatusZero)
{
    XDisplay x;
    ASSERT_TRUE(x) << "no X display";
    ScopeProcess scope({}, {}, false);
    const Window window = x.WaitForWindow(scope.Pid(), "Oscilloscope", 15000);
    ASSERT_NE(window, 0u) << "the window did not appear";

    // The error handler that XDisplay sets holds for the whole process, so it covers this second
    // connection too: a failed request returns 0 instead of ending the test.
    Display* display = XOpenDisplay(nullptr);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(display, window, &attributes));
    EXPECT_EQ(attributes.width, 771);
    EXPECT_EQ(attributes.height, 352);
    int ox = 0, oy = 0;
    ASSERT_TRUE(x.Origin(window, ox, oy));
    // On a screen 1280 wide this is (1280 - 771) / 2 = 254, with the half pixel dropped, hence the
    // tolerance of 1.
    EXPECT_NEAR(ox, (DisplayWidth(display, DefaultScreen(display)) - 771) / 2, 1);
    EXPECT_NEAR(oy, (DisplayHeight(display, DefaultScreen(display)) - 352) / 2, 1);
    XCloseDisplay(display);

    ExpectCloseHidesAtOnceAndExitsZero(x, scope, window);
}

TEST(StartClose, ClosingWhileSwitchedOffAlsoEndsWithStatusZero)
{
    XDisplay x;
    ASSERT_TRUE(x);
    RecordFile record;
    ScopeProcess scope({}, {{"TESTSIG_LOG", record.Path()}}, true);
    const Window window = x.WaitForWindow(scope.Pid(), "Oscilloscope", 15000);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(ClickAt(x, window, kPowerButtonX, kPowerButtonY));
    // The first pause lets a request already under way reach the record before it is counted; the
    // second gives a running acquisition time to add another.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::size_t requests = record.Count("request ");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(record.Count("request "), requests) << "acquisition did not switch off";
    ExpectCloseHidesAtOnceAndExitsZero(x, scope, window);
}

TEST(StartClose, HelpPrintsUsageAndOpensNoWindow)
{
    XDisplay x;
    ASSERT_TRUE(x);
    RecordFile record;
    ScopeProcess scope({"--help"}, {{"TESTSIG_LOG", record.Path()}}, true, true);
    int status = -1;
    bool sawWindow = false;
    const auto start = std::chrono::steady_clock::now();
    // WaitExit is also the pause between looks for a window, and sawWindow keeps the first
    // sighting.
    while (!scope.WaitExit(20, status) && SecondsSince(start) < 15)
        sawWindow = sawWindow || x.HasViewableWindow(scope.Pid());
    ASSERT_FALSE(scope.Running()) << "--help did not end the program";
    EXPECT_FALSE(sawWindow);
    EXPECT_NE(scope.Output().find("Usage"), std::string::npos) << scope.Output();
    EXPECT_EQ(record.Count("init"), 0u) << "acquisition started";
}
