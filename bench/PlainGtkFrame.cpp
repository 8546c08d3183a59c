// SPDX-License-Identifier: MIT
// A plain GTK 3 window of the oscilloscope's size, without wx: the floor
// that what wx adds to GTK is measured against. Runs until it is killed.
//
//   plain_gtk_frame             the window and nothing else
//   plain_gtk_frame --updates MS
//       a 400 x 200 drawing area where the scope's panel is, and a loop
//       that does what the program's sweep loop must (a new thread for
//       each sweep, the time base's pause) and then asks the GUI thread
//       for a redraw, one request until it is drawn; the draw puts one
//       unchanging 400 x 200 image on the area.
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{
GtkWidget* g_area = nullptr;
cairo_surface_t* g_picture = nullptr;
std::atomic<bool> g_redrawPending{false};

gboolean Draw(GtkWidget*, cairo_t* cr, gpointer)
{
    g_redrawPending = false;
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, g_picture, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_rectangle(cr, 0, 0, 400, 200);
    cairo_fill(cr);
    return TRUE;
}

gboolean QueueRedraw(gpointer)
{
    gtk_widget_queue_draw(g_area);
    return G_SOURCE_REMOVE;
}

void StartUpdates(GtkWidget* window, int milliseconds)
{
    GtkWidget* fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window), fixed);
    g_area = gtk_drawing_area_new();
    gtk_widget_set_size_request(g_area, 400, 200);
    gtk_fixed_put(GTK_FIXED(fixed), g_area, 40, 60);
    g_picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 400, 200);
    g_signal_connect(g_area, "draw", G_CALLBACK(Draw), nullptr);
    std::thread([milliseconds] {
        for (;;) {
            std::thread([] {}).join();
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
            if (!g_redrawPending.exchange(true))
                g_idle_add(QueueRedraw, nullptr);
        }
    }).detach();
}
} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Plain GTK frame");
    gtk_window_set_default_size(GTK_WINDOW(window), 771, 352);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    if (argc > 2 && std::strcmp(argv[1], "--updates") == 0)
        StartUpdates(window, std::atoi(argv[2]));
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
