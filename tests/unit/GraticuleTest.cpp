// SPDX-License-Identifier: MIT
#include "Graticule.h"
#include "PixelBuffer.h"

#include <gtest/gtest.h>

namespace
{
// Green wherever x is a multiple of 5 and y a multiple of the grid step, or
// x a multiple of the grid step and y a multiple of 5; black elsewhere.
void ExpectGraticule(int width, int height)
{
    PixelBuffer grid(width, height);
    grid.SetGreen(1, 1); // leftovers must go
    DrawGraticuleInto(grid, 50);
    int green = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool dot = (x % 5 == 0 && y % 50 == 0) || (x % 50 == 0 && y % 5 == 0);
            ASSERT_EQ(grid.IsGreen(x, y), dot) << width << "x" << height << " at " << x << "," << y;
            if (!dot) {
                ASSERT_TRUE(grid.IsBlack(x, y));
            }
            green += dot;
        }
    EXPECT_GT(green, 0);
}
} // namespace

TEST(Graticule, DotsLieOnTheGridLinesOnly)
{
    ExpectGraticule(400, 200);
    ExpectGraticule(120, 60);
    ExpectGraticule(60, 120);
}

TEST(Graticule, NamedPixels)
{
    PixelBuffer grid(400, 200);
    DrawGraticuleInto(grid, 50);
    EXPECT_TRUE(grid.IsGreen(0, 0));
    EXPECT_TRUE(grid.IsGreen(5, 0));
    EXPECT_TRUE(grid.IsGreen(0, 5));
    EXPECT_TRUE(grid.IsBlack(1, 0));
    EXPECT_TRUE(grid.IsBlack(5, 5));
    // The bottom and right edges (199, 399) are not grid lines; the zero
    // line at row 100 is one only because 100 is a multiple of 50.
    EXPECT_TRUE(grid.IsBlack(395, 199));
    EXPECT_TRUE(grid.IsBlack(399, 195));
    EXPECT_TRUE(grid.IsGreen(395, 100));

    PixelBuffer small(120, 60);
    DrawGraticuleInto(small, 50);
    EXPECT_TRUE(small.IsGreen(115, 50));
    EXPECT_TRUE(small.IsGreen(100, 55));
    EXPECT_TRUE(small.IsBlack(115, 55));
}

TEST(Graticule, ZeroLevelIsHalfTheHeightTruncated)
{
    EXPECT_EQ(ZeroLevelFor(200), 100);
    EXPECT_EQ(ZeroLevelFor(201), 100);
    EXPECT_EQ(ZeroLevelFor(1), 0);
}
