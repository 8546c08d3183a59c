// SPDX-License-Identifier: MIT
#include "GuiTestSupport.h"
#include "WorkingFrame.h"

#include <wx/gbsizer.h>

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Checks the geometry and starting state of one WorkingFrame that all tests of the suite share.
// SetUpTestSuite builds and shows it, the tests compare its controls' sizes, positions and labels
// with fixed values or with each other, and TearDownTestSuite destroys it. What one test changes
// stays for the next; the only change made is a resize that is expected to have no effect.
// ControlGrid reaches the nested sizer whose row heights give the expected place of the bottom
// row.
class WindowLayout : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        frame = new WorkingFrame(nullptr);
        ShowOnScreen(frame, 200);
    }
    static void TearDownTestSuite()
    {
        // Destroy() on a top-level window only queues the deletion, so events must still be pumped
        // for the frame to go. The pointer is not reset and must not be used after this.
        frame->Destroy();
        PumpEvents(50);
    }

    static wxGridBagSizer* ControlGrid()
    {
        // Both casts are unchecked: the frame's sizer must be a wxGridBagSizer, and the item at
        // row 3, column 5 must exist and hold another one. wxGBPosition takes the row first.
        auto* main = static_cast<wxGridBagSizer*>(frame->GetSizer());
        return static_cast<wxGridBagSizer*>(main->FindItemAtPosition(wxGBPosition(3, 5))->GetSizer());
    }

    // Static because gtest makes a new fixture object for each test, while the frame has to
    // outlive them all.
    static WorkingFrame* frame;
};
WorkingFrame* WindowLayout::frame = nullptr;

} // namespace

TEST_F(WindowLayout, FixedSizeTitledWindow)
{
    EXPECT_EQ(frame->GetTitle(), "Oscilloscope");
    EXPECT_EQ(frame->GetSize(), wxSize(771, 352));
    EXPECT_EQ(frame->GetClientSize(), wxSize(771, 352));
    // Equal minimum and maximum leave exactly one size the window can take.
    EXPECT_EQ(frame->GetMinSize(), wxSize(771, 352));
    EXPECT_EQ(frame->GetMaxSize(), wxSize(771, 352));
    EXPECT_TRUE(frame->HasFlag(wxRESIZE_BORDER)); // the style asked for; the size hints pin it
    frame->SetSize(900, 500);                     // dragging the border cannot grow it
    // The resize goes through the window system; its answer has to be processed before the size is
    // read again.
    PumpEvents(50);
    EXPECT_EQ(frame->GetSize(), wxSize(771, 352));
    EXPECT_EQ(frame->GetMenuBar(), nullptr);
    EXPECT_EQ(frame->GetStatusBar(), nullptr);
}

TEST_F(WindowLayout, ControlsAndTheirInitialState)
{
    EXPECT_EQ(Entries(frame->m_verticalSizeChoice), (std::vector<wxString>{"50", "100", "500"}));
    EXPECT_EQ(Entries(frame->m_timeBaseChoice), (std::vector<wxString>{"1", "5", "25", "125", "250"}));
    EXPECT_EQ(Entries(frame->m_voltUnitChoice), (std::vector<wxString>{"Volts", "mV"}));
    EXPECT_EQ(Entries(frame->m_timeUnitChoice), (std::vector<wxString>{"Sec", "mSec"}));
    // Selections are indexes into the lists above: 0 is "50" and "1", while 1 is "mV" and "mSec".
    EXPECT_EQ(frame->m_verticalSizeChoice->GetSelection(), 0);
    EXPECT_EQ(frame->m_timeBaseChoice->GetSelection(), 0);
    EXPECT_EQ(frame->m_voltUnitChoice->GetSelection(), 1);
    EXPECT_EQ(frame->m_timeUnitChoice->GetSelection(), 1);

    EXPECT_EQ(frame->m_thresholdSpin->GetMin(), -500);
    EXPECT_EQ(frame->m_thresholdSpin->GetMax(), 500);
    EXPECT_EQ(frame->m_thresholdSpin->GetValue(), 1);
    EXPECT_EQ(frame->m_positionSpin->GetMin(), -10);
    EXPECT_EQ(frame->m_positionSpin->GetMax(), 10);
    EXPECT_EQ(frame->m_positionSpin->GetValue(), 0);
    // wxALIGN_LEFT is zero and cannot be tested for, so left alignment shows as neither of the
    // other two bits being set.
    EXPECT_EQ(frame->m_thresholdSpin->GetWindowStyleFlag() & (wxALIGN_RIGHT | wxALIGN_CENTRE_HORIZONTAL), 0);

    const std::pair<wxStaticText*, const char*> labels[] = {
        {frame->m_thresholdUnitLabel, "mVolts"}, {frame->m_thresholdLabel, "Treshold"},
        {frame->m_timeBaseLabel, "TimeBase"},    {frame->m_verticalSizeLabel, "VerticalSize"},
        {frame->m_cursorTimeText, "0.00"},       {frame->m_cursorVoltText, "0.00"},
        {frame->m_cursorTimeLabel, "ms:"},       {frame->m_cursorVoltLabel, "mv:"},
        {frame->m_positionLabel, "Position"}};
    for (const auto& label : labels) {
        EXPECT_EQ(label.first->GetLabel(), label.second);
        // Sizers only arrange windows and are never their parent, so even labels in nested grids
        // are children of the frame.
        EXPECT_EQ(label.first->GetParent(), frame);
    }
    EXPECT_EQ(frame->m_powerButton->GetLabel(), "Off");
    EXPECT_EQ(frame->m_powerButton->GetSize(), wxSize(45, 23));
    EXPECT_TRUE(frame->m_scopePanel->HasFlag(wxTAB_TRAVERSAL));
    EXPECT_EQ(frame->m_scopePanel->GetParent(), frame);
    // This is a limit, not the laid-out size, which is 400 by 200.
    EXPECT_EQ(frame->m_scopePanel->GetMaxSize(), wxSize(500, 500));
    EXPECT_EQ(frame->m_verticalSizeChoice->GetSize().x, 100);
    EXPECT_EQ(frame->m_voltUnitChoice->GetSize().x, 55);
    EXPECT_EQ(frame->m_timeUnitChoice->GetSize().x, 55);
    EXPECT_EQ(frame->m_thresholdSpin->GetSize().x, 100);
    EXPECT_EQ(frame->m_positionSpin->GetSize().x, 100);
}

TEST_F(WindowLayout, GridsPlaceTheControls)
{
    // Main grid: three empty rows (20 px each) above and four empty columns
    // (10 px each) left of the panel; the control grid right beside it.
    EXPECT_EQ(frame->m_scopePanel->GetRect(), wxRect(40, 60, 400, 200));
    // The frame's own numbers must agree with the panel's rectangle, with the zero level at half
    // its height: 200 / 2 = 100.
    EXPECT_EQ(frame->m_width, 400);
    EXPECT_EQ(frame->m_height, 200);
    EXPECT_EQ(frame->m_zeroLevel, 100);
    EXPECT_EQ(ControlGrid()->GetPosition(), wxPoint(440, 60));

    // Control grid: an empty column and a blank row before each line, every
    // control 5 px inside its cell's top left corner.
    EXPECT_EQ(frame->m_verticalSizeChoice->GetPosition(), wxPoint(440 + 10 + 5, 60 + 20 + 5));
    // Positions are relative to the parent window, not to the sizer, so controls from different
    // grids can be compared directly.
    auto x = [](wxWindow* w) { return w->GetPosition().x; };
    auto y = [](wxWindow* w) { return w->GetPosition().y; };
    // Columns.
    for (wxWindow* w : {(wxWindow*)frame->m_timeBaseChoice, (wxWindow*)frame->m_thresholdSpin,
                        (wxWindow*)frame->m_positionSpin})
        EXPECT_EQ(x(w), x(frame->m_verticalSizeChoice));
    for (wxWindow* w : {(wxWindow*)frame->m_timeUnitChoice, (wxWindow*)frame->m_thresholdUnitLabel,
                        (wxWindow*)frame->m_positionLabel})
        EXPECT_EQ(x(w), x(frame->m_voltUnitChoice));
    for (wxWindow* w : {(wxWindow*)frame->m_timeBaseLabel, (wxWindow*)frame->m_thresholdLabel})
        EXPECT_EQ(x(w), x(frame->m_verticalSizeLabel));
    EXPECT_LT(x(frame->m_verticalSizeChoice), x(frame->m_voltUnitChoice));
    EXPECT_LT(x(frame->m_voltUnitChoice), x(frame->m_verticalSizeLabel));
    EXPECT_GE(x(frame->m_powerButton), x(frame->m_verticalSizeLabel) ); // third column, left-aligned
    EXPECT_EQ(x(frame->m_powerButton), x(frame->m_verticalSizeLabel));
    // Rows.
    EXPECT_EQ(y(frame->m_voltUnitChoice), y(frame->m_verticalSizeChoice));
    EXPECT_EQ(y(frame->m_verticalSizeLabel), y(frame->m_verticalSizeChoice));
    EXPECT_EQ(y(frame->m_timeUnitChoice), y(frame->m_timeBaseChoice));
    EXPECT_EQ(y(frame->m_timeBaseLabel), y(frame->m_timeBaseChoice));
    EXPECT_EQ(y(frame->m_thresholdUnitLabel), y(frame->m_thresholdSpin));
    EXPECT_EQ(y(frame->m_thresholdLabel), y(frame->m_thresholdSpin));
    EXPECT_EQ(y(frame->m_positionLabel), y(frame->m_positionSpin));
    EXPECT_LT(y(frame->m_verticalSizeChoice), y(frame->m_timeBaseChoice));
    EXPECT_LT(y(frame->m_timeBaseChoice), y(frame->m_thresholdSpin));
    EXPECT_LT(y(frame->m_thresholdSpin), y(frame->m_positionSpin));
    EXPECT_LT(y(frame->m_positionSpin), y(frame->m_cursorTimeLabel));

    // Row 8: the read-outs in the first column, 10 + 5 px into their grid
    // ("ms:", time, blank column, "mv:", voltage); the button at the bottom
    // of its cell.
    const wxArrayInt rows = ControlGrid()->GetRowHeights();
    // Row heights follow from the controls in them, so the top of row 8 is found by adding rows 0
    // to 7 to the grid's top at 60. The sum counts no gap between rows.
    int row8Top = 60;
    for (int r = 0; r < 8; ++r)
        row8Top += rows[r];
    const int row8Bottom = row8Top + rows[8];
    // Across, 440 is the grid's left edge, 10 its empty column, then 10 + 5 inside the nested
    // grid: 465.
    EXPECT_EQ(frame->m_cursorTimeLabel->GetPosition(), wxPoint(440 + 10 + 10 + 5, row8Top + 20 + 5));
    // GetBottom() is the last pixel row inside the button, hence the + 1; the 5 is the border
    // below. With a row ending at 300 the button's last pixel row is 294.
    EXPECT_EQ(frame->m_powerButton->GetRect().GetBottom() + 1 + 5, row8Bottom);
    EXPECT_EQ(y(frame->m_cursorTimeText), y(frame->m_cursorTimeLabel));
    EXPECT_EQ(y(frame->m_cursorVoltLabel), y(frame->m_cursorTimeLabel));
    EXPECT_LT(x(frame->m_cursorTimeLabel), x(frame->m_cursorTimeText));
    EXPECT_LT(x(frame->m_cursorTimeText), x(frame->m_cursorVoltLabel));
    EXPECT_LT(x(frame->m_cursorVoltLabel), x(frame->m_cursorVoltText));
    // At least the blank column of 10 px and a 5 px border on either side must separate the two.
    EXPECT_GE(x(frame->m_cursorVoltLabel) - frame->m_cursorTimeText->GetRect().GetRight(), 10 + 5 + 5);
}
