// SPDX-License-Identifier: GPL-3.0-or-later
#include "VoltageRanges.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace
{
// The last step of an 8-bit converter's scale: a reading there may stand
// for anything beyond it.
constexpr double kClipped = 1.0 - 1.0 / 255.0;
// Within this share of the next lower range's scale, a signal fits there
// with room to move.
constexpr double kFitsLower = 0.4;
} // namespace

VoltageRanges::VoltageRanges(std::vector<double> fullScales)
{
    m_order.resize(fullScales.size());
    std::iota(m_order.begin(), m_order.end(), 0);
    std::sort(m_order.begin(), m_order.end(),
              [&](std::size_t a, std::size_t b) { return fullScales[a] < fullScales[b]; });
    for (std::size_t i : m_order)
        m_scales.push_back(fullScales[i]);
}

bool VoltageRanges::Observe(const float* samples, std::size_t count)
{
    if (m_scales.empty())
        return false;
    const double clip = m_scales[m_current] * kClipped;
    for (std::size_t i = 0; i < count; ++i) {
        const double magnitude = std::fabs(static_cast<double>(samples[i]));
        if (magnitude >= clip && m_current + 1 < m_scales.size()) {
            ++m_current;
            m_seen = 0;
            m_largest = 0.0;
            return true;
        }
        m_largest = std::max(m_largest, magnitude);
    }
    m_seen += count;
    if (m_seen < m_window)
        return false;
    // The most sensitive range it fits, if below this one.
    std::size_t fits = m_current;
    while (fits > 0 && m_largest < kFitsLower * m_scales[fits - 1])
        --fits;
    m_seen = 0;
    m_largest = 0.0;
    if (fits == m_current)
        return false;
    m_current = fits;
    return true;
}
