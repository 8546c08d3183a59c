// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <vector>

// The input ranges a channel offers, by the full scale each reads (half
// its span, in volts: a driver's volts a division times half its
// divisions), and the one to take for what comes in: the most sensitive
// that does not clip it. Samples at the end of the range's scale are
// clipped, so the next range up is taken at once; a signal that has stayed
// within two fifths of a lower range's scale for a window of samples sits
// in a few of this range's steps, and the most sensitive such range is
// taken. The hysteresis
// between the two keeps a signal near a boundary on one range.
class VoltageRanges
{
public:
    // `fullScales` in any order; the most sensitive is taken first.
    explicit VoltageRanges(std::vector<double> fullScales = {});

    bool Offered() const { return !m_scales.empty(); }
    std::size_t Count() const { return m_scales.size(); }
    // The range taken, 0 the most sensitive, and its full scale.
    std::size_t Current() const { return m_current; }
    double FullScale() const { return m_scales.empty() ? 0.0 : m_scales[m_current]; }
    // The index in the order the ranges were given.
    std::size_t CurrentAsGiven() const { return m_order.empty() ? 0 : m_order[m_current]; }

    // How many samples make the window a lower range is judged over.
    void SetWindow(std::size_t samples) { m_window = samples > 0 ? samples : 1; }

    // Samples read on the current range; true when another range is to
    // be taken (Current() then names it, and the window starts afresh).
    bool Observe(const float* samples, std::size_t count);

private:
    std::vector<double> m_scales;     // ascending
    std::vector<std::size_t> m_order; // m_scales[i] was given at m_order[i]
    std::size_t m_current = 0;
    std::size_t m_window = 1;
    std::size_t m_seen = 0;
    double m_largest = 0.0; // the largest magnitude in the window so far
};
