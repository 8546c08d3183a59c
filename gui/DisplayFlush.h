// SPDX-License-Identifier: MIT
#pragma once

// Sends every request still waiting in the client's buffer to the display
// server now, so that e.g. hiding a window takes effect before a pause.
void FlushDisplay();
