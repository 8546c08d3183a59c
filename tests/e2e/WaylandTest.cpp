// SPDX-License-Identifier: MIT
// The real program as a client of a Wayland compositor (the test command
// runs these under a headless weston, and under the wlroots compositors the
// Raspberry Pi's desktop is built on: sway, and labwc where the release has
// it; under X they are left out).
#include <gtest/gtest.h>

#include "E2eSupport.h"
#include "CompositorScreenshot.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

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
            shot = TakeCompositorScreenshot();
            return FindPicture(shot, picture, kPanelWidth, kPanelHeight, x, y);
        },
        15000);
}

// The program's window as sway's own tree has it (swaymsg -t get_tree): the
// node of the process `pid`, its content's size and whether it floats, and
// the output it stands on.
struct SwayWindow
{
    bool found = false;
    std::string title;
    bool floating = false;
    int x = 0, y = 0, width = 0, height = 0; // the node, frame and all
    int contentWidth = 0, contentHeight = 0;
    int outputWidth = 0, outputHeight = 0;
};

SwayWindow FindInSwayTree(pid_t pid)
{
    const std::string command =
        "swaymsg -t get_tree | /usr/bin/python3 -c '\n"
        "import json, sys\n"
        "def walk(node, output, floating):\n"
        "    if node.get(\"type\") == \"output\": output = node[\"rect\"]\n"
        "    if node.get(\"pid\") == " + std::to_string(pid) + ":\n"
        "        r, w = node[\"rect\"], node[\"window_rect\"]\n"
        "        print(int(floating), r[\"x\"], r[\"y\"], r[\"width\"], r[\"height\"], w[\"width\"], w[\"height\"],\n"
        "              output[\"width\"], output[\"height\"], node[\"name\"])\n"
        "    for child in node.get(\"nodes\", []): walk(child, output, floating)\n"
        "    for child in node.get(\"floating_nodes\", []): walk(child, output, True)\n"
        "walk(json.load(sys.stdin), None, False)\n'";
    SwayWindow window;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[512];
        if (std::fgets(line, sizeof line, pipe)) {
            std::istringstream in(line);
            int floating = 0;
            in >> floating >> window.x >> window.y >> window.width >> window.height >> window.contentWidth >>
                window.contentHeight >> window.outputWidth >> window.outputHeight;
            std::getline(in >> std::ws, window.title);
            window.floating = floating != 0;
            window.found = !in.fail();
        }
        pclose(pipe);
    }
    return window;
}

bool OnWlroots()
{
    const char* compositor = std::getenv("WLROOTS_COMPOSITOR");
    return compositor && *compositor;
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

// What the compositor itself knows of the window: sway keeps a window of a
// fixed size floating at that size (a tiled one would be stretched over the
// output), with its title, whole on the output. (labwc has no such tree:
// there the screenshot's measure above stands alone.)
TEST(Wlroots, SwayFloatsTheWindowAtItsOwnSizeWholeOnTheOutput)
{
    const char* compositor = std::getenv("WLROOTS_COMPOSITOR");
    if (!compositor || std::string(compositor) != "sway")
        GTEST_SKIP() << "not under sway (tests/wayland/with-wlroots sway)";
    ScopeProcess scope({}, {{"TESTSIG_COUNT", "400"}, {"TESTSIG_VALUES", "0.025"}}, true);
    Screenshot shot;
    int panelX = 0, panelY = 0;
    ASSERT_TRUE(WaitForPanel(PanelPicture(50), shot, panelX, panelY)) << "no exact panel on the screen";
    SwayWindow window;
    ASSERT_TRUE(WaitFor([&] { return (window = FindInSwayTree(scope.Pid())).found; }, 5000))
        << "no node of the program's process in sway's tree";
    EXPECT_EQ(window.title, "Oscilloscope");
    EXPECT_TRUE(window.floating) << "tiled, so stretched to " << window.contentWidth << " x " << window.contentHeight;
    EXPECT_GE(window.contentWidth, 771);
    EXPECT_GE(window.contentHeight, 352);
    EXPECT_LE(window.contentWidth, 900) << "stretched";
    EXPECT_GE(window.x, 0);
    EXPECT_GE(window.y, 0);
    EXPECT_LE(window.x + window.width, window.outputWidth);
    EXPECT_LE(window.y + window.height, window.outputHeight);
    // The panel the screenshot found lies inside the node sway gives it.
    EXPECT_GE(panelX, window.x);
    EXPECT_GE(panelY, window.y);
    EXPECT_LE(panelX + kPanelWidth, window.x + window.width);
    EXPECT_LE(panelY + kPanelHeight, window.y + window.height);
}

// The controls answer the keyboard through the compositor: from the first
// control (the vertical size), five Tabs reach the position entry; 4 typed
// there and Tab moves the zero line 20 rows up, so a 25 mV set at 50 mV a
// division goes from row 50 to row 30, exactly.
TEST(Wlroots, TheKeyboardReachesTheControlsThroughTheCompositor)
{
    if (!OnWlroots())
        GTEST_SKIP() << "not under a wlroots compositor (tests/wayland/with-wlroots)";
    ScopeProcess scope({}, {{"TESTSIG_COUNT", "400"}, {"TESTSIG_VALUES", "0.025"}}, true);
    Screenshot shot;
    int panelX = 0, panelY = 0;
    ASSERT_TRUE(WaitForPanel(PanelPicture(50), shot, panelX, panelY)) << "no exact panel on the screen";
    // wtype's virtual keyboard is new to the compositor each time: the
    // toolkit is given two seconds to take it before the first key.
    ASSERT_EQ(RunCommand("wtype -s 2000 -k Tab -s 300 -k Tab -s 300 -k Tab -s 300 -k Tab -s 300 -k Tab -s 300 "
                         "-M ctrl a -m ctrl -s 300 4 -s 300 -k Tab -s 500"),
              0);
    EXPECT_TRUE(WaitForPanel(PanelPicture(30), shot, panelX, panelY)) << "the position did not follow the keys";
}
