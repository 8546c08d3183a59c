// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

class wxWindow;

// On GTK 3, draws a window (the scope panel) from a "draw" handler of its
// own on the window's GTK widget, in place of wx's: no paint, erase or
// idle events, no device context per repaint, and a redraw is asked for
// with a GLib idle callback rather than wx's pending-event queue; and the
// parent's wx paint that GTK's drawing from the top caused at each redraw
// is left out while it would only be covered by the panel. Half of a
// picture's cost under wx went to that machinery. Elsewhere it does
// nothing and Active() is false: wx's paint events go on as before.
class NativePanelDraw
{
public:
    // `paint` receives the widget's cairo_t* each time GTK draws it.
    NativePanelDraw(wxWindow* window, std::function<void(void* cairo)> paint);
    ~NativePanelDraw();
    NativePanelDraw(const NativePanelDraw&) = delete;
    NativePanelDraw& operator=(const NativePanelDraw&) = delete;

    bool Active() const { return m_widget != nullptr; }

    // Any thread: the window is drawn again soon, on the GUI thread.
    void RequestRedraw();

private:
    void* m_widget = nullptr; // GtkWidget*, referenced
    unsigned long m_handler = 0;
    void* m_parent = nullptr; // the parent's draws that only the panel's redraw caused
    unsigned long m_hook = 0;
    std::function<void(void*)> m_paint;
};
