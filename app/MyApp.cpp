#include "MyApp.h"

#include "SweepScheduler.h"
#include "WorkingFrame.h"

// The standard entry: in a release build it switches off the toolkit's
// assertions and drops debug logging before wxEntry runs.
wxIMPLEMENT_APP(MyApp);

bool MyApp::OnInit()
{
    if (!wxApp::OnInit())
        return false;

    WorkingFrame* frame = new WorkingFrame(nullptr);
    frame->Show(true);

    StartAcquisition(frame);
    return true;
}
