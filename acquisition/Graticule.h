// SPDX-License-Identifier: MIT
#pragma once

class PixelBuffer;

// Clears the buffer and draws the dotted graticule: a dot every 5 pixels along
// the rows and columns that lie every `gridStep` pixels from the top left.
void DrawGraticuleInto(PixelBuffer& grid, int gridStep);

// Row of the 0 V line for a screen of the given height: half of it, truncated.
int ZeroLevelFor(int height);
