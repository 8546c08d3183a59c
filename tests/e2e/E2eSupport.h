// SPDX-License-Identifier: MIT
#pragma once

#include "ScopeProcess.h"
#include "XDisplay.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// Where the scope panel and the On/Off button lie in the window's client
// area with the toolkit's default font under the test display.
constexpr int kPanelX = 40, kPanelY = 60, kPanelWidth = 400, kPanelHeight = 200;
constexpr int kPowerButtonX = 710, kPowerButtonY = 301;
constexpr int kVerticalSizeChoiceX = 505, kVerticalSizeChoiceY = 102;
constexpr int kTimeBaseChoiceX = 505, kTimeBaseChoiceY = 153;
constexpr int kThresholdEntryX = 470, kThresholdEntryY = 205;
constexpr int kPositionEntryX = 470, kPositionEntryY = 256;
// The read-outs' line ("ms: 0.00  mv: 0.00") and the inside of the On/Off
// button, whose pictures change with their texts.
constexpr int kReadoutsX = 460, kReadoutsY = 292, kReadoutsWidth = 160, kReadoutsHeight = 22;
constexpr int kPowerLabelX = 690, kPowerLabelY = 292, kPowerLabelWidth = 40, kPowerLabelHeight = 19;

// A temporary file for the test signal library's record.
class RecordFile
{
public:
    RecordFile()
    {
        char path[] = "/tmp/scope-e2e-XXXXXX";
        const int fd = mkstemp(path);
        if (fd >= 0)
            ::close(fd);
        m_path = path;
    }
    ~RecordFile() { std::remove(m_path.c_str()); }
    const std::string& Path() const { return m_path; }
    std::size_t Count(const std::string& prefix) const
    {
        std::ifstream in(m_path);
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.compare(0, prefix.size(), prefix) == 0;
        return n;
    }

private:
    std::string m_path;
};

// The graticule as the screen shows it: green where x is a multiple of 5 and
// y of 50, or x of 50 and y of 5.
inline bool GraticuleDot(int x, int y)
{
    return (x % 5 == 0 && y % 50 == 0) || (x % 50 == 0 && y % 5 == 0);
}

// First pixel where the grabbed panel differs from `lit(x, y)` (green where
// true, black elsewhere), as "x,y"; empty if none.
template <class Lit>
std::string FirstDifference(const std::vector<std::uint8_t>& rgb, Lit lit)
{
    if (rgb.size() != static_cast<std::size_t>(kPanelWidth) * kPanelHeight * 3)
        return "no picture";
    for (int y = 0; y < kPanelHeight; ++y)
        for (int x = 0; x < kPanelWidth; ++x) {
            const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * kPanelWidth + x) * 3];
            const bool green = p[0] == 0 && p[1] == 255 && p[2] == 0;
            const bool black = p[0] == 0 && p[1] == 0 && p[2] == 0;
            if (lit(x, y) ? !green : !black)
                return std::to_string(x) + "," + std::to_string(y);
        }
    return "";
}

inline std::vector<std::uint8_t> GrabPanel(XDisplay& x, Window window)
{
    return x.Grab(window, kPanelX, kPanelY, kPanelWidth, kPanelHeight);
}

// Moves the real pointer to a point of the window the way a hand does, with
// a last small step: a single jump from outside into a window brings it an
// enter event but no motion.
inline bool MoveTo(XDisplay& x, Window window, int cx, int cy)
{
    int ox = 0, oy = 0;
    return x.Origin(window, ox, oy) &&
           RunCommand("xdotool mousemove " + std::to_string(ox + cx - 1) + " " + std::to_string(oy + cy) +
                      " sleep 0.05 mousemove " + std::to_string(ox + cx) + " " + std::to_string(oy + cy)) == 0;
}

// Moves the pointer off the window, so that nothing shows it hovering.
inline void MoveAway()
{
    RunCommand("xdotool mousemove 0 0");
}

// Polls `done` every 20 ms for up to `timeoutMs`.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A picture once it has stopped changing: GTK animates hover and press
// states for a moment after the pointer leaves a control.
inline std::vector<std::uint8_t> Settled(const std::function<std::vector<std::uint8_t>()>& grab)
{
    std::vector<std::uint8_t> last = grab();
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::vector<std::uint8_t> now = grab();
        if (now == last)
            break;
        last = std::move(now);
    }
    return last;
}

// Types keys (xdotool key names) into whatever has the focus.
inline bool PressKeys(const std::string& keys)
{
    return RunCommand("xdotool key --delay 30 " + keys) == 0;
}

// Presses and releases the left button over a point of the window with the
// real pointer.
inline bool ClickAt(XDisplay& x, Window window, int cx, int cy)
{
    int ox = 0, oy = 0;
    if (!x.Origin(window, ox, oy))
        return false;
    // No --sync: it waits for a move and never returns if the pointer is
    // already there. The server handles the move before the click anyway.
    return RunCommand("xdotool mousemove " + std::to_string(ox + cx) + " " + std::to_string(oy + cy) +
                      " click 1") == 0;
}

// The real program with the test signal library and a record of what it
// asks, its window found on the display.
struct RecordedScope
{
    explicit RecordedScope(const std::vector<std::pair<std::string, std::string>>& settings)
        : process({}, WithRecord(settings), true)
    {
        window = x.WaitForWindow(process.Pid(), "Oscilloscope", 15000);
    }

    std::vector<std::pair<std::string, std::string>> WithRecord(std::vector<std::pair<std::string, std::string>> s)
    {
        s.emplace_back("TESTSIG_LOG", record.Path());
        return s;
    }

    RecordFile record;
    XDisplay x;
    ScopeProcess process;
    Window window = 0;
};

double SecondsSince(std::chrono::steady_clock::time_point start);

// Sends the window a close request as a window manager does and expects it
// off the screen at once and the process ended with status 0 a second later.
void ExpectCloseHidesAtOnceAndExitsZero(XDisplay& x, ScopeProcess& scope, Window window);
