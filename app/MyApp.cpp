// SPDX-License-Identifier: MIT
#include "MyApp.h"

#include "SweepScheduler.h"
#include "WorkingFrame.h"

#include <wx/icon.h>

// The standard entry: in a release build it switches off the toolkit's
// assertions and drops debug logging before wxEntry runs.
wxIMPLEMENT_APP(MyApp);

bool MyApp::OnInit()
{
    if (!wxApp::OnInit())
        return false;

    WorkingFrame* frame = new WorkingFrame(nullptr);
#ifdef __WXMSW__
    frame->SetIcon(wxICON(aaaa)); // the program's own, for the title bar and the taskbar
#endif
    frame->Show(true);

    StartAcquisition(frame);
    return true;
}
