// SPDX-License-Identifier: MIT
#include "Waveform.h"

#include <cmath>

namespace
{
constexpr double kTwoPi = 6.283185307179586;

double Fraction(double phase)
{
    // floor rounds towards minus infinity, so a negative phase wraps as well: -0.25 becomes 0.75.
    return phase - std::floor(phase);
}
} // namespace

double Waveform::At(double phase) const
{
    const double p = Fraction(phase);
    const double a = amplitude;
    switch (shape) {
    case WaveShape::Square:
        return p < 0.5 ? a : -a;
    case WaveShape::Triangle:
        // Both halves meet at +a when p is 0.5, and the second falls back to -a.
        return p < 0.5 ? -a + 4.0 * a * p : 3.0 * a - 4.0 * a * p;
    case WaveShape::Sawtooth:
        return -a + 2.0 * a * p;
    case WaveShape::Sine:
    default:
        return a * std::sin(kTwoPi * p);
    }
}

bool Waveform::RisingCrossing(double level, double& phase) const
{
    const double a = amplitude;
    // Written as negations so that NaN is refused too. Past this point a is above zero and level /
    // a lies strictly within -1 and 1, as asin needs.
    if (!(a > 0.0) || !(level > -a) || !(level < a))
        return false;
    switch (shape) {
    case WaveShape::Square:
        phase = 0.0; // the jump from -A to +A
        break;
    case WaveShape::Triangle:
        // The rising half of At solved for p: a level of a / 2 gives 0.375.
        phase = (level + a) / (4.0 * a);
        break;
    case WaveShape::Sawtooth:
        phase = (level + a) / (2.0 * a);
        break;
    case WaveShape::Sine:
    default:
        // asin is negative for levels below zero: -a / 2 gives -1/12, which wraps to 11/12.
        phase = Fraction(std::asin(level / a) / kTwoPi);
        break;
    }
    return true;
}

WaveShape ParseWaveShape(const std::string& name)
{
    if (name == "square")
        return WaveShape::Square;
    if (name == "triangle")
        return WaveShape::Triangle;
    if (name == "sawtooth")
        return WaveShape::Sawtooth;
    return WaveShape::Sine;
}
