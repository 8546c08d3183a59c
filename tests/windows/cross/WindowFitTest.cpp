// SPDX-License-Identifier: MIT
// The window as the native Windows toolkit lays it out (run under Wine):
// the whole layout inside the client area with nothing overlapping, the
// panel where the picture arithmetic expects it, and every control as large
// as its text needs.
#include "LayoutChecks.h"
#include "PumpEvents.h"
#include "WorkingFrame.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/gdicmn.h>
#include <wx/utils.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace
{
// What the toolkit needs for the control's text: its best size with no
// minimum size set (the minimum is part of the best size otherwise).
wxSize NaturalSize(wxWindow* control)
{
    const wxSize given = control->GetMinSize();
    control->SetMinSize(wxDefaultSize);
    control->InvalidateBestSize();
    const wxSize natural = control->GetBestSize();
    control->SetMinSize(given);
    control->InvalidateBestSize();
    return natural;
}

class WindowFit : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        frame = new WorkingFrame(nullptr);
        frame->Show(true);
        PumpEvents(500);
    }
    static void TearDownTestSuite()
    {
        frame->Destroy();
        PumpEvents(50);
    }
    static WorkingFrame* frame;
};
WorkingFrame* WindowFit::frame = nullptr;
} // namespace

TEST_F(WindowFit, WholeLayoutLiesInsideTheClientAreaWithoutOverlap)
{
    // The text size the test runs at (with-wine sets WINE_LOG_PIXELS).
    const char* logPixels = std::getenv("WINE_LOG_PIXELS");
    EXPECT_EQ(wxGetDisplayPPI().y, logPixels ? std::atoi(logPixels) : 96);

    EXPECT_GE(frame->GetClientSize().x, 771);
    EXPECT_GE(frame->GetClientSize().y, 352);
    EXPECT_EQ(frame->GetMinSize(), frame->GetMaxSize()); // a fixed size
    EXPECT_EQ(frame->m_scopePanel->GetRect(), wxRect(40, 60, 400, 200));
    EXPECT_GE(frame->GetChildren().size(), 14u);
    ExpectChildrenInsideWithoutOverlap(frame);
}

TEST_F(WindowFit, EveryControlIsAsLargeAsItsTextNeeds)
{
    for (wxWindow* control : {(wxWindow*)frame->m_voltUnitChoice, (wxWindow*)frame->m_timeUnitChoice,
                              (wxWindow*)frame->m_verticalSizeChoice, (wxWindow*)frame->m_timeBaseChoice,
                              (wxWindow*)frame->m_thresholdSpin, (wxWindow*)frame->m_positionSpin,
                              (wxWindow*)frame->m_powerButton, (wxWindow*)frame->m_verticalSizeLabel,
                              (wxWindow*)frame->m_timeBaseLabel, (wxWindow*)frame->m_thresholdLabel,
                              (wxWindow*)frame->m_thresholdUnitLabel, (wxWindow*)frame->m_positionLabel,
                              (wxWindow*)frame->m_cursorTimeLabel, (wxWindow*)frame->m_cursorVoltLabel}) {
        const wxSize natural = NaturalSize(control);
        EXPECT_GE(control->GetSize().x, natural.x) << Describe(control);
        EXPECT_GE(control->GetSize().y, natural.y) << Describe(control);
    }
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // The layout at the prefix's text size itself: Wine 10, like Windows,
    // tells a program that is not DPI-aware (the oscilloscope is not) 96
    // dots per inch and enlarges its window instead, where Wine 8 told it
    // the real figure.
    SetProcessDPIAware();
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "cannot start the toolkit\n");
        return 2;
    }
    wxGUIEventLoop loop;
    wxEventLoopBase::SetActive(&loop);
    const int result = RUN_ALL_TESTS();
    // The frame's acquisition threads may still be running, as in the
    // program itself: end the process the way the program does.
    std::fflush(nullptr);
    std::exit(result);
}
