// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <vector>

// A screenshot of the whole output of the Wayland compositor the test runs
// under: weston started with --debug (tests/wayland/with-weston), through
// weston-screenshooter, or a wlroots compositor (tests/wayland/with-wlroots),
// through grim.
struct Screenshot
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; // row by row, three bytes a pixel

    const std::uint8_t* At(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

// Empty (width 0) if the compositor would not take one.
Screenshot TakeCompositorScreenshot();

// Where a picture of `width` x `height` RGB pixels stands in the screenshot,
// pixel for pixel; false if nowhere.
bool FindPicture(const Screenshot& shot, const std::vector<std::uint8_t>& rgb, int width, int height, int& x,
                 int& y);
