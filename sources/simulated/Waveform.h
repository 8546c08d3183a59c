// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// The simulated input signal: a periodic waveform of peak amplitude A volts
// around 0 V, and where its rising edge crosses a trigger level.
enum class WaveShape { Sine, Square, Triangle, Sawtooth };

struct Waveform
{
    WaveShape shape = WaveShape::Sine;
    double frequency = 1000.0; // Hz
    double amplitude = 0.040;  // V, peak

    // Value at phase p, in periods (any real number).
    double At(double phase) const;

    // Phase within [0, 1) of a period at which the signal rises through
    // `level` (from below it to at or above it). False when it never does.
    bool RisingCrossing(double level, double& phase) const;
};

// "sine", "square", "triangle" or "sawtooth"; anything else is a sine.
WaveShape ParseWaveShape(const std::string& name);
