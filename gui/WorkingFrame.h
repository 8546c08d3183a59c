// SPDX-License-Identifier: MIT
#pragma once

#include "BuiltFrame.h"

#include <atomic>
#include <mutex>

class NativePanelDraw;
class PanelImage;
class PixelBuffer;

// The main window: the settings that sweeps read, the scope screen's
// geometry, the graticule and screen buffers, and the handlers' work.
class WorkingFrame : public BuiltFrame
{
public:
    explicit WorkingFrame(wxWindow* parent);
    ~WorkingFrame() override;

    void DrawGraticule();

    // Called by a sweep once its picture in `picture` is complete: the
    // picture becomes the screen buffer's (the old one is handed back in
    // `picture`) and the GUI thread is asked to repaint the panel. Never
    // waits for the GUI thread.
    void PresentPicture(PixelBuffer& picture);

    // Settings. Written on the GUI thread, read by sweeps at any time.
    std::atomic<double> m_verticalSize;
    std::atomic<double> m_timeBase;
    std::atomic<double> m_threshold;
    int m_timeUnit;
    int m_voltUnit;

    // Geometry, fixed at construction.
    int m_gridStep;
    int m_width;
    int m_height;
    std::atomic<int> m_zeroLevel;

    PixelBuffer* m_gridBitmap;   // the graticule, drawn once
    PixelBuffer* m_screenBitmap; // the picture on show
    PixelBuffer* m_sweepBitmap;  // where a sweep composes; only under the sweep lock

protected:
    void OnFrameClose(wxCloseEvent& event) override;
    void OnScopeLeave(wxMouseEvent& event) override;
    void OnScopeMotion(wxMouseEvent& event) override;
    void OnScopePaint(wxPaintEvent& event) override;
    void OnVerticalSizeChoice(wxCommandEvent& event) override;
    void OnTimeBaseChoice(wxCommandEvent& event) override;
    void OnThresholdSpin(wxSpinEvent& event) override;
    void OnVoltUnitChoice(wxCommandEvent& event) override;
    void OnTimeUnitChoice(wxCommandEvent& event) override;
    void OnPowerButtonLeftDown(wxMouseEvent& event) override;
    void OnPositionSpin(wxSpinEvent& event) override;

private:
    void RepaintScope();
    // The newest picture into the toolkit's image; the panel's paint, in
    // whichever way the toolkit draws it, then copies that image.
    void TakeNewestPicture();

    // Guards m_screenBitmap's picture and the fields below it. Held only for
    // a swap or a copy, never while the library or the GUI thread is waited for.
    std::mutex m_screenLock;
    bool m_closing = false;
    bool m_repaintPending = false; // a repaint is asked for and not yet painted
    unsigned long m_presentedPicture = 1; // counts pictures handed over (the first: black)
    unsigned long m_paintedPicture = 0;   // the one in m_panelImage
    PanelImage* m_panelImage; // the toolkit's copy of the screen buffer, reused
    NativePanelDraw* m_nativeDraw; // on GTK the panel's paint, outside wx's paint events
};
