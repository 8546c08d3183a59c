// SPDX-License-Identifier: MIT
#include "XDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

namespace
{
// Finds and drives another process's windows over one plain Xlib connection. The constructor opens
// it, the other methods work on it, and the destructor closes it. Lookups walk the window tree
// from the root and filter by process id and map state, WaitForWindow also by title; the waits
// repeat such looks until a deadline. Closing and pinging go out as the client messages a window
// manager would send. Since this handler swallows X errors, a request on a vanished window shows
// up as a failed return value, which the methods turn into false or an empty result.
int IgnoreErrors(Display*, XErrorEvent*)
{
    return 0; // windows come and go while we look
}

bool Before(std::chrono::steady_clock::time_point end)
{
    return std::chrono::steady_clock::now() < end;
}
} // namespace

XDisplay::XDisplay()
{
    // A server whose last client just left may be resetting: try again.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Tries at least once; after five seconds without a server m_display stays null.
    while (!(m_display = XOpenDisplay(nullptr)) && Before(end))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The handler holds for the whole process, not just this connection. Xlib's default one exits
    // the process on the first error, such as a window destroyed between being listed and being
    // queried.
    XSetErrorHandler(IgnoreErrors);
}

XDisplay::~XDisplay()
{
    if (m_display)
        XCloseDisplay(m_display);
}

// Depth first, each window ahead of its own children; `parent` itself is not added. The recursion
// matters because a window manager may put a program's window inside a frame, below the root's
// direct children.
void XDisplay::Collect(Window parent, std::vector<Window>& out)
{
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m_display, parent, &root, &up, &children, &count))
        return;
    for (unsigned int i = 0; i < count; ++i) {
        out.push_back(children[i]);
        Collect(children[i], out);
    }
    if (children)
        XFree(children);
}

// Writes `pid` only when it returns true.
bool XDisplay::WindowPid(Window window, long& pid)
{
    const Atom netWmPid = XInternAtom(m_display, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(m_display, window, netWmPid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) != Success ||
        !data)
        return false;
    const bool found = items == 1 && format == 32;
    // Xlib delivers format 32 items as longs, even where a long has 64 bits.
    if (found)
        pid = *reinterpret_cast<long*>(data);
    XFree(data);
    return found;
}

// IsViewable also requires every ancestor to be mapped, so a mapped window in an unmapped frame
// does not count. A destroyed window is not viewable either.
bool XDisplay::Viewable(Window window)
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable;
}

bool XDisplay::HasViewableWindow(int pid)
{
    std::vector<Window> windows;
    Collect(DefaultRootWindow(m_display), windows);
    for (Window w : windows) {
        long owner = 0;
        if (WindowPid(w, owner) && owner == pid && Viewable(w))
            return true;
    }
    return false;
}

Window XDisplay::WaitForWindow(int pid, const std::string& title, int timeoutMs)
{
    if (!m_display) // no X server to look on: no window, rather than a crash
        return 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The tree is read afresh each round, and at least once even with a timeout of 0.
    do {
        std::vector<Window> windows;
        Collect(DefaultRootWindow(m_display), windows);
        for (Window w : windows) {
            long owner = 0;
            char* name = nullptr;
            if (!WindowPid(w, owner) || owner != pid || !Viewable(w))
                continue;
            bool match = false;
            if (XFetchName(m_display, w, &name) && name) {
                match = title == name;
                XFree(name);
            }
            if (match)
                return w;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Before(end));
    return 0;
}

bool XDisplay::WaitUnmapped(Window window, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        if (!Viewable(window))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (Before(end));
    // One last look, as the window may have gone during the final sleep.
    return !Viewable(window);
}

bool XDisplay::Origin(Window window, int& x, int& y)
{
    Window child = 0;
    return XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
}

// Three bytes per pixel, row by row: pixel (px, py) starts at (py * width + px) * 3. Empty if the
// server refuses the area, for instance when it reaches outside the window.
std::vector<std::uint8_t> XDisplay::Grab(Window window, int x, int y, int width, int height)
{
    std::vector<std::uint8_t> rgb;
    XImage* image = XGetImage(m_display, window, x, y, width, height, AllPlanes, ZPixmap);
    if (!image)
        return rgb;
    rgb.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int py = 0; py < height; ++py)
        for (int px = 0; px < width; ++px) {
            const unsigned long pixel = XGetPixel(image, px, py);
            // The shifts fit pixels laid out as 0xRRGGBB: 0x00FF00 becomes 0, 255, 0.
            rgb.push_back(static_cast<std::uint8_t>((pixel & image->red_mask) >> 16));
            rgb.push_back(static_cast<std::uint8_t>((pixel & image->green_mask) >> 8));
            rgb.push_back(static_cast<std::uint8_t>(pixel & image->blue_mask));
        }
    XDestroyImage(image);
    return rgb;
}

bool XDisplay::Ping(Window window, int timeoutMs)
{
    // The answer goes to the root window, for the window manager: this
    // connection listens there as one would.
    const Window root = DefaultRootWindow(m_display);
    // Selected before the ping is sent, so that a quick answer is not missed.
    XSelectInput(m_display, root, SubstructureNotifyMask);
    const Atom protocols = XInternAtom(m_display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(m_display, "_NET_WM_PING", False);
    // Each ping carries its own number, 1001 first, so a late answer to an earlier one is not
    // taken for this one's.
    static long stamp = 1000;
    const long sent = ++stamp;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(ping);
    event.xclient.data.l[1] = sent;
    event.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(m_display, window, False, NoEventMask, &event);
    XFlush(m_display);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < end) {
        // Events that are not the answer are read and dropped.
        while (!answered && XPending(m_display)) {
            XEvent reply;
            XNextEvent(m_display, &reply);
            answered = reply.type == ClientMessage && reply.xclient.message_type == protocols &&
                       static_cast<Atom>(reply.xclient.data.l[0]) == ping && reply.xclient.data.l[1] == sent &&
                       static_cast<Window>(reply.xclient.data.l[2]) == window;
        }
        if (!answered)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    XSelectInput(m_display, root, NoEventMask);
    return answered;
}

// Only asks: the program decides how to close, and the call does not wait for it.
void XDisplay::SendDeleteWindow(Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(m_display, window, False, NoEventMask, &event);
    XFlush(m_display);
}
