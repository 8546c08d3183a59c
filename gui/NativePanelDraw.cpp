// SPDX-License-Identifier: MIT
#include "NativePanelDraw.h"

#include <wx/window.h>

#ifdef __WXGTK3__
#include <gtk/gtk.h>

namespace
{
gboolean Draw(GtkWidget*, cairo_t* cr, gpointer self)
{
    static_cast<std::function<void(void*)>*>(self)->operator()(cr);
    return TRUE; // drawn: neither wx's handler nor the container's runs
}

// GTK draws a window's widgets from the top: each redraw of the panel is
// an emission of "draw" on its parent too (the frame, which wx paints with
// erase and paint events and a device context), clipped to the panel. The
// panel covers that clip entirely, so the parent's wx handler sits out any
// draw that reaches no further; this hook runs before the handlers.
struct Parent
{
    GtkWidget* widget;   // the parent's drawing widget
    gpointer wxWindow;   // the data wx's handler was connected with
    GtkWidget* panel;
    bool blocked = false;
};

gboolean BeforeDraw(GSignalInvocationHint*, guint count, const GValue* values, gpointer data)
{
    auto* parent = static_cast<Parent*>(data);
    if (count < 2 || g_value_get_object(&values[0]) != parent->widget)
        return TRUE;
    auto* cr = static_cast<cairo_t*>(g_value_get_boxed(&values[1]));
    if (!cr)
        return TRUE;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    int px = 0, py = 0;
    const bool inPanel =
        gtk_widget_translate_coordinates(parent->panel, parent->widget, 0, 0, &px, &py) &&
        x1 >= px && y1 >= py && x2 <= px + gtk_widget_get_allocated_width(parent->panel) &&
        y2 <= py + gtk_widget_get_allocated_height(parent->panel);
    if (inPanel != parent->blocked) {
        const guint draw = g_signal_lookup("draw", GTK_TYPE_WIDGET);
        const auto match = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA);
        if (inPanel)
            g_signal_handlers_block_matched(parent->widget, match, draw, 0, nullptr, nullptr, parent->wxWindow);
        else
            g_signal_handlers_unblock_matched(parent->widget, match, draw, 0, nullptr, nullptr, parent->wxWindow);
        parent->blocked = inPanel;
    }
    return TRUE; // stays for the next emission
}

gboolean QueueDraw(gpointer widget)
{
    gtk_widget_queue_draw(static_cast<GtkWidget*>(widget));
    g_object_unref(widget);
    return G_SOURCE_REMOVE;
}
} // namespace

NativePanelDraw::NativePanelDraw(wxWindow* window, std::function<void(void* cairo)> paint) : m_paint(std::move(paint))
{
    GtkWidget* widget = window->GetHandle();
    if (!widget)
        return;
    // wx draws the window from its own "draw" handler, connected with the
    // window as its data; it stays connected but blocked while ours is.
    const guint draw = g_signal_lookup("draw", GTK_TYPE_WIDGET);
    g_signal_handlers_block_matched(widget, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                    draw, 0, nullptr, nullptr, window);
    m_handler = g_signal_connect(widget, "draw", G_CALLBACK(Draw), &m_paint);
    wxWindow* parent = window->GetParent();
    GtkWidget* parentWidget = gtk_widget_get_parent(widget);
    if (parent && parentWidget) {
        m_parent = new Parent{parentWidget, parent, widget};
        m_hook = g_signal_add_emission_hook(draw, 0, BeforeDraw, m_parent, nullptr);
    }
    m_widget = g_object_ref(widget);
}

NativePanelDraw::~NativePanelDraw()
{
    if (!m_widget)
        return;
    if (m_hook) {
        const guint draw = g_signal_lookup("draw", GTK_TYPE_WIDGET);
        g_signal_remove_emission_hook(draw, m_hook);
        auto* parent = static_cast<Parent*>(m_parent);
        if (parent->blocked)
            g_signal_handlers_unblock_matched(parent->widget,
                                              static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                              draw, 0, nullptr, nullptr, parent->wxWindow);
        delete parent;
    }
    g_signal_handler_disconnect(m_widget, m_handler);
    g_object_unref(m_widget);
}

void NativePanelDraw::RequestRedraw()
{
    if (m_widget) // the reference keeps the widget for the callback, whenever it runs
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, QueueDraw, g_object_ref(m_widget), nullptr);
}
#else
NativePanelDraw::NativePanelDraw(wxWindow*, std::function<void(void*)> paint) : m_paint(std::move(paint)) {}
NativePanelDraw::~NativePanelDraw() = default;
void NativePanelDraw::RequestRedraw() {}
#endif
