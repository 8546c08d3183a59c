// SPDX-License-Identifier: MIT
#include "DisplayFlush.h"

#include <wx/defs.h>

#ifdef __WXGTK__
#include <gdk/gdk.h>

// Flushes the default GDK display if there is one; elsewhere does nothing.
void FlushDisplay()
{
    if (GdkDisplay* display = gdk_display_get_default())
        gdk_display_flush(display);
}
#else
void FlushDisplay() {}
#endif
