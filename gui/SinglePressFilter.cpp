// SPDX-License-Identifier: MIT
#include "SinglePressFilter.h"

#include <wx/event.h>
#include <wx/window.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>

namespace
{
// Runs before the toolkit's own press handler ("event" is emitted before
// "button-press-event"); returning TRUE drops the event. The double and
// triple presses are extras that GTK adds to the second and third press of
// a quick series; the presses themselves come through as usual.
gboolean DropMultiplePress(GtkWidget*, GdkEvent* event, gpointer)
{
    return event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS;
}
} // namespace

void ReportEachPressOnce(wxWindow* window)
{
    g_signal_connect(window->GetHandle(), "event", G_CALLBACK(DropMultiplePress), nullptr);
}
#elif defined(__WXMSW__)
void ReportEachPressOnce(wxWindow* window)
{
    // wxMSW reports the second press of a quick pair as a press and then a
    // double click. Passed on, the double click would reach the native
    // button, which would click itself on the release (a second switch, now
    // that a click switches too): it is dropped here.
    window->Bind(wxEVT_LEFT_DCLICK, [](wxMouseEvent&) {});
}
#else
void ReportEachPressOnce(wxWindow*) {}
#endif
