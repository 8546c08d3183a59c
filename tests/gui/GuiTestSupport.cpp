// SPDX-License-Identifier: MIT
#include "GuiTestSupport.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/window.h>

#include <gdk/gdk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <thread>
#include <unistd.h>

// Lets tests drive the GUI from their own thread, with PumpUntil as the one loop underneath: it
// dispatches events, tests a condition and sleeps briefly. PumpEvents is that loop with a
// condition that never holds, so it runs for its full time. Input is either synthetic, with
// handlers run before ChooseEntry or SpinTo returns, or real pointer motion, which arrives only
// while events are pumped. ConfigureTestSignal passes settings through the process environment,
// and SignalLog reads back the file the signal library is pointed to.
void PumpEvents(int ms)
{
    PumpUntil([] { return false; }, ms);
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    for (;;) {
        // Without an active loop, native events are not dispatched here, but the pending and idle
        // work below still runs.
        while (loop && loop->Pending())
            loop->Dispatch();
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
        // Tested before the deadline, so a timeout of 0 still gives one pass and one check, and a
        // condition met on the last pass counts as success.
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void ShowOnScreen(wxWindow* frame, int settleMs)
{
    frame->Show(true);
    // The result is dropped: a frame not shown after 5 seconds surfaces in the caller's own
    // checks.
    PumpUntil([frame] { return frame->IsShownOnScreen(); }, 5000);
    PumpEvents(settleMs);
}

std::vector<std::uint8_t> CaptureScreen(const wxRect& rect)
{
    std::vector<std::uint8_t> rgb;
    GdkPixbuf* pixbuf =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), rect.x, rect.y, rect.width, rect.height);
    if (!pixbuf)
        return rgb;
    // On a scaled display the capture holds the device pixels.
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    // Rows may be padded and pixels may carry alpha, so offsets use stride and channels: with 4
    // channels, pixel x = 2 starts 8 bytes into its row.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    rgb.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                rgb.push_back(pixels[y * stride + x * channels + c]);
    // The pixel pointer belongs to the pixbuf, so release comes after the copy.
    g_object_unref(pixbuf);
    return rgb;
}

SignalLog::SignalLog()
{
    char path[] = "/tmp/scope-signal-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0)
        close(fd);
    m_path = path;
}

SignalLog::~SignalLog()
{
    std::remove(m_path.c_str());
}

std::vector<std::string> SignalLog::Lines() const
{
    return Lines("");
}

std::vector<std::string> SignalLog::Lines(const std::string& prefix) const
{
    std::vector<std::string> lines;
    std::ifstream in(m_path);
    std::string line;
    // An empty prefix matches every line; a line shorter than the prefix never matches.
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            lines.push_back(line);
    return lines;
}

void SignalLog::Clear() const
{
    std::ofstream(m_path, std::ios::trunc);
}

void ConfigureTestSignal(const SignalLog& log, const std::vector<std::pair<std::string, std::string>>& settings)
{
    // The environment outlives a test, so settings left by an earlier one are cleared first.
    for (const char* name : {"TESTSIG_COUNT", "TESTSIG_VALUES", "TESTSIG_CYCLE", "TESTSIG_NULL_EVERY",
                             "TESTSIG_DELAY_MS", "TESTSIG_HANG", "TESTSIG_INIT_DELAY_MS", "TESTSIG_SAMPLE_DELAY_US"})
        unsetenv(name);
    for (const auto& setting : settings)
        setenv(setting.first.c_str(), setting.second.c_str(), 1);
    setenv("TESTSIG_LOG", log.Path().c_str(), 1);
    log.Clear();
    using Reconfigure = void (*)();
    auto reconfigure = reinterpret_cast<Reconfigure>(dlsym(RTLD_DEFAULT, "TestSignal_Reconfigure"));
    if (!reconfigure) {
        std::fprintf(stderr, "the test signal library is not loaded (LD_LIBRARY_PATH?)\n");
        std::abort();
    }
    // Called last, once the environment is set and the record emptied.
    reconfigure();
}

void WarpPointer(const wxPoint& screen)
{
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gdk_device_warp(pointer, gdk_display_get_default_screen(display), screen.x, screen.y);
    gdk_display_flush(display);
}

void ChooseEntry(wxChoice* choice, int index)
{
    choice->SetSelection(index);
    // SetSelection sends no event itself, so the handlers run only through this one.
    wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
    event.SetEventObject(choice);
    event.SetInt(index);
    event.SetString(choice->GetString(index));
    choice->GetEventHandler()->ProcessEvent(event);
}

void SpinTo(wxSpinCtrl* spin, int value)
{
    spin->SetValue(value);
    wxSpinEvent event(wxEVT_SPINCTRL, spin->GetId());
    event.SetEventObject(spin);
    event.SetPosition(1234); // the handlers must ask the control, not the event
    spin->GetEventHandler()->ProcessEvent(event);
}

std::vector<wxString> Entries(wxChoice* choice)
{
    std::vector<wxString> entries;
    for (unsigned int i = 0; i < choice->GetCount(); ++i)
        entries.push_back(choice->GetString(i));
    return entries;
}
