// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A picture of the scope screen in the program's own memory. The screen has
// two colours only, black (0, 0, 0) and green (0, 255, 0), so a pixel is one
// byte, 0 for black and 1 for green, rows top first: a third of the memory to
// copy per sweep. Lines are rasterized here rather than by the toolkit so
// that every dot and every line end is exact to the pixel.
class PixelBuffer
{
public:
    PixelBuffer(int width, int height);

    int Width() const { return m_width; }
    int Height() const { return m_height; }

    // Every pixel becomes black (0, 0, 0).
    void Clear();

    // Pixel (x, y) becomes green (0, 255, 0); a point outside is ignored.
    void SetGreen(int x, int y);

    bool IsGreen(int x, int y) const { return m_lit[static_cast<std::size_t>(y) * m_width + x] != 0; }
    bool IsBlack(int x, int y) const { return !IsGreen(x, y); }

    // Lights the Bresenham line from (x1, y1) up to but not including
    // (x2, y2), clipped to the buffer. Any int coordinates are fine: only the
    // visible part is walked.
    void DrawLine(int x1, int y1, int x2, int y2);

    // Copies a buffer of the same size over this one.
    void CopyFrom(const PixelBuffer& other);

    // Exchanges the pictures of two buffers of the same size (no copy).
    void Swap(PixelBuffer& other);

    // Row y of the picture: one byte per pixel, 1 for green, 0 for black.
    const std::uint8_t* Row(int y) const { return m_lit.data() + static_cast<std::size_t>(y) * m_width; }

    // Writes the picture as 24-bit RGB: row y starts at rgb + y * stride.
    void WriteRgb(std::uint8_t* rgb, std::size_t stride) const;

    // The whole picture as packed 24-bit RGB rows.
    std::vector<std::uint8_t> ToRgb() const;

private:
    int m_width;
    int m_height;
    std::vector<std::uint8_t> m_lit; // 1 where green
};
