// SPDX-License-Identifier: MIT
#include "GuiTestSupport.h"
#include "WorkingFrame.h"

#include <wx/uiaction.h>

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// A fresh window per test.
class Settings : public testing::Test
{
protected:
    void SetUp() override
    {
        frame = new WorkingFrame(nullptr);
        ShowOnScreen(frame, 50);
    }
    void TearDown() override
    {
        frame->Destroy();
        PumpEvents(20);
    }

    // Puts the real pointer over panel pixel (x, y) and waits until the time
    // read-out shows `time`. A window shown a moment ago may miss the first
    // move, so the pointer is nudged and moved again until it shows.
    bool PointAt(int x, int y, const wxString& time)
    {
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (attempt > 0)
                WarpPointer(frame->m_scopePanel->ClientToScreen(wxPoint(x + 1, y + 1)));
            WarpPointer(frame->m_scopePanel->ClientToScreen(wxPoint(x, y)));
            if (PumpUntil([&] { return frame->m_cursorTimeText->GetLabel() == time; }, 200))
                return true;
        }
        return false;
    }

    WorkingFrame* frame = nullptr;
};
} // namespace

TEST_F(Settings, ValueChoicesSetTheSettingsInBaseUnits)
{
    ChooseEntry(frame->m_verticalSizeChoice, 1);
    EXPECT_DOUBLE_EQ(frame->m_verticalSize, 0.1);
    ChooseEntry(frame->m_verticalSizeChoice, 2);
    EXPECT_DOUBLE_EQ(frame->m_verticalSize, 0.5);
    ChooseEntry(frame->m_timeBaseChoice, 2);
    EXPECT_DOUBLE_EQ(frame->m_timeBase, 0.025);
    ChooseEntry(frame->m_timeBaseChoice, 4);
    EXPECT_DOUBLE_EQ(frame->m_timeBase, 0.25);
}

TEST_F(Settings, UnitChoicesRewriteTheEntriesAndKeepTheSetting)
{
    ChooseEntry(frame->m_verticalSizeChoice, 2); // 500 mV
    ChooseEntry(frame->m_voltUnitChoice, 0);
    EXPECT_EQ(Entries(frame->m_verticalSizeChoice), (std::vector<wxString>{"0.05", "0.1", "0.5"}));
    EXPECT_EQ(frame->m_verticalSizeChoice->GetSelection(), 2);
    EXPECT_DOUBLE_EQ(frame->m_verticalSize, 0.5);
    EXPECT_EQ(frame->m_voltUnit, 0);
    ChooseEntry(frame->m_verticalSizeChoice, 1); // 0.1 Volts, not scaled
    EXPECT_DOUBLE_EQ(frame->m_verticalSize, 0.1);

    ChooseEntry(frame->m_voltUnitChoice, 0); // the unit in force again: nothing changes
    EXPECT_EQ(Entries(frame->m_verticalSizeChoice), (std::vector<wxString>{"0.05", "0.1", "0.5"}));
    EXPECT_EQ(frame->m_voltUnit, 0);

    ChooseEntry(frame->m_voltUnitChoice, 1);
    EXPECT_EQ(Entries(frame->m_verticalSizeChoice), (std::vector<wxString>{"50", "100", "500"}));
    EXPECT_EQ(frame->m_voltUnit, 1);
    EXPECT_DOUBLE_EQ(frame->m_verticalSize, 0.1);

    ChooseEntry(frame->m_timeBaseChoice, 2); // 25 mSec
    ChooseEntry(frame->m_timeUnitChoice, 0);
    EXPECT_EQ(Entries(frame->m_timeBaseChoice),
              (std::vector<wxString>{"0.001", "0.005", "0.025", "0.125", "0.25"}));
    EXPECT_EQ(frame->m_timeBaseChoice->GetSelection(), 2);
    EXPECT_DOUBLE_EQ(frame->m_timeBase, 0.025);
    ChooseEntry(frame->m_timeBaseChoice, 4);
    EXPECT_DOUBLE_EQ(frame->m_timeBase, 0.25);
    ChooseEntry(frame->m_timeUnitChoice, 1);
    ChooseEntry(frame->m_timeUnitChoice, 1);
    EXPECT_EQ(Entries(frame->m_timeBaseChoice), (std::vector<wxString>{"1", "5", "25", "125", "250"}));
    EXPECT_EQ(frame->m_timeUnit, 1);
}

TEST_F(Settings, SpinControlsSetThresholdAndZeroLine)
{
    SpinTo(frame->m_thresholdSpin, -500);
    EXPECT_EQ(frame->m_threshold, -500.0);
    SpinTo(frame->m_thresholdSpin, 1);
    EXPECT_EQ(frame->m_threshold, 1.0);
    SpinTo(frame->m_positionSpin, 10);
    EXPECT_EQ(frame->m_zeroLevel, 50);
    SpinTo(frame->m_positionSpin, -10);
    EXPECT_EQ(frame->m_zeroLevel, 150);
    SpinTo(frame->m_positionSpin, 0);
    EXPECT_EQ(frame->m_zeroLevel, 100);
}

TEST_F(Settings, ReadoutsFollowTheRealPointerAndResetOnLeaving)
{
    struct Case
    {
        int x, y;
        const char* time;
        const char* volts;
    };
    const Case cases[] = {{200, 60, "0.5", "10"}, {399, 150, "0.9975", "-12.5"}, {0, 100, "0", "0"}};
    for (const Case& c : cases) {
        EXPECT_TRUE(PointAt(c.x, c.y, c.time));
        EXPECT_EQ(frame->m_cursorTimeText->GetLabel(), c.time) << c.x;
        EXPECT_EQ(frame->m_cursorVoltText->GetLabel(), c.volts) << c.y;
    }

    // The settings in force: 250 ms across, zero line moved up to row 50.
    ChooseEntry(frame->m_timeBaseChoice, 4);
    SpinTo(frame->m_positionSpin, 10);
    EXPECT_TRUE(PointAt(200, 100, "125"));
    EXPECT_EQ(frame->m_cursorVoltText->GetLabel(), "-12.5");

    WarpPointer(frame->m_scopePanel->ClientToScreen(wxPoint(200, 260)));
    EXPECT_TRUE(PumpUntil([&] { return frame->m_cursorTimeText->GetLabel() == "0.00"; }, 1000));
    EXPECT_EQ(frame->m_cursorVoltText->GetLabel(), "0.00");
}

TEST_F(Settings, TabGoesThroughTheControlsInReadingOrder)
{
    // Row by row, left to right, with real Tab presses; the keyboard goes
    // where the pointer is on a display without a window manager.
    const std::vector<std::pair<wxWindow*, const char*>> reading = {
        {frame->m_verticalSizeChoice, "vertical size"}, {frame->m_voltUnitChoice, "volt unit"},
        {frame->m_timeBaseChoice, "time base"},         {frame->m_timeUnitChoice, "time unit"},
        {frame->m_thresholdSpin, "threshold"},          {frame->m_positionSpin, "position"},
        {frame->m_powerButton, "On/Off"}};
    // Which control holds the toolkit's focus (a choice's focus lies on a
    // button inside it, which the toolkit-neutral FindFocus does not see).
    auto focused = [&]() -> std::string {
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(frame->GetHandle()));
        for (const auto& control : reading)
            if (focus && (focus == control.first->GetHandle() ||
                          gtk_widget_is_ancestor(focus, control.first->GetHandle())))
                return control.second;
        return focus ? G_OBJECT_TYPE_NAME(focus) : "nothing";
    };
    WarpPointer(frame->m_scopePanel->ClientToScreen(wxPoint(200, 100)));
    frame->m_verticalSizeChoice->SetFocus();
    PumpEvents(100);
    std::vector<std::string> order{focused()}, expected;
    wxUIActionSimulator keys;
    for (std::size_t i = 1; i < reading.size(); ++i) {
        keys.Char(WXK_TAB);
        PumpEvents(100);
        order.push_back(focused());
    }
    for (const auto& control : reading)
        expected.push_back(control.second);
    EXPECT_EQ(order, expected);
}
