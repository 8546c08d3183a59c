// SPDX-License-Identifier: MIT
#include "BuiltFrame.h"
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Records which override each event reaches.
class RecordingFrame : public BuiltFrame
{
public:
    RecordingFrame()
        : BuiltFrame(nullptr, wxID_ANY, "Oscilloscope", wxDefaultPosition, wxSize(771, 352),
                     wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL)
    {
    }

    // Handler names in order of arrival. The test clears it before each step, so that events from
    // an earlier one do not count.
    std::vector<std::string> reached;

protected:
    // None of the overrides calls Skip, so an event ends here. For the close event this means that
    // the toolkit's own handler does not destroy the frame, which the later cases still use.
    void OnFrameClose(wxCloseEvent&) override { reached.push_back("OnFrameClose"); }
    void OnScopeLeave(wxMouseEvent&) override { reached.push_back("OnScopeLeave"); }
    void OnScopeMotion(wxMouseEvent&) override { reached.push_back("OnScopeMotion"); }
    void OnScopePaint(wxPaintEvent&) override { reached.push_back("OnScopePaint"); }
    void OnVerticalSizeChoice(wxCommandEvent&) override { reached.push_back("OnVerticalSizeChoice"); }
    void OnTimeBaseChoice(wxCommandEvent&) override { reached.push_back("OnTimeBaseChoice"); }
    void OnThresholdSpin(wxSpinEvent&) override { reached.push_back("OnThresholdSpin"); }
    void OnVoltUnitChoice(wxCommandEvent&) override { reached.push_back("OnVoltUnitChoice"); }
    void OnTimeUnitChoice(wxCommandEvent&) override { reached.push_back("OnTimeUnitChoice"); }
    void OnPowerButtonLeftDown(wxMouseEvent&) override { reached.push_back("OnPowerButtonLeftDown"); }
    void OnPositionSpin(wxSpinEvent&) override { reached.push_back("OnPositionSpin"); }
};

// Delivers the event synchronously: the handlers have run when this returns, so the caller can
// look at the outcome at once. The source and its id are filled in because a directly built event
// lacks them, and bindings may select by id.
void Send(wxWindow* source, wxEvent& event)
{
    event.SetEventObject(source);
    event.SetId(source->GetId());
    source->GetEventHandler()->ProcessEvent(event);
}
} // namespace

TEST(EventBinding, EachEventOnItsSourceReachesItsOverride)
{
    // Created with new because the toolkit deletes a frame itself, after Destroy.
    auto* frame = new RecordingFrame;
    struct Case
    {
        wxWindow* source;
        // Makes a fresh event of the class that fits its type; the caller owns it.
        std::function<wxEvent*()> make;
        const char* handler;
    };
    const Case cases[] = {
        {frame, [] { return new wxCloseEvent(wxEVT_CLOSE_WINDOW); }, "OnFrameClose"},
        {frame->m_scopePanel, [] { return new wxMouseEvent(wxEVT_LEAVE_WINDOW); }, "OnScopeLeave"},
        {frame->m_scopePanel, [] { return new wxMouseEvent(wxEVT_MOTION); }, "OnScopeMotion"},
        {frame->m_verticalSizeChoice, [] { return new wxCommandEvent(wxEVT_CHOICE); }, "OnVerticalSizeChoice"},
        {frame->m_timeBaseChoice, [] { return new wxCommandEvent(wxEVT_CHOICE); }, "OnTimeBaseChoice"},
        {frame->m_thresholdSpin, [] { return new wxSpinEvent(wxEVT_SPINCTRL); }, "OnThresholdSpin"},
        {frame->m_voltUnitChoice, [] { return new wxCommandEvent(wxEVT_CHOICE); }, "OnVoltUnitChoice"},
        {frame->m_timeUnitChoice, [] { return new wxCommandEvent(wxEVT_CHOICE); }, "OnTimeUnitChoice"},
        {frame->m_powerButton, [] { return new wxMouseEvent(wxEVT_LEFT_DOWN); }, "OnPowerButtonLeftDown"},
        {frame->m_positionSpin, [] { return new wxSpinEvent(wxEVT_SPINCTRL); }, "OnPositionSpin"},
    };
    for (const Case& c : cases) {
        frame->reached.clear();
        std::unique_ptr<wxEvent> event(c.make());
        Send(c.source, *event);
        // Comparing the whole list shows that the handler ran exactly once and no other did. If
        // the volt and time unit choices were swapped, both would still get a wxEVT_CHOICE, but
        // the name in the list would differ.
        EXPECT_EQ(frame->reached, std::vector<std::string>{c.handler});
    }

    // Only the panel's motion and leave are bound; the button is bound to the
    // press, not to its click.
    const std::pair<wxWindow*, wxEventType> unbound[] = {
        {frame->m_powerButton, wxEVT_BUTTON},     {frame->m_powerButton, wxEVT_LEFT_UP},
        {frame->m_verticalSizeChoice, wxEVT_MOTION}, {frame->m_thresholdSpin, wxEVT_LEAVE_WINDOW},
        {frame, wxEVT_MOTION},
    };
    for (const auto& u : unbound) {
        frame->reached.clear();
        std::unique_ptr<wxEvent> event;
        // The event's class must fit its type, because a handler bound to the type would take the
        // object as that class.
        if (u.second == wxEVT_BUTTON)
            event.reset(new wxCommandEvent(u.second));
        else
            event.reset(new wxMouseEvent(u.second));
        Send(u.first, *event);
        // The message is only evaluated when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(frame->reached.empty()) << frame->reached.front();
    }

    // Paint events come only from the toolkit: a real repaint of the panel.
    ShowOnScreen(frame, 0);
    // Drops the paints of the first showing, so that only one that follows Refresh counts.
    frame->reached.clear();
    frame->m_scopePanel->Refresh();
    // Refresh only marks the panel as due for painting; the event arrives while the loop is
    // pumped. The names are counted, not compared as a list, since other events such as a pointer
    // motion may come in between.
    EXPECT_TRUE(PumpUntil(
        [&] { return std::count(frame->reached.begin(), frame->reached.end(), "OnScopePaint") > 0; }, 3000));
    // Close would end in the override and leave the frame alive. Destroy goes past it, and the
    // pumping lets the delayed deletion happen.
    frame->Destroy();
    PumpEvents(20);
}

TEST(EventBinding, BaseHandlersPassEventsOn)
{
    // Without overrides the events go on to the toolkit: a close event on
    // the bare frame is not consumed, so the frame is destroyed as usual.
    auto* frame = new BuiltFrame(nullptr, wxID_ANY, "Oscilloscope", wxDefaultPosition, wxSize(771, 352),
                                 wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL);
    wxCommandEvent choice(wxEVT_CHOICE);
    Send(frame->m_voltUnitChoice, choice);
    // The flag starts out false, so true means that a handler ran and called Skip.
    EXPECT_TRUE(choice.GetSkipped());
    // Close returns true only if the event was handled and not vetoed. The frame is deleted in the
    // event loop, so it must not be used after the pumping.
    EXPECT_TRUE(frame->Close(true));
    PumpEvents(20);
}
