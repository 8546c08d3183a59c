// SPDX-License-Identifier: MIT
#pragma once

#include <wx/choice.h>
#include <wx/gdicmn.h>
#include <wx/spinctrl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Runs the toolkit's event loop on this thread for `ms` milliseconds.
void PumpEvents(int ms);

// Shows a frame, waits until it is on the screen, then lets the toolkit
// settle for `settleMs` (first paints, layout).
void ShowOnScreen(wxWindow* frame, int settleMs);

// Runs the event loop until `done` holds or `timeoutMs` passes; true if done.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs);

// The screen's pixels in a rectangle given in screen coordinates, as RGB;
// on a scaled display, all its device pixels.
std::vector<std::uint8_t> CaptureScreen(const wxRect& rect);

// The record file of the test signal library, which the tests point it to.
class SignalLog
{
public:
    SignalLog();
    ~SignalLog();
    const std::string& Path() const { return m_path; }
    std::vector<std::string> Lines() const;
    // Lines that start with `prefix`.
    std::vector<std::string> Lines(const std::string& prefix) const;
    void Clear() const;

private:
    std::string m_path;
};

// Points the test signal library at the given settings (environment names as
// the library documents them) and an empty record; call with no sweep running.
void ConfigureTestSignal(const SignalLog& log, const std::vector<std::pair<std::string, std::string>>& settings);

// Moves the real pointer to a point on the screen: the X server then sends
// the windows under it real motion, enter and leave events.
void WarpPointer(const wxPoint& screen);

// What the toolkit does when the user picks entry `index` of a choice or sets
// a spin control to `value`: the control changes, then its event goes to it.
void ChooseEntry(wxChoice* choice, int index);
void SpinTo(wxSpinCtrl* spin, int value);

// A choice's entries, in order.
std::vector<wxString> Entries(wxChoice* choice);
