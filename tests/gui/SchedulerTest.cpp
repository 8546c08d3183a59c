// SPDX-License-Identifier: MIT
#include "GuiTestSupport.h"
#include "PixelBuffer.h"
#include "SweepScheduler.h"
#include "WorkingFrame.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>

namespace
{
int ThreadCount()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

std::vector<double> RequestTimes(const SignalLog& log)
{
    std::vector<double> times;
    for (const std::string& line : log.Lines("request ")) {
        std::istringstream in(line.substr(8));
        double t = 0;
        in >> t;
        times.push_back(t);
    }
    return times;
}

// One window for the whole suite, shown like the program's; acquisition is
// started and stopped by each test.
class Scheduler : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        frame = new WorkingFrame(nullptr);
        ShowOnScreen(frame, 100);
        g_running = false;
    }

    void SetUp() override { baselineThreads = ThreadCount(); }

    void TearDown() override
    {
        // Every loop ends within a pause and a sweep of switching off; no
        // thread of this test may outlive it.
        StopAcquisition();
        EXPECT_TRUE(PumpUntil([this] { return ThreadCount() <= baselineThreads; }, 5000))
            << ThreadCount() << " threads, " << baselineThreads << " before";
        EXPECT_TRUE(log.Lines("VIOLATION").empty()) << log.Lines("VIOLATION").front();
        SetTimeBaseEntry(0);
    }

    void Start()
    {
        g_running = true;
        StartAcquisition(frame);
        frame->m_powerButton->SetLabel("Off");
    }

    static void PressPower()
    {
        wxMouseEvent press(wxEVT_LEFT_DOWN);
        press.SetEventObject(frame->m_powerButton);
        frame->m_powerButton->GetEventHandler()->ProcessEvent(press);
    }

    static void SetTimeBaseEntry(int index) { ChooseEntry(frame->m_timeBaseChoice, index); }

    bool ScreenRowLit(int row)
    {
        PumpEvents(1);
        std::vector<std::uint8_t> screen =
            CaptureScreen(wxRect(frame->m_scopePanel->GetScreenPosition(), wxSize(400, 200)));
        for (int x = 1; x < 399; ++x) {
            const std::uint8_t* p = &screen[(row * 400 + x) * 3];
            if (!(p[0] == 0 && p[1] == 255 && p[2] == 0))
                return false;
        }
        return true;
    }

    static WorkingFrame* frame;
    SignalLog log;
    int baselineThreads = 0;
};
WorkingFrame* Scheduler::frame = nullptr;
} // namespace

TEST_F(Scheduler, SweepsRequestTheSettingsAndPauseForTheTimeBase)
{
    ConfigureTestSignal(log, {{"TESTSIG_COUNT", "3"}});
    SetTimeBaseEntry(2); // "25" mSec
    Start();
    PumpEvents(600);
    StopAcquisition();
    const std::vector<double> times = RequestTimes(log);
    ASSERT_GE(times.size(), 3u);
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], 0.025) << "sweep " << i; // the pause is never cut short
    EXPECT_LE(times.size(), 600u / 25u + 1);
    for (const std::string& line : log.Lines("request "))
        EXPECT_NE(line.find(" 0.025 0.001"), std::string::npos) << line;
    EXPECT_EQ(log.Lines("release").size(), log.Lines("set ").size());
    EXPECT_EQ(log.Lines("init").size(), 1u);
}

TEST_F(Scheduler, NullSetKeepsTheLastPicture)
{
    ConfigureTestSignal(log, {{"TESTSIG_VALUES", "0.025"}});
    Start();
    ASSERT_TRUE(PumpUntil([this] { return ScreenRowLit(50); }, 3000));
    StopAcquisition();
    ASSERT_TRUE(PumpUntil([this] { return ThreadCount() <= baselineThreads; }, 5000));

    // Now every request comes back empty, and the set would have drawn row 150.
    ConfigureTestSignal(log, {{"TESTSIG_VALUES", "-0.025"}, {"TESTSIG_NULL_EVERY", "1"}});
    Start();
    ASSERT_TRUE(PumpUntil([this] { return log.Lines("null").size() >= 5; }, 3000));
    frame->m_scopePanel->Refresh();
    PumpEvents(100);
    EXPECT_TRUE(ScreenRowLit(50));
    EXPECT_FALSE(ScreenRowLit(150));
}

TEST_F(Scheduler, SwitchingOffStopsRequestsAfterTheSweepUnderWay)
{
    ConfigureTestSignal(log, {{"TESTSIG_DELAY_MS", "150"}});
    Start();
    ASSERT_TRUE(PumpUntil([this] { return log.Lines("request ").size() >= 2; }, 3000));
    PressPower(); // while the second sweep is inside the library
    EXPECT_EQ(frame->m_powerButton->GetLabel(), "On");
    EXPECT_FALSE(g_running);
    const std::size_t requests = log.Lines("request ").size();
    PumpEvents(500);
    EXPECT_EQ(log.Lines("request ").size(), requests);
    EXPECT_EQ(log.Lines("release").size(), log.Lines("set ").size()); // the sweep under way finished
}

TEST_F(Scheduler, QuickOffAndOnRunsTwoLoopsThatNeverOverlap)
{
    ConfigureTestSignal(log, {{"TESTSIG_COUNT", "3"}, {"TESTSIG_DELAY_MS", "5"}});
    SetTimeBaseEntry(3); // "125" mSec: both presses land in one pause
    Start();
    ASSERT_TRUE(PumpUntil([this] { return log.Lines("request ").size() >= 1; }, 3000));
    PressPower();
    PressPower();
    EXPECT_EQ(frame->m_powerButton->GetLabel(), "Off");
    EXPECT_TRUE(g_running);
    EXPECT_EQ(log.Lines("init").size(), 2u); // Initialize again on every switch-on
    PumpEvents(800);
    StopAcquisition();

    // Two loops, each with its own rhythm: some requests come closer together
    // than one loop's pause allows; the library saw no overlap (TearDown).
    const std::vector<double> times = RequestTimes(log);
    ASSERT_GE(times.size(), 4u);
    double closest = 1.0;
    for (std::size_t i = 1; i < times.size(); ++i)
        closest = std::min(closest, times[i] - times[i - 1]);
    EXPECT_LT(closest, 0.120);
}

TEST_F(Scheduler, SweepWaitingForTheLockDoesNothingOnceSwitchedOff)
{
    // Slow sets, row 50 and row 150 by turns. After a quick off-and-on two
    // loops run: while a sweep of one is inside the library, a sweep of the
    // other waits for the lock.
    ConfigureTestSignal(log, {{"TESTSIG_COUNT", "400"},
                              {"TESTSIG_VALUES", "0.025,-0.025"},
                              {"TESTSIG_CYCLE", "set"},
                              {"TESTSIG_DELAY_MS", "300"}});
    Start();
    ASSERT_TRUE(PumpUntil([this] { return log.Lines("request ").size() >= 1; }, 3000));
    PressPower();
    PressPower();
    ASSERT_TRUE(g_running);
    // The second request has just entered the library; a moment later the
    // other loop's next sweep (after a 1 ms pause) is waiting for the lock.
    ASSERT_TRUE(PumpUntil([this] { return log.Lines("request ").size() >= 2; }, 3000));
    PumpEvents(50);
    PressPower();
    ASSERT_FALSE(g_running);
    const std::size_t requests = log.Lines("request ").size();

    // The sweep inside the library finishes and shows its picture; the
    // waiting one then takes the lock and must neither ask nor draw.
    ASSERT_TRUE(PumpUntil([&] { return log.Lines("release").size() >= requests; }, 3000));
    PumpEvents(100);
    const wxRect panel(frame->m_scopePanel->GetScreenPosition(), wxSize(400, 200));
    const std::vector<std::uint8_t> frozen = CaptureScreen(panel);
    PumpEvents(800);
    EXPECT_EQ(log.Lines("request ").size(), requests);
    EXPECT_TRUE(CaptureScreen(panel) == frozen) << "the frozen picture changed";
}

TEST_F(Scheduler, SettingsChangeContinuouslyWhileSweepsRun)
{
    // A flat 20 mV set: at a zero line of 100 every picture is one line, on
    // row 60, 80 or 96 for a vertical size of 50, 100 or 500 mV, whatever
    // the units, the time base and the threshold do meanwhile.
    ConfigureTestSignal(log, {{"TESTSIG_COUNT", "400"}, {"TESTSIG_VALUES", "0.02"}});
    Start();
    ASSERT_TRUE(PumpUntil([this] { return ScreenRowLit(60); }, 3000));
    std::mt19937 random(3);
    auto pick = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    const std::set<int> allowed{60, 80, 96};
    int pictures = 0;
    for (int step = 0; step < 1500; ++step) {
        switch (pick(5)) {
        case 0: ChooseEntry(frame->m_verticalSizeChoice, pick(3)); break;
        case 1: ChooseEntry(frame->m_voltUnitChoice, pick(2)); break;
        case 2: ChooseEntry(frame->m_timeBaseChoice, pick(2)); break; // 1 or 5 ms
        case 3: ChooseEntry(frame->m_timeUnitChoice, pick(2)); break;
        case 4: SpinTo(frame->m_thresholdSpin, pick(1001) - 500); break;
        }
        PumpEvents(1);
        if (step % 25 != 0)
            continue;
        const std::vector<std::uint8_t> screen =
            CaptureScreen(wxRect(frame->m_scopePanel->GetScreenPosition(), wxSize(400, 200)));
        std::set<int> rows;
        for (int y = 0; y < 200; ++y)
            for (int x = 1; x < 399; ++x)
                if (x % 5 != 0 && screen[(y * 400 + x) * 3 + 1] == 255)
                    rows.insert(y);
        ++pictures;
        ASSERT_EQ(rows.size(), 1u) << "a picture mixes settings";
        ASSERT_TRUE(allowed.count(*rows.begin())) << "trace on row " << *rows.begin();
    }
    EXPECT_GT(pictures, 10);

    // The zero line too; a sweep may see it move while it draws, so only
    // the program's health counts here.
    for (int step = 0; step < 500; ++step) {
        SpinTo(frame->m_positionSpin, pick(21) - 10);
        ChooseEntry(frame->m_verticalSizeChoice, pick(3));
        PumpEvents(1);
    }
    SpinTo(frame->m_positionSpin, 0);
    EXPECT_GT(log.Lines("set ").size(), 100u);
}
