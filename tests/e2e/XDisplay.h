// SPDX-License-Identifier: MIT
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

// A connection of the test's own to the X server the program runs on.
class XDisplay
{
public:
    XDisplay();
    ~XDisplay();
    explicit operator bool() const { return m_display != nullptr; }
    Display* Raw() const { return m_display; }

    // The viewable top-level window titled `title` of process `pid`, or 0
    // if none appears within `timeoutMs`.
    Window WaitForWindow(int pid, const std::string& title, int timeoutMs);

    bool Viewable(Window window);

    // Waits until the window is no longer viewable (or gone); true if so.
    bool WaitUnmapped(Window window, int timeoutMs);

    // Where the window's client area lies on the screen.
    bool Origin(Window window, int& x, int& y);

    // The window's pixels in a rectangle of its client area, as RGB.
    std::vector<std::uint8_t> Grab(Window window, int x, int y, int width, int height);

    // Asks the window whether it answers, as a window manager does
    // (_NET_WM_PING); true if its answer came within `timeoutMs`.
    bool Ping(Window window, int timeoutMs);

    // Asks the window to close the way a window manager does: a
    // WM_DELETE_WINDOW client message.
    void SendDeleteWindow(Window window);

    // Any viewable window of process `pid`.
    bool HasViewableWindow(int pid);

private:
    bool WindowPid(Window window, long& pid);
    void Collect(Window parent, std::vector<Window>& out);

    Display* m_display = nullptr;
};
