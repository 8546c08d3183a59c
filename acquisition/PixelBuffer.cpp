// SPDX-License-Identifier: MIT
#include "PixelBuffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

PixelBuffer::PixelBuffer(int width, int height)
    : m_width(std::max(width, 0)),
      m_height(std::max(height, 0)),
      m_lit(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height), 0)
{
}

void PixelBuffer::Clear()
{
    std::fill(m_lit.begin(), m_lit.end(), 0);
}

void PixelBuffer::SetGreen(int x, int y)
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    m_lit[static_cast<std::size_t>(y) * m_width + x] = 1;
}

namespace
{
// Range of steps i in [0, n) for which start + dir * i lies in [0, limit).
// Returns false when there is none.
bool VisibleSteps(std::int64_t start, int dir, std::int64_t limit, std::int64_t n,
                  std::int64_t& first, std::int64_t& last)
{
    std::int64_t lo, hi; // inclusive range of i
    if (dir > 0) {
        lo = -start;
        hi = limit - 1 - start;
    } else {
        lo = start - (limit - 1);
        hi = start;
    }
    first = std::max<std::int64_t>(lo, 0);
    last = std::min<std::int64_t>(hi, n - 1);
    return first <= last;
}
} // namespace

void PixelBuffer::DrawLine(int x1, int y1, int x2, int y2)
{
    // 64-bit throughout: differences of two ints can exceed the int range.
    const std::int64_t dx = static_cast<std::int64_t>(x2) - x1;
    const std::int64_t dy = static_cast<std::int64_t>(y2) - y1;
    const std::uint64_t adx = dx < 0 ? -dx : dx;
    const std::uint64_t ady = dy < 0 ? -dy : dy;
    const int sx = dx < 0 ? -1 : 1;
    const int sy = dy < 0 ? -1 : 1;

    // Walk the major axis; the line has `major` pixels, the end point excluded.
    const bool xMajor = adx >= ady;
    const std::uint64_t major = xMajor ? adx : ady;
    const std::uint64_t minor = xMajor ? ady : adx;
    if (major == 0)
        return;

    const std::int64_t majorStart = xMajor ? x1 : y1;
    const std::int64_t minorStart = xMajor ? y1 : x1;
    const int majorDir = xMajor ? sx : sy;
    const int minorDir = xMajor ? sy : sx;
    const std::int64_t majorLimit = xMajor ? m_width : m_height;
    const std::int64_t minorLimit = xMajor ? m_height : m_width;

    std::int64_t first, last;
    if (!VisibleSteps(majorStart, majorDir, majorLimit, static_cast<std::int64_t>(major), first, last))
        return;

    // Minor offset of step i: i * minor / major rounded to nearest, halves
    // away from the start. Kept as quotient q and remainder r so that no
    // product overflows: first * minor < 2^64 for any int coordinates.
    std::uint64_t q = 0, r = 0;
    if (first > 0) {
        const std::uint64_t product = static_cast<std::uint64_t>(first) * minor;
        q = product / major;
        r = product % major;
    }

    std::int64_t m = majorStart + majorDir * first;
    for (std::int64_t i = first; i <= last; ++i) {
        const std::int64_t n = minorStart + minorDir * static_cast<std::int64_t>(q + (2 * r >= major ? 1 : 0));
        if (n >= 0 && n < minorLimit) {
            const std::int64_t x = xMajor ? m : n;
            const std::int64_t y = xMajor ? n : m;
            m_lit[static_cast<std::size_t>(y * m_width + x)] = 1;
        } else if ((minorDir > 0) == (n >= minorLimit)) {
            break; // the minor coordinate only moves further out from here
        }
        m += majorDir;
        r += minor; // minor <= major, so r stays below 2 * major
        if (r >= major) {
            ++q;
            r -= major;
        }
    }
}

void PixelBuffer::CopyFrom(const PixelBuffer& other)
{
    if (other.m_lit.size() == m_lit.size())
        std::memcpy(m_lit.data(), other.m_lit.data(), m_lit.size());
}

void PixelBuffer::Swap(PixelBuffer& other)
{
    std::swap(m_width, other.m_width);
    std::swap(m_height, other.m_height);
    m_lit.swap(other.m_lit);
}

void PixelBuffer::WriteRgb(std::uint8_t* rgb, std::size_t stride) const
{
    // Mostly black: clear each row, then light the green bytes.
    const std::size_t rowBytes = static_cast<std::size_t>(m_width) * 3;
    const std::uint8_t* lit = m_lit.data();
    for (int y = 0; y < m_height; ++y, lit += m_width) {
        std::uint8_t* out = rgb + static_cast<std::size_t>(y) * stride;
        std::memset(out, 0, rowBytes);
        for (int x = 0; x < m_width; ++x)
            if (lit[x])
                out[3 * x + 1] = 255;
    }
}

std::vector<std::uint8_t> PixelBuffer::ToRgb() const
{
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(m_width) * m_height * 3);
    WriteRgb(rgb.data(), static_cast<std::size_t>(m_width) * 3);
    return rgb;
}
