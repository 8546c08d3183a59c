// SPDX-License-Identifier: MIT
#pragma once

#include <wx/bitmap.h>

#include <cstdint>

class PixelBuffer;
class wxDC;

// The toolkit-side copy of the screen buffer that the paint handler puts on
// the panel: one image for the window's lifetime, updated in place. On GTK 3
// it is a cairo image in the display's own pixel format, so a repaint costs
// one conversion from our buffer and one copy to the window, and nothing is
// allocated; elsewhere it is a wxBitmap.
class PanelImage
{
public:
    PanelImage(int width, int height);
    ~PanelImage();
    PanelImage(const PanelImage&) = delete;
    PanelImage& operator=(const PanelImage&) = delete;

    // Takes the picture of `screen` (same size).
    void Update(const PixelBuffer& screen);

    // Copies the image 1:1 onto `dc` at (0, 0).
    void DrawOn(wxDC& dc);
    // The same onto a cairo context (a cairo_t*), on GTK 3.
    void DrawOnCairo(void* cairo);

private:
    int m_width;
    int m_height;
    void* m_surface = nullptr; // cairo_surface_t* on GTK 3
    wxBitmap m_bitmap;         // elsewhere
};
