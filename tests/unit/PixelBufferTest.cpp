// SPDX-License-Identifier: MIT
#include "PixelBuffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace
{
using Pixels = std::set<std::pair<int, int>>;

// Collects the lit pixels in a set, so that pictures compare by content whatever order they were
// drawn in. It also checks that a pixel which is not green is black; a failure there is recorded
// and the scan goes on.
Pixels GreenPixels(const PixelBuffer& buffer)
{
    Pixels lit;
    for (int y = 0; y < buffer.Height(); ++y)
        for (int x = 0; x < buffer.Width(); ++x) {
            if (buffer.IsGreen(x, y))
                lit.insert({x, y});
            else
                EXPECT_TRUE(buffer.IsBlack(x, y)) << x << "," << y;
        }
    return lit;
}

// Draws on a fresh buffer, so the result holds this line alone. The end points may lie outside the
// buffer; only the pixels inside it are returned.
Pixels LineOn(int width, int height, int x1, int y1, int x2, int y2)
{
    PixelBuffer buffer(width, height);
    buffer.DrawLine(x1, y1, x2, y2);
    return GreenPixels(buffer);
}
} // namespace

TEST(PixelBuffer, StartsBlackAndClearsToBlack)
{
    PixelBuffer buffer(4, 3);
    EXPECT_TRUE(GreenPixels(buffer).empty());
    buffer.SetGreen(1, 2);
    buffer.SetGreen(-1, 0); // outside: ignored
    buffer.SetGreen(4, 0);
    EXPECT_EQ(GreenPixels(buffer), (Pixels{{1, 2}}));
    buffer.Clear();
    EXPECT_TRUE(GreenPixels(buffer).empty());
}

TEST(PixelBuffer, ShortLinesLightTheStartButNotTheEnd)
{
    struct Case
    {
        int x1, y1, x2, y2;
        Pixels expected;
    };
    // Ties go away from the start. In the shallow row the ideal y at x = 1 is 0.5 and pixel 1 is
    // lit; in the steep row the ideal x at y = 8 is 1.5 and pixel 1 is lit, since that line runs
    // left.
    const Case cases[] = {
        {5, 5, 5, 5, {}},                                      // no length: nothing
        {5, 5, 6, 5, {{5, 5}}},                                // one step right
        {5, 5, 5, 6, {{5, 5}}},                                // one step down: a dot
        {5, 5, 4, 4, {{5, 5}}},                                // one diagonal step back
        {0, 0, 3, 0, {{0, 0}, {1, 0}, {2, 0}}},                // horizontal
        {3, 0, 0, 0, {{3, 0}, {2, 0}, {1, 0}}},                // horizontal, leftwards
        {0, 0, 0, 3, {{0, 0}, {0, 1}, {0, 2}}},                // vertical
        {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},                // diagonal
        {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},        // shallow
        {2, 9, 0, 5, {{2, 9}, {1, 8}, {1, 7}, {0, 6}}},        // steep, up and left
    };
    for (const Case& c : cases)
        EXPECT_EQ(LineOn(12, 12, c.x1, c.y1, c.x2, c.y2), c.expected)
            << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2;
}

TEST(PixelBuffer, LinesInEveryOctantAreConnectedAndFollowTheIdealLine)
{
    // The first eight rows take one direction from each octant, the next four follow the axes and
    // the last four are exact diagonals.
    const int directions[][2] = {{7, 3}, {3, 7}, {-3, 7}, {-7, 3}, {-7, -3}, {-3, -7}, {3, -7}, {7, -3},
                                 {9, 0}, {0, 9}, {-9, 0}, {0, -9}, {6, 6}, {-6, 6}, {-6, -6}, {6, -6}};
    for (const auto& d : directions) {
        // The start is the centre of a 31 by 31 buffer and the longest reach is 9, so coordinates
        // stay between 6 and 24 and nothing is clipped.
        const int x1 = 15, y1 = 15, x2 = x1 + d[0], y2 = y1 + d[1];
        PixelBuffer buffer(31, 31);
        buffer.DrawLine(x1, y1, x2, y2);
        const Pixels lit = GreenPixels(buffer);
        const int major = std::max(std::abs(d[0]), std::abs(d[1]));
        SCOPED_TRACE(testing::Message() << "direction " << d[0] << "," << d[1]);
        // One pixel for each step along the longer axis, with the end left out: direction 7,3
        // gives 7 pixels.
        EXPECT_EQ(static_cast<int>(lit.size()), major);
        EXPECT_TRUE(lit.count({x1, y1}));
        EXPECT_FALSE(lit.count({x2, y2}));
        for (const auto& p : lit) {
            // Each lit pixel lies within half a pixel of the ideal line,
            // measured across the major axis.
            const double t = std::abs(d[0]) >= std::abs(d[1]) ? double(p.first - x1) / d[0]
                                                              : double(p.second - y1) / d[1];
            // t is the fraction of the way from start to end, taken along the longer axis. It must
            // stay below 1 because the end pixel is not drawn.
            EXPECT_GE(t, 0.0);
            EXPECT_LT(t, 1.0);
            // Along the longer axis the difference is zero but for rounding, so of these two
            // checks the one on the shorter axis is the real limit.
            EXPECT_LE(std::abs(x1 + t * d[0] - p.first), 0.5);
            EXPECT_LE(std::abs(y1 + t * d[1] - p.second), 0.5);
        }
    }
}

TEST(PixelBuffer, ClippedLinesEqualTheUnclippedLineCropped)
{
    // Draw each line on a canvas large enough to hold it whole, crop the
    // screen out of it, and compare with the same line clipped to the screen.
    const int width = 40, height = 20, margin = 60;
    // A fixed seed gives the same engine output on each run, so a failure can be repeated with the
    // same standard library.
    std::mt19937 random(12345);
    // End points reach from -60 to 99 across and to 79 down, so lines can lie inside the screen,
    // cross it or miss it. Shifted by the margin they fall within 0 to 159 and 0 to 139, which the
    // 160 by 140 canvas just holds.
    std::uniform_int_distribution<int> x(-margin, width + margin - 1), y(-margin, height + margin - 1);
    for (int n = 0; n < 3000; ++n) {
        const int x1 = x(random), y1 = y(random), x2 = x(random), y2 = y(random);
        PixelBuffer canvas(width + 2 * margin, height + 2 * margin);
        canvas.DrawLine(x1 + margin, y1 + margin, x2 + margin, y2 + margin);
        Pixels expected;
        for (int py = 0; py < height; ++py)
            for (int px = 0; px < width; ++px)
                if (canvas.IsGreen(px + margin, py + margin))
                    expected.insert({px, py});
        // The sets must be equal, not merely close. A clipped line that started afresh from a
        // rounded point on the screen's edge would have a slightly different slope and could light
        // other pixels.
        ASSERT_EQ(LineOn(width, height, x1, y1, x2, y2), expected)
            << x1 << "," << y1 << " -> " << x2 << "," << y2;
    }
}

TEST(PixelBuffer, ExtremeCoordinatesDrawOnlyTheVisiblePartAndReturnAtOnce)
{
    Pixels row7, diagonal, column1;
    for (int x = 0; x < 400; ++x)
        row7.insert({x, 7});
    // The diagonal leaves the screen at the bottom, after 200 rows, although the screen is 400
    // wide.
    for (int i = 0; i < 200; ++i) {
        diagonal.insert({i, i});
        column1.insert({1, i});
    }
    // The distance from INT_MIN to INT_MAX is 4294967295, which overflows a 32-bit int, and
    // walking it pixel by pixel would take billions of steps.
    EXPECT_EQ(LineOn(400, 200, INT_MIN, 7, INT_MAX, 7), row7);
    EXPECT_EQ(LineOn(400, 200, INT_MAX, 7, INT_MIN, 7), row7);
    EXPECT_EQ(LineOn(400, 200, INT_MIN, INT_MIN, INT_MAX, INT_MAX), diagonal);
    EXPECT_EQ(LineOn(400, 200, INT_MAX, INT_MAX, INT_MIN, INT_MIN), diagonal);
    // Steep over the whole int range: x switches from 0 to 1 half way, at y = 0.
    EXPECT_EQ(LineOn(400, 200, 0, INT_MIN, 1, INT_MAX), column1);
    // Here y rises by only 1 over the whole line and stays near -1000000000, far above the screen;
    // the next line lies on row INT_MAX, far below it.
    EXPECT_TRUE(LineOn(400, 200, -1000000000, -1000000000, 1000000000, -999999999).empty());
    EXPECT_TRUE(LineOn(400, 200, INT_MIN, INT_MAX, INT_MAX, INT_MAX).empty());
}

TEST(PixelBuffer, CopyAndSwapMoveWholePictures)
{
    PixelBuffer a(8, 4), b(8, 4);
    a.DrawLine(0, 0, 8, 4);
    const Pixels picture = GreenPixels(a);
    b.SetGreen(7, 0);
    // The pixel at 7,0 is not part of the line, so equality shows that copying replaces the old
    // picture and does not add to it.
    b.CopyFrom(a);
    EXPECT_EQ(GreenPixels(b), picture);

    PixelBuffer c(8, 4);
    c.SetGreen(3, 3);
    // Both sides are checked afterwards: the line moves to c and the single dot to b.
    c.Swap(b);
    EXPECT_EQ(GreenPixels(c), picture);
    EXPECT_EQ(GreenPixels(b), (Pixels{{3, 3}}));
}

TEST(PixelBuffer, RgbRowsAreBlackAndGreenWithTheGivenStride)
{
    PixelBuffer buffer(3, 2);
    buffer.SetGreen(1, 0);
    buffer.SetGreen(2, 1);
    // Three bytes a pixel, top row first and without padding: pixel 1,0 sets byte 4, and pixel 2,1
    // sets byte 9 + 2 * 3 + 1 = 16.
    EXPECT_EQ(buffer.ToRgb(), (std::vector<std::uint8_t>{0, 0, 0, 0, 255, 0, 0, 0, 0, //
                                                         0, 0, 0, 0, 0, 0, 0, 255, 0}));
    std::vector<std::uint8_t> padded(2 * 12, 7); // rows of 12 bytes: 3 bytes of padding stay
    // The second row starts at byte 12 instead of 9, so its green byte lands at 12 + 7 = 19.
    buffer.WriteRgb(padded.data(), 12);
    EXPECT_EQ(padded, (std::vector<std::uint8_t>{0, 0, 0, 0, 255, 0, 0, 0, 0, 7, 7, 7, //
                                                 0, 0, 0, 0, 0, 0, 0, 255, 0, 7, 7, 7}));
}
