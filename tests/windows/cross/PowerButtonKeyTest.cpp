// SPDX-License-Identifier: MIT
// The On/Off button from the keyboard under the native Windows toolkit (run
// under Wine): Space on the focused button switches acquisition once, as a
// left press does, each time (off, on with the sweep loop started, off);
// and a mouse press still switches once.
#include "PumpEvents.h"
#include "SweepScheduler.h"
#include "WorkingFrame.h"

#include <wx/button.h>
#include <wx/uiaction.h>

#include <gtest/gtest.h>

#include <string>

TEST(PowerButtonKeys, SpaceOnTheFocusedButtonSwitchesOnceEachTime)
{
    auto* frame = new WorkingFrame(nullptr);
    frame->Show(true);
    frame->Raise();
    PumpEvents(500);
    frame->m_powerButton->SetFocus();
    PumpEvents(200);
    ASSERT_EQ(wxWindow::FindFocus(), frame->m_powerButton);
    ASSERT_TRUE(g_running);

    wxUIActionSimulator keys; // real keyboard input, through the system's queue
    for (const char* label : {"On", "Off", "On"}) {
        SCOPED_TRACE(label);
        keys.Char(WXK_SPACE);
        PumpEvents(300);
        EXPECT_EQ(frame->m_powerButton->GetLabel(), label);
        EXPECT_EQ(g_running.load(), std::string(label) == "Off");
    }
    // A mouse press still switches once: it does not click the button too;
    // the second of two quick presses (a double click to Windows) as well.
    const wxRect button = frame->m_powerButton->GetScreenRect();
    for (const char* label : {"Off", "On"}) {
        SCOPED_TRACE(std::string("mouse ") + label);
        keys.MouseMove(button.GetX() + button.GetWidth() / 2, button.GetY() + button.GetHeight() / 2);
        keys.MouseClick();
        PumpEvents(300);
        EXPECT_EQ(frame->m_powerButton->GetLabel(), label);
        EXPECT_EQ(g_running.load(), std::string(label) == "Off");
    }
    StopAcquisition(); // as a close does: no sweep outlives the window
    frame->Destroy();
    PumpEvents(50);
}
