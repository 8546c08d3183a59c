// SPDX-License-Identifier: MIT
#pragma once

class wxWindow;

// Tells assistive technologies that `label` names `control` (a labelled-by
// relation, and label-for the other way), so that a screen reader says
// "TimeBase" with the time base's number. The control's own name and value
// stay as they are. Does nothing where the toolkit offers no such relation.
void LabelForAssistiveTechnologies(wxWindow* control, wxWindow* label);
