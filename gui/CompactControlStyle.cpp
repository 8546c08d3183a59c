// SPDX-License-Identifier: MIT
#include "CompactControlStyle.h"

#include <wx/defs.h>

#ifdef __WXGTK3__
#include <gtk/gtk.h>

namespace
{
// Gives GTK 3 widgets a compact style sheet at application priority, installed on the default
// screen at most once; elsewhere the function is empty.
const char kCompactCss[] =
    "button { min-height: 0; min-width: 0; padding: 1px 4px; }\n"
    "combobox button { min-height: 0; padding: 1px 2px; }\n"
    "combobox cellview { padding: 0; margin: 0; }\n"
    "combobox arrow { margin: 0 -4px; }\n"
    "spinbutton { min-height: 0; }\n"
    "spinbutton entry { min-height: 0; min-width: 0; padding: 1px 4px; }\n"
    "spinbutton button { min-height: 0; min-width: 0; padding: 1px 3px; }\n";
}

void InstallCompactControlStyle()
{
    static bool installed = false;
    if (installed)
        return;
    // Without a default screen the flag stays false, so a later call tries again.
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen)
        return;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kCompactCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen keeps its own reference to the provider, so the styles outlive this one.
    g_object_unref(provider);
    installed = true;
}
#else
void InstallCompactControlStyle() {}
#endif
