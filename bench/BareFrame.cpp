// SPDX-License-Identifier: MIT
// A bare toolkit window of the oscilloscope's size: the baselines the
// program is measured against. Runs until it is killed.
//
//   bare_frame             the window and nothing else (memory baseline)
//   bare_frame --updates MS
//       the least an update can cost with this toolkit: a 400 x 200 panel
//       where the scope's is, and a loop that does what the program's sweep
//       loop must (a new thread for each sweep, the time base's pause) and
//       then asks the GUI thread for a repaint, which puts one unchanging
//       picture on the panel. No trace is drawn and no signal read.
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

class BareApp : public wxApp
{
public:
    bool OnInit() override
    {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Bare frame", wxDefaultPosition, wxSize(771, 352));
        if (argc > 2 && std::strcmp(argv[1].c_str(), "--updates") == 0)
            StartUpdates(frame, std::atoi(argv[2].c_str()));
        frame->Show(true);
        return true;
    }

private:
    void StartUpdates(wxFrame* frame, int milliseconds)
    {
        // A frame's only child fills it: the panel sits on a background.
        auto* background = new wxPanel(frame);
        m_panel = new wxPanel(background, wxID_ANY, wxPoint(40, 60), wxSize(400, 200));
        m_picture = wxBitmap(400, 200, 24);
        // As in the program: one request until the panel has been painted.
        m_panel->Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
            wxPaintDC dc(m_panel);
            m_repaintPending = false;
            dc.DrawBitmap(m_picture, 0, 0, false);
        });
        std::thread([this, milliseconds] {
            for (;;) {
                std::thread([] {}).join();
                std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
                if (!m_repaintPending.exchange(true))
                    CallAfter([this] { m_panel->Refresh(false); });
            }
        }).detach();
    }

    wxPanel* m_panel = nullptr;
    wxBitmap m_picture;
    std::atomic<bool> m_repaintPending{false};
};

wxIMPLEMENT_APP(BareApp);
