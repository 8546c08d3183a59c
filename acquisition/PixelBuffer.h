#pragma once

#include <cstdint>
#include <vector>

// A picture of the scope screen in the program's own memory: 24-bit RGB rows,
// top row first, exactly the layout the toolkit's images use. Only two colours
// are ever written, black and green, and lines are rasterized here rather than
// by the toolkit so that every dot and every line end is exact to the pixel.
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

    bool IsGreen(int x, int y) const;
    bool IsBlack(int x, int y) const;

    // Lights the Bresenham line from (x1, y1) up to but not including
    // (x2, y2), clipped to the buffer. Any int coordinates are fine: only the
    // visible part is walked.
    void DrawLine(int x1, int y1, int x2, int y2);

    // Copies a buffer of the same size over this one.
    void CopyFrom(const PixelBuffer& other);

    // Exchanges the pictures of two buffers of the same size (no copy).
    void Swap(PixelBuffer& other);

    const std::uint8_t* Data() const { return m_rgb.data(); }
    std::uint8_t* Data() { return m_rgb.data(); }

private:
    int m_width;
    int m_height;
    std::vector<std::uint8_t> m_rgb;
};
