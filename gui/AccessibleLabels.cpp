// SPDX-License-Identifier: MIT
#include "AccessibleLabels.h"

#include <wx/window.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>

// On GTK, links the two widgets through their ATK objects, once in each direction, since ATK keeps
// each object's relations separately; without both objects nothing is linked, and on other
// platforms the call is empty.
void LabelForAssistiveTechnologies(wxWindow* control, wxWindow* label)
{
    AtkObject* controlObject = gtk_widget_get_accessible(control->GetHandle());
    AtkObject* labelObject = gtk_widget_get_accessible(label->GetHandle());
    if (!controlObject || !labelObject)
        return;
    atk_object_add_relationship(controlObject, ATK_RELATION_LABELLED_BY, labelObject);
    atk_object_add_relationship(labelObject, ATK_RELATION_LABEL_FOR, controlObject);
}
#else
void LabelForAssistiveTechnologies(wxWindow*, wxWindow*) {}
#endif
