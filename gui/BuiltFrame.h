// SPDX-License-Identifier: MIT
#pragma once

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>

// The main window's controls, their layout and their event bindings. Each
// handler here only passes its event on; WorkingFrame gives them their work.
class BuiltFrame : public wxFrame
{
public:
    BuiltFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
               const wxSize& size, long style);
    ~BuiltFrame() override;

    // The controls; the toolkit owns them.
    wxPanel* m_scopePanel;
    wxChoice* m_verticalSizeChoice;
    wxChoice* m_timeBaseChoice;
    wxSpinCtrl* m_thresholdSpin;
    wxChoice* m_voltUnitChoice;
    wxChoice* m_timeUnitChoice;
    wxStaticText* m_thresholdUnitLabel;
    wxStaticText* m_thresholdLabel;
    wxStaticText* m_timeBaseLabel;
    wxStaticText* m_verticalSizeLabel;
    wxStaticText* m_cursorTimeText;
    wxStaticText* m_cursorVoltText;
    wxStaticText* m_cursorTimeLabel;
    wxStaticText* m_cursorVoltLabel;
    wxButton* m_powerButton;
    wxSpinCtrl* m_positionSpin;
    wxStaticText* m_positionLabel;

protected:
    virtual void OnFrameClose(wxCloseEvent& event) { event.Skip(); }
    virtual void OnScopeLeave(wxMouseEvent& event) { event.Skip(); }
    virtual void OnScopeMotion(wxMouseEvent& event) { event.Skip(); }
    virtual void OnScopePaint(wxPaintEvent& event) { event.Skip(); }
    virtual void OnVerticalSizeChoice(wxCommandEvent& event) { event.Skip(); }
    virtual void OnTimeBaseChoice(wxCommandEvent& event) { event.Skip(); }
    virtual void OnThresholdSpin(wxSpinEvent& event) { event.Skip(); }
    virtual void OnVoltUnitChoice(wxCommandEvent& event) { event.Skip(); }
    virtual void OnTimeUnitChoice(wxCommandEvent& event) { event.Skip(); }
    virtual void OnPowerButtonLeftDown(wxMouseEvent& event) { event.Skip(); }
    virtual void OnPositionSpin(wxSpinEvent& event) { event.Skip(); }

private:
    // Grows the fixed size, once the window is shown, so that the content
    // area holds the whole layout.
    void OnSizeRefit(wxSizeEvent& event);
};
