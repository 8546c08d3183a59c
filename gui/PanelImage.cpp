// SPDX-License-Identifier: MIT
#include "PanelImage.h"

#include "PixelBuffer.h"

#include <wx/dc.h>
#include <wx/graphics.h>
#include <wx/rawbmp.h>

#ifdef __WXGTK3__
#include <cairo.h>
#endif

// Turns the screen buffer's one byte per pixel into an image the toolkit can paint, and paints it.
// Update rewrites the pixels and the draw methods only read them, so a repaint without a new
// picture can skip Update. On GTK 3 DrawOn goes through DrawOnCairo; elsewhere it draws the bitmap
// and DrawOnCairo does nothing. Nothing here locks: the caller keeps the buffer unchanged during
// Update.
PanelImage::PanelImage(int width, int height) : m_width(width), m_height(height)
{
#ifdef __WXGTK3__
    m_surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
#else
    m_bitmap.Create(width, height, 24);
#endif
}

PanelImage::~PanelImage()
{
#ifdef __WXGTK3__
    cairo_surface_destroy(static_cast<cairo_surface_t*>(m_surface));
#endif
}

void PanelImage::Update(const PixelBuffer& screen)
{
#ifdef __WXGTK3__
    auto* surface = static_cast<cairo_surface_t*>(m_surface);
    // Cairo must finish pending drawing before its pixel memory is touched directly.
    cairo_surface_flush(surface);
    // RGB24: one 32-bit word per pixel, 0x00RRGGBB.
    std::uint8_t* data = cairo_image_surface_get_data(surface);
    // In bytes, and possibly more than 4 * width, so rows are found through it.
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < m_height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        const std::uint8_t* lit = screen.Row(y);
        // A lit pixel gives 1 * 0x0000FF00, full green; an unlit one gives 0, black.
        for (int x = 0; x < m_width; ++x)
            row[x] = static_cast<std::uint32_t>(lit[x]) * 0x0000FF00u; // lit is 0 or 1
    }
    // Without this cairo could go on using a cached copy of the old pixels.
    cairo_surface_mark_dirty(surface);
#else
    wxNativePixelData pixels(m_bitmap);
    // Without raw access the previous picture stays.
    if (!pixels)
        return;
    wxNativePixelData::Iterator origin(pixels);
    for (int y = 0; y < m_height; ++y) {
        // The row is walked with a copy, so origin still marks its start when OffsetY moves down.
        wxNativePixelData::Iterator pixel = origin;
        for (int x = 0; x < m_width; ++x, ++pixel) {
            pixel.Red() = 0;
            pixel.Green() = screen.IsGreen(x, y) ? 255 : 0;
            pixel.Blue() = 0;
        }
        origin.OffsetY(pixels, 1);
    }
#endif
}

void PanelImage::DrawOn(wxDC& dc)
{
#ifdef __WXGTK3__
    wxGraphicsContext* gc = dc.GetGraphicsContext();
    // Without a graphics context the null makes DrawOnCairo draw nothing.
    DrawOnCairo(gc ? gc->GetNativeContext() : nullptr);
#else
    dc.DrawBitmap(m_bitmap, 0, 0, false);
#endif
}

void PanelImage::DrawOnCairo(void* cairo)
{
#ifdef __WXGTK3__
    if (auto* cr = static_cast<cairo_t*>(cairo)) {
        // The operator and source set below must not leak into the caller's later drawing.
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, static_cast<cairo_surface_t*>(m_surface), 0, 0);
        // At a scale of 2 or 3 every pixel becomes a block of its own
        // colour; the default filter would blur the dots and the trace.
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_rectangle(cr, 0, 0, m_width, m_height);
        cairo_fill(cr);
        cairo_restore(cr);
    }
#else
    (void)cairo;
#endif
}
