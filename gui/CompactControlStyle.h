// SPDX-License-Identifier: MIT
#pragma once

// Makes buttons, choices and spin controls as compact as the window's fixed
// widths and fixed size assume. GTK3's default theme pads them so much that
// the unit choices show only an ellipsis, the spin controls lose a button and
// the bottom row falls out of the window. Safe to call more than once; does
// nothing on other toolkits.
void InstallCompactControlStyle();
