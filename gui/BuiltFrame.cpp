// SPDX-License-Identifier: MIT
#include "BuiltFrame.h"

#include "AccessibleLabels.h"
#include "CompactControlStyle.h"
#include "ContentFit.h"

#include <wx/gbsizer.h>

namespace
{
// Builds the main window in one pass: a scope panel on the left, a nested grid of controls with a
// cursor readout on the right, then tab order, accessible names, size and event bindings. The
// compact style has to be installed before the first control is made, and the sizer set before the
// frame is fitted to its content. OnSizeRefit repeats that fit while the window is shown, and the
// destructor undoes the constructor's bindings.
wxGridBagSizer* NewGrid()
{
    // No gaps between cells: spacing comes from each item's border, and from skipped rows and
    // columns, which take the sizer's empty cell size. Moving an item into a skipped row or column
    // therefore changes the margins.
    auto* grid = new wxGridBagSizer(0, 0);
    grid->SetFlexibleDirection(wxBOTH);
    grid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
    return grid;
}

wxStaticText* NewLabel(wxWindow* parent, const wxString& text)
{
    auto* label = new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0);
    // -1 turns wrapping off, so a label stays on one line.
    label->Wrap(-1);
    return label;
}

// Takes effect only on items whose flags name sides, such as wxALL; items added with flag 0 get no
// border.
constexpr int kBorder = 5;
} // namespace

BuiltFrame::BuiltFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                       const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style)
{
    // The widths below were chosen for compact controls; make GTK's match
    // before any control measures itself.
    InstallCompactControlStyle();

    // Equal minimum and maximum keep the user from resizing the frame. The same 771 by 352 is
    // passed to both GrowToHoldLayout calls below, so the three belong together.
    SetSizeHints(wxSize(771, 352), wxSize(771, 352));

    wxGridBagSizer* mainGrid = NewGrid();

    // Added without wxEXPAND or a proportion, so the sizer gives the panel its 400 by 200 minimum,
    // not the larger maximum.
    m_scopePanel = new wxPanel(this, wxID_ANY, wxPoint(0, 0), wxSize(400, 200), wxTAB_TRAVERSAL);
    m_scopePanel->SetMinSize(wxSize(400, 200));
    m_scopePanel->SetMaxSize(wxSize(500, 500));
    mainGrid->Add(m_scopePanel, wxGBPosition(3, 4), wxGBSpan(1, 1), 0, kBorder);

    wxGridBagSizer* controlGrid = NewGrid();

    // The count passed to each wxChoice must equal the length of its array, here 3.
    const wxString verticalSizes[] = {"50", "100", "500"};
    m_verticalSizeChoice = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxSize(100, -1), 3, verticalSizes, 0);
    m_verticalSizeChoice->SetSelection(0);
    controlGrid->Add(m_verticalSizeChoice, wxGBPosition(1, 1), wxGBSpan(1, 1), wxALL, kBorder);

    const wxString timeBases[] = {"1", "5", "25", "125", "250"};
    m_timeBaseChoice = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxSize(100, -1), 5, timeBases, 0);
    m_timeBaseChoice->SetSelection(0);
    controlGrid->Add(m_timeBaseChoice, wxGBPosition(3, 1), wxGBSpan(1, 1), wxALL, kBorder);

    // The starting value is the last argument, 1, not the empty text; the control keeps values
    // within -500 to 500.
    m_thresholdSpin = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(100, -1),
                                     wxSP_ARROW_KEYS, -500, 500, 1);
    controlGrid->Add(m_thresholdSpin, wxGBPosition(5, 1), wxGBSpan(1, 1), wxALL, kBorder);

    const wxString voltUnits[] = {"Volts", "mV"};
    m_voltUnitChoice = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxSize(55, -1), 2, voltUnits, 0);
    // Index 1 is "mV": with index 0 of the size list the window opens at 50 mV.
    m_voltUnitChoice->SetSelection(1);
    controlGrid->Add(m_voltUnitChoice, wxGBPosition(1, 2), wxGBSpan(1, 1), wxALL, kBorder);

    const wxString timeUnits[] = {"Sec", "mSec"};
    m_timeUnitChoice = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxSize(55, -1), 2, timeUnits, 0);
    // Likewise index 1 is "mSec", so the time base opens at 1 mSec.
    m_timeUnitChoice->SetSelection(1);
    controlGrid->Add(m_timeUnitChoice, wxGBPosition(3, 2), wxGBSpan(1, 1), wxALL, kBorder);

    m_thresholdUnitLabel = NewLabel(this, "mVolts");
    controlGrid->Add(m_thresholdUnitLabel, wxGBPosition(5, 2), wxGBSpan(1, 1), wxALL, kBorder);

    m_thresholdLabel = NewLabel(this, "Treshold");
    controlGrid->Add(m_thresholdLabel, wxGBPosition(5, 3), wxGBSpan(1, 1), wxALL, kBorder);

    // The grid position, not the order of creation, places a label: row 3 puts it beside the time
    // base controls.
    m_timeBaseLabel = NewLabel(this, "TimeBase");
    controlGrid->Add(m_timeBaseLabel, wxGBPosition(3, 3), wxGBSpan(1, 1), wxALL, kBorder);

    m_verticalSizeLabel = NewLabel(this, "VerticalSize");
    controlGrid->Add(m_verticalSizeLabel, wxGBPosition(1, 3), wxGBSpan(1, 1), wxALL, kBorder);

    // A grid of its own keeps the readout's five columns out of the control grid, where it fills a
    // single cell. It reads "ms: 0.00", an empty column, then "mv: 0.00".
    wxGridBagSizer* readoutGrid = NewGrid();

    m_cursorTimeText = NewLabel(this, "0.00");
    readoutGrid->Add(m_cursorTimeText, wxGBPosition(1, 2), wxGBSpan(1, 1), wxALL, kBorder);

    m_cursorVoltText = NewLabel(this, "0.00");
    readoutGrid->Add(m_cursorVoltText, wxGBPosition(1, 5), wxGBSpan(1, 1), wxALL, kBorder);

    m_cursorTimeLabel = NewLabel(this, "ms:");
    readoutGrid->Add(m_cursorTimeLabel, wxGBPosition(1, 1), wxGBSpan(1, 1), wxALL, kBorder);

    m_cursorVoltLabel = NewLabel(this, "mv:");
    readoutGrid->Add(m_cursorVoltLabel, wxGBPosition(1, 4), wxGBSpan(1, 1), wxALL, kBorder);

    controlGrid->Add(readoutGrid, wxGBPosition(8, 1), wxGBSpan(1, 1), 0, kBorder);

    m_powerButton = new wxButton(this, wxID_ANY, "Off", wxDefaultPosition, wxSize(45, 23), 0);
    controlGrid->Add(m_powerButton, wxGBPosition(8, 3), wxGBSpan(1, 1), wxALL | wxALIGN_BOTTOM, kBorder);

    // Runs from -10 to 10 and starts in the middle, at 0.
    m_positionSpin = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(100, -1),
                                    wxSP_ARROW_KEYS, -10, 10, 0);
    controlGrid->Add(m_positionSpin, wxGBPosition(7, 1), wxGBSpan(1, 1), wxALL, kBorder);

    m_positionLabel = NewLabel(this, "Position");
    controlGrid->Add(m_positionLabel, wxGBPosition(7, 2), wxGBSpan(1, 1), wxALL, kBorder);

    mainGrid->Add(controlGrid, wxGBPosition(3, 5), wxGBSpan(1, 1), 0, kBorder);

    // Larger fonts need more than the fixed widths; at default fonts these
    // change nothing.
    for (wxWindow* control : {(wxWindow*)m_verticalSizeChoice, (wxWindow*)m_timeBaseChoice,
                              (wxWindow*)m_thresholdSpin, (wxWindow*)m_voltUnitChoice,
                              (wxWindow*)m_timeUnitChoice, (wxWindow*)m_powerButton,
                              (wxWindow*)m_positionSpin})
        KeepNaturalSize(control);

    // Tab goes through the controls in reading order, row by row and left
    // to right, however they were made; each value control is named by its
    // row for assistive technologies.
    m_voltUnitChoice->MoveAfterInTabOrder(m_verticalSizeChoice);
    // Each call anchors on the control placed by the call before, so these lines work as a chain
    // and their order matters.
    m_timeBaseChoice->MoveAfterInTabOrder(m_voltUnitChoice);
    m_timeUnitChoice->MoveAfterInTabOrder(m_timeBaseChoice);
    m_thresholdSpin->MoveAfterInTabOrder(m_timeUnitChoice);
    m_positionSpin->MoveAfterInTabOrder(m_thresholdSpin);
    m_powerButton->MoveAfterInTabOrder(m_positionSpin);
    // A number and its unit share the row's label, so that label names two controls. The power
    // button needs none, as it carries its own text.
    LabelForAssistiveTechnologies(m_verticalSizeChoice, m_verticalSizeLabel);
    LabelForAssistiveTechnologies(m_voltUnitChoice, m_verticalSizeLabel);
    LabelForAssistiveTechnologies(m_timeBaseChoice, m_timeBaseLabel);
    LabelForAssistiveTechnologies(m_timeUnitChoice, m_timeBaseLabel);
    LabelForAssistiveTechnologies(m_thresholdSpin, m_thresholdLabel);
    LabelForAssistiveTechnologies(m_positionSpin, m_positionLabel);

    // The frame now owns the main grid and the grids nested in it. Centring comes last because it
    // depends on the final size.
    SetSizer(mainGrid);
    GrowToHoldLayout(this, wxSize(771, 352));
    Layout();
    Centre(wxBOTH);

    Bind(wxEVT_CLOSE_WINDOW, &BuiltFrame::OnFrameClose, this);
    // The panel's mouse and paint events are handled by the frame, but mouse positions stay in the
    // panel's coordinates and a paint DC must be made for the panel.
    m_scopePanel->Bind(wxEVT_LEAVE_WINDOW, &BuiltFrame::OnScopeLeave, this);
    m_scopePanel->Bind(wxEVT_MOTION, &BuiltFrame::OnScopeMotion, this);
    m_scopePanel->Bind(wxEVT_PAINT, &BuiltFrame::OnScopePaint, this);
    m_verticalSizeChoice->Bind(wxEVT_CHOICE, &BuiltFrame::OnVerticalSizeChoice, this);
    m_timeBaseChoice->Bind(wxEVT_CHOICE, &BuiltFrame::OnTimeBaseChoice, this);
    m_thresholdSpin->Bind(wxEVT_SPINCTRL, &BuiltFrame::OnThresholdSpin, this);
    m_voltUnitChoice->Bind(wxEVT_CHOICE, &BuiltFrame::OnVoltUnitChoice, this);
    m_timeUnitChoice->Bind(wxEVT_CHOICE, &BuiltFrame::OnTimeUnitChoice, this);
    m_powerButton->Bind(wxEVT_LEFT_DOWN, &BuiltFrame::OnPowerButtonLeftDown, this);
    m_positionSpin->Bind(wxEVT_SPINCTRL, &BuiltFrame::OnPositionSpin, this);

    // What the frame counts beyond its content (GTK's client-side title bar
    // and shadows on Wayland, a window manager's frame) is known only once
    // the window is on the screen.
    Bind(wxEVT_SIZE, &BuiltFrame::OnSizeRefit, this);
}

// Fits the frame again after a size event, when the space its decorations take may have become
// known.
void BuiltFrame::OnSizeRefit(wxSizeEvent& event)
{
    event.Skip(); // the sizer lays the content out as usual
    // Size events before the window is shown are left to the constructor's own fit. CallAfter puts
    // the refit off until the current event is done, so the frame is not resized from inside its
    // own size handler.
    if (IsShown())
        CallAfter([this] {
            // Centres only when the fit reports a change; otherwise any size event would pull back
            // a window the user has moved.
            if (GrowToHoldLayout(this, wxSize(771, 352)))
                Centre(wxBOTH);
        });
}

// Runs while the child controls still exist, since the base class destroys them afterwards; their
// late events then cannot reach a half-destroyed frame. Each Unbind must repeat the event type,
// method and handler object of its Bind, or it removes nothing.
BuiltFrame::~BuiltFrame()
{
    Unbind(wxEVT_CLOSE_WINDOW, &BuiltFrame::OnFrameClose, this);
    m_scopePanel->Unbind(wxEVT_LEAVE_WINDOW, &BuiltFrame::OnScopeLeave, this);
    m_scopePanel->Unbind(wxEVT_MOTION, &BuiltFrame::OnScopeMotion, this);
    m_scopePanel->Unbind(wxEVT_PAINT, &BuiltFrame::OnScopePaint, this);
    m_verticalSizeChoice->Unbind(wxEVT_CHOICE, &BuiltFrame::OnVerticalSizeChoice, this);
    m_timeBaseChoice->Unbind(wxEVT_CHOICE, &BuiltFrame::OnTimeBaseChoice, this);
    m_thresholdSpin->Unbind(wxEVT_SPINCTRL, &BuiltFrame::OnThresholdSpin, this);
    m_voltUnitChoice->Unbind(wxEVT_CHOICE, &BuiltFrame::OnVoltUnitChoice, this);
    m_timeUnitChoice->Unbind(wxEVT_CHOICE, &BuiltFrame::OnTimeUnitChoice, this);
    m_powerButton->Unbind(wxEVT_LEFT_DOWN, &BuiltFrame::OnPowerButtonLeftDown, this);
    m_positionSpin->Unbind(wxEVT_SPINCTRL, &BuiltFrame::OnPositionSpin, this);
    Unbind(wxEVT_SIZE, &BuiltFrame::OnSizeRefit, this);
}
