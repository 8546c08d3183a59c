// SPDX-License-Identifier: MIT
#include "Graticule.h"

#include "PixelBuffer.h"

namespace
{
constexpr int kDotSpacing = 5;

void Dot(PixelBuffer& grid, int x, int y)
{
    // A one-pixel line without its end point is exactly the pixel (x, y).
    grid.DrawLine(x, y, x, y + 1);
}
} // namespace

void DrawGraticuleInto(PixelBuffer& grid, int gridStep)
{
    const int width = grid.Width();
    const int height = grid.Height();
    grid.Clear();
    if (gridStep <= 0)
        return;
    for (int x = 0; x < width; x += kDotSpacing)
        for (int y = 0; y < height; y += gridStep)
            Dot(grid, x, y);
    for (int y = 0; y < height; y += kDotSpacing)
        for (int x = 0; x < width; x += gridStep)
            Dot(grid, x, y);
}

int ZeroLevelFor(int height)
{
    return static_cast<int>(height * 0.5);
}
