// SPDX-License-Identifier: MIT
// The real program as a client of a Wayland compositor (the test command
// runs these under a headless weston; under X they are left out).
#include <gtest/gtest.h>

#include "E2eSupport.h"
#include "WestonScreenshot.h"

#include <cstdlib>

namespace
{
std::vector<std::uint8_t> PanelPicture(int traceRow)
{
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < kPanelHeight; ++y)
        for (int x = 0; x < kPanelWidth; ++x) {
            const bool lit = (y == traceRow && x < 399) || GraticuleDot(x, y);
            rgb.insert(rgb.end(), {0, static_cast<std::uint8_t>(lit ? 255 : 0), 0});
        }
    return rgb;
}

// Takes screenshots until one shows `picture`; its place in (x, y).
bool WaitForPanel(const std::vector<std::uint8_t>& picture, Screenshot& shot, int& x, int& y)
{
    return WaitFor(
        [&] {
            shot = TakeWestonScreenshot();
            return FindPicture(shot, picture, kPanelWidth, kPanelHeight, x, y);
        },
        15000);
}
} // namespace

TEST(Wayland, WholeLayoutShowsInsideTheWindowAndTheTraceRuns)
{
    ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "run under tests/wayland/with-weston";
    // The compositor places a new window at random; one that grew past the
    // output's edge cannot be seen whole there, so it is started again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        RecordFile record;
        // Flat sets on row 50 and row 150 by turns: a running trace shows both.
        ScopeProcess scope({},
                           {{"TESTSIG_COUNT", "400"},
                            {"TESTSIG_VALUES", "0.025,-0.025"},
                            {"TESTSIG_CYCLE", "set"},
                            {"TESTSIG_LOG", record.Path()}},
                           true);
        Screenshot shot;
        int panelX = 0, panelY = 0;
        ASSERT_TRUE(WaitForPanel(PanelPicture(150), shot, panelX, panelY)) << "no exact panel on the screen";
        ASSERT_TRUE(WaitForPanel(PanelPicture(50), shot, panelX, panelY)) << "the trace does not run";
        // The window takes its final size once the compositor has told the
        // toolkit how large its title bar and shadows are.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_TRUE(WaitForPanel(PanelPicture(150), shot, panelX, panelY));

        // The content area: the window's background colour from the panel's
        // place in it, (40, 60), to where the window's border begins. Above
        // the panel and left of it the layout is empty, so the edges show there.
        const int left = panelX - kPanelX, top = panelY - kPanelY;
        ASSERT_GE(left, 0);
        ASSERT_GE(top, 0);
        const std::uint8_t* background = shot.At(left + 5, top + 5);
        auto isBackground = [&](int px, int py) { return std::equal(background, background + 3, shot.At(px, py)); };
        int right = panelX + kPanelWidth;
        while (right < shot.width && isBackground(right, top + 10))
            ++right;
        int bottom = panelY + kPanelHeight;
        while (bottom < shot.height && isBackground(left + 10, bottom))
            ++bottom;
        if (right == shot.width || bottom == shot.height)
            continue;
        EXPECT_GE(right - left, 771);
        EXPECT_GE(bottom - top, 352);

        // Nothing runs into the content's right or bottom edge: no control
        // or text is cut off there.
        for (int py = top; py < bottom; ++py)
            for (int px = right - 3; px < right; ++px)
                ASSERT_TRUE(isBackground(px, py)) << "cut at the right edge, row " << py - top;
        for (int py = bottom - 3; py < bottom; ++py)
            for (int px = left; px < right; ++px)
                ASSERT_TRUE(isBackground(px, py)) << "cut at the bottom edge, column " << px - left;

        // The line below the panel's lower edge and right of it holds the
        // read-outs (left half) and the On/Off button (right half).
        auto drawnIn = [&](int x0, int x1) {
            for (int py = panelY + kPanelHeight + 2; py < bottom; ++py)
                for (int px = x0; px < x1; ++px)
                    if (!isBackground(px, py))
                        return true;
            return false;
        };
        const int middle = (panelX + kPanelWidth + right) / 2;
        EXPECT_TRUE(drawnIn(panelX + kPanelWidth, middle)) << "no read-outs";
        EXPECT_TRUE(drawnIn(middle, right)) << "no On/Off button";
        EXPECT_EQ(record.Count("VIOLATION"), 0u);
        return;
    }
    FAIL() << "the window never stood whole on the output";
}
