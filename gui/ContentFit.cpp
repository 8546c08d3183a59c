// SPDX-License-Identifier: MIT
#include "ContentFit.h"

#include <wx/sizer.h>
#include <wx/toplevel.h>

#ifdef __WXGTK3__
#include <gtk/gtk.h>
#endif

void KeepNaturalSize(wxWindow* control)
{
#ifdef __WXGTK3__
    // GTK's own measure for the widget's text, padding and buttons; wx's
    // best size of a control created with a fixed width stays that width.
    gint minimum = 0, naturalWidth = 0, naturalHeight = 0;
    gtk_widget_get_preferred_width(control->GetHandle(), &minimum, &naturalWidth);
    gtk_widget_get_preferred_height(control->GetHandle(), &minimum, &naturalHeight);
    const wxSize natural(naturalWidth, naturalHeight);
#else
    const wxSize natural = control->GetBestSize();
#endif
    wxSize needed = control->GetMinSize();
    const wxSize current = control->GetSize();
    if (needed.x < 0)
        needed.x = current.x;
    if (needed.y < 0)
        needed.y = current.y;
    if (natural.x <= needed.x && natural.y <= needed.y)
        return;
    needed.IncTo(natural);
    control->SetMinSize(needed);
    control->SetSize(needed);
}

bool GrowToHoldLayout(wxTopLevelWindow* frame, const wxSize& smallest)
{
    wxSizer* layout = frame->GetSizer();
    if (!layout)
        return false;
    wxSize content = layout->GetMinSize();
    content.IncTo(smallest);
    wxSize needed = content + (frame->GetSize() - frame->GetClientSize());
    needed.IncTo(frame->GetMinSize()); // only ever grows: no back and forth
    if (needed == frame->GetMinSize() && needed == frame->GetMaxSize() && needed == frame->GetSize())
        return false;
    frame->SetSizeHints(needed, needed);
    frame->SetSize(needed);
    frame->Layout();
    return true;
}
