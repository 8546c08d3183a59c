// SPDX-License-Identifier: MIT
// The program under a hail of input and of starts and closes.

// gtest before any X11 header: X11 defines macros such as None and Bool.
#include <gtest/gtest.h>

#include "E2eSupport.h"

#include <dirent.h>
#include <sys/wait.h>

#include <cstdlib>
#include <random>

namespace
{
int ThreadsOf(pid_t pid)
{
    int count = 0;
    if (DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
        while (dirent* entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

int StressCycles()
{
    const char* text = std::getenv("OSC_STRESS_CYCLES");
    return text ? std::atoi(text) : 100;
}
} // namespace

TEST(Stress, TwoHundredPressesAtTheShortestTimeBase)
{
    RecordFile record;
    XDisplay x;
    ASSERT_TRUE(x);
    ScopeProcess scope({}, {{"TESTSIG_LOG", record.Path()}, {"TESTSIG_COUNT", "400"}, {"TESTSIG_VALUES", "0.025"}},
                       true);
    const Window window = x.WaitForWindow(scope.Pid(), "Oscilloscope", 15000);
    ASSERT_NE(window, 0u);
    auto label = [&] { return x.Grab(window, kPowerLabelX, kPowerLabelY, kPowerLabelWidth, kPowerLabelHeight); };
    MoveAway();
    const std::vector<std::uint8_t> off = Settled(label);

    // Switched off, the program settles at its own threads alone.
    ASSERT_TRUE(ClickAt(x, window, kPowerButtonX, kPowerButtonY));
    MoveAway();
    ASSERT_TRUE(WaitFor([&] { return label() != off; }, 3000));
    const std::vector<std::uint8_t> on = Settled(label);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int idleThreads = ThreadsOf(scope.Pid());

    // 200 presses as fast as the pointer goes: on, off, ..., on, off.
    int ox = 0, oy = 0;
    ASSERT_TRUE(x.Origin(window, ox, oy));
    ASSERT_EQ(RunCommand("xdotool mousemove " + std::to_string(ox + kPowerButtonX) + " " +
                         std::to_string(oy + kPowerButtonY) + " click --repeat 200 --delay 1 1"),
              0);
    MoveAway();
    // Each switch-on calls Initialize: 100 of them, once the program has
    // worked through the presses.
    EXPECT_TRUE(WaitFor([&] { return record.Count("init") >= 1u + 100u; }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(record.Count("init"), 1u + 100u) << "Initialize once per switch-on";
    EXPECT_TRUE(WaitFor([&] { return label() == on; }, 5000)) << "the label does not read On";

    // After the last switch-off every loop ends within a pause and a sweep.
    EXPECT_TRUE(WaitFor([&] { return ThreadsOf(scope.Pid()) <= idleThreads; }, 2000))
        << ThreadsOf(scope.Pid()) << " threads, " << idleThreads << " when idle";

    // And it still switches on.
    ASSERT_TRUE(ClickAt(x, window, kPowerButtonX, kPowerButtonY));
    MoveAway();
    EXPECT_TRUE(WaitFor([&] { return label() == off; }, 3000)) << "the label does not read Off";
    EXPECT_EQ(record.Count("VIOLATION"), 0u);
    ExpectCloseHidesAtOnceAndExitsZero(x, scope, window);
}

TEST(Stress, StartAndCloseOverAndOver)
{
    // Closed while sweeps run at 1 ms, while a sweep is inside a slow
    // library, and while the library never returns.
    const std::vector<std::pair<std::string, std::string>> libraries[] = {
        {{"TESTSIG_COUNT", "400"}},
        {{"TESTSIG_DELAY_MS", "300"}},
        {{"TESTSIG_HANG", "1"}},
    };
    std::mt19937 random(7);
    std::uniform_int_distribution<int> wait(0, 300);
    XDisplay x;
    ASSERT_TRUE(x);
    const int cycles = StressCycles();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        SCOPED_TRACE(testing::Message() << "cycle " << cycle);
        ScopeProcess scope({}, libraries[cycle % 3], true);
        const Window window = x.WaitForWindow(scope.Pid(), "Oscilloscope", 15000);
        ASSERT_NE(window, 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(wait(random)));
        x.SendDeleteWindow(window);
        int status = -1;
        ASSERT_TRUE(scope.WaitExit(5000, status)) << "hung on close";
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status)
                                       << (WCOREDUMP(status) ? " with a core dump" : "");
        ASSERT_EQ(WEXITSTATUS(status), 0);
    }
}
