// SPDX-License-Identifier: MIT
#pragma once

class wxWindow;

// Makes every physical press of a mouse button over `window` arrive as
// exactly one button-down event and nothing else. wxGTK turns the extra
// "triple press" that GTK adds to the third press of a quick triple click
// into a second button-down event, so a quick triple click on the On/Off
// button would switch four times; and the extra "double press" would reach
// the native button, which then shows itself pressed and focused although
// the press itself was handled. On Windows the double click that follows
// the second press of a quick pair would reach the native button likewise,
// and it would click itself.
void ReportEachPressOnce(wxWindow* window);
