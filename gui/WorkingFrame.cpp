// SPDX-License-Identifier: MIT
#include "WorkingFrame.h"

#include "DisplayFlush.h"
#include "Graticule.h"
#include "NativePanelDraw.h"
#include "PanelImage.h"
#include "PixelBuffer.h"
#include "ScopeArithmetic.h"
#include "SinglePressFilter.h"
#include "SweepScheduler.h"

#include <wx/dcclient.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace
{
void RewriteEntries(wxChoice* choice, double factor)
{
    const unsigned int count = choice->GetCount();
    for (unsigned int i = 0; i < count; ++i)
        choice->SetString(i, RewriteEntry(choice->GetString(i).ToStdString(), factor));
}

// The selected entry of a value choice in base units; false if there is no
// selection or its text is not a number.
bool SelectedValue(wxChoice* valueChoice, wxChoice* unitChoice, double& value)
{
    const int index = valueChoice->GetSelection();
    if (index == wxNOT_FOUND)
        return false;
    double entry = 0.0;
    if (!ParseNumber(valueChoice->GetString(index).ToStdString(), entry))
        return false;
    value = EntryValue(entry, unitChoice->GetSelection());
    return true;
}

// Rewrites a value choice's entries when its unit choice really changed.
void ApplyUnitChoice(wxChoice* unitChoice, wxChoice* valueChoice, int& unitInForce)
{
    const int selection = unitChoice->GetSelection();
    if (selection == 0 && unitInForce != 0) {
        RewriteEntries(valueChoice, 0.001);
        unitInForce = 0;
    } else if (selection == 1 && unitInForce != 1) {
        RewriteEntries(valueChoice, 1000);
        unitInForce = 1;
    }
}
} // namespace

WorkingFrame::WorkingFrame(wxWindow* parent)
    : BuiltFrame(parent, wxID_ANY, "Oscilloscope", wxDefaultPosition, wxSize(771, 352),
                 wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL)
{
    m_verticalSize = 0.05;
    m_timeBase = 0.001;
    m_threshold = 0.001;
    m_gridStep = 50;
    m_timeUnit = 1;
    m_voltUnit = 1;

    m_scopePanel->GetSize(&m_width, &m_height);
    m_zeroLevel = ZeroLevelFor(m_height);

    m_screenBitmap = new PixelBuffer(m_width, m_height);
    m_gridBitmap = new PixelBuffer(m_width, m_height);
    m_sweepBitmap = new PixelBuffer(m_width, m_height);
    m_panelImage = new PanelImage(m_width, m_height);
    m_nativeDraw = new NativePanelDraw(m_scopePanel, [this](void* cairo) {
        TakeNewestPicture();
        m_panelImage->DrawOnCairo(cairo);
    });

    DrawGraticule();
    ReportEachPressOnce(m_powerButton);
    // Space and Enter on the focused button, and the click that assistive
    // technologies perform, click it rather than press it: the same switch.
    // A mouse press is handled where it lands and never reaches the native
    // button, so it never clicks it as well.
    m_powerButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        wxMouseEvent press(wxEVT_LEFT_DOWN);
        OnPowerButtonLeftDown(press);
    });
}

WorkingFrame::~WorkingFrame()
{
    delete m_nativeDraw;
    delete m_panelImage;
    delete m_sweepBitmap;
    delete m_gridBitmap;
    delete m_screenBitmap;
}

void WorkingFrame::DrawGraticule()
{
    DrawGraticuleInto(*m_gridBitmap, m_gridStep);
}

void WorkingFrame::PresentPicture(PixelBuffer& picture)
{
    std::lock_guard<std::mutex> lock(m_screenLock);
    m_screenBitmap->Swap(picture);
    ++m_presentedPicture;
    // One request until the panel has been painted: the GUI thread paints
    // the newest picture at the display's pace, however fast sweeps come,
    // and is woken once per painted frame, not once per sweep.
    if (!m_closing && !m_repaintPending) {
        m_repaintPending = true;
        if (m_nativeDraw->Active())
            m_nativeDraw->RequestRedraw();
        else
            CallAfter(&WorkingFrame::RepaintScope);
    }
}

void WorkingFrame::RepaintScope()
{
    m_scopePanel->Refresh(false);
}

void WorkingFrame::OnScopePaint(wxPaintEvent&)
{
    wxPaintDC dc(m_scopePanel);
    TakeNewestPicture();
    m_panelImage->DrawOn(dc);
}

void WorkingFrame::TakeNewestPicture()
{
    std::lock_guard<std::mutex> lock(m_screenLock);
    m_repaintPending = false; // the next picture asks for a repaint again
    // The toolkit's image is refreshed only when a sweep brought a new
    // picture; a repaint for any other reason copies the same one.
    if (m_paintedPicture != m_presentedPicture) {
        m_panelImage->Update(*m_screenBitmap);
        m_paintedPicture = m_presentedPicture;
    }
}

void WorkingFrame::OnFrameClose(wxCloseEvent&)
{
    StopAcquisition();
    {
        std::lock_guard<std::mutex> lock(m_screenLock);
        m_closing = true; // no sweep asks for a repaint from here on
    }
    Show(false);
    FlushDisplay(); // the window leaves the screen now, not after the pause
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    std::exit(0);
}

void WorkingFrame::OnVerticalSizeChoice(wxCommandEvent&)
{
    double value = 0.0;
    if (SelectedValue(m_verticalSizeChoice, m_voltUnitChoice, value))
        m_verticalSize = value;
}

void WorkingFrame::OnTimeBaseChoice(wxCommandEvent&)
{
    double value = 0.0;
    if (SelectedValue(m_timeBaseChoice, m_timeUnitChoice, value))
        m_timeBase = value;
}

void WorkingFrame::OnThresholdSpin(wxSpinEvent&)
{
    m_threshold = static_cast<double>(m_thresholdSpin->GetValue());
}

void WorkingFrame::OnVoltUnitChoice(wxCommandEvent&)
{
    ApplyUnitChoice(m_voltUnitChoice, m_verticalSizeChoice, m_voltUnit);
}

void WorkingFrame::OnTimeUnitChoice(wxCommandEvent&)
{
    ApplyUnitChoice(m_timeUnitChoice, m_timeBaseChoice, m_timeUnit);
}

void WorkingFrame::OnPositionSpin(wxSpinEvent&)
{
    m_zeroLevel = ZeroLevelForPosition(m_height, m_positionSpin->GetValue());
}

void WorkingFrame::OnScopeMotion(wxMouseEvent&)
{
    const wxPoint at = m_scopePanel->ScreenToClient(wxGetMousePosition());
    m_cursorTimeText->SetLabelText(FormatNumber(CursorMilliseconds(m_timeBase, m_width, at.x)));
    m_cursorVoltText->SetLabelText(FormatNumber(CursorMillivolts(m_verticalSize, m_height, m_zeroLevel, at.y)));
}

void WorkingFrame::OnScopeLeave(wxMouseEvent&)
{
    m_cursorTimeText->SetLabelText("0.00");
    m_cursorVoltText->SetLabelText("0.00");
}

void WorkingFrame::OnPowerButtonLeftDown(wxMouseEvent&)
{
    if (g_running) {
        g_running = false;
        m_powerButton->SetLabel("On");
    } else {
        g_running = true;
        StartAcquisition(this);
        m_powerButton->SetLabel("Off");
    }
}
