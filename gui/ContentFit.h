// SPDX-License-Identifier: MIT
#pragma once

#include <wx/gdicmn.h>

class wxTopLevelWindow;
class wxWindow;

// Widens (or heightens) a control whose size was fixed in pixels to what the
// toolkit says its text and buttons need, when that is more: with larger
// fonts a fixed 55-pixel choice would otherwise show only an ellipsis. Where
// the fixed size is enough, nothing changes.
void KeepNaturalSize(wxWindow* control);

// Fixes the frame's size so that its content area is `smallest`, or larger
// where the layout needs more, plus whatever the frame counts beyond its
// content (GTK's client-side title bar and shadows on Wayland, a window
// manager's frame once known). Never shrinks the size hints in force, so a
// window that fits stays as it is. Returns true if the frame changed.
bool GrowToHoldLayout(wxTopLevelWindow* frame, const wxSize& smallest);
