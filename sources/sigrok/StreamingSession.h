// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CaptureRing;
class SigrokDevice;

// The sample rates a streaming device offers: a list, or a range with a
// step; neither when the driver says nothing.
struct SampleRates
{
    std::vector<std::uint64_t> list; // in the driver's order, either way
    std::uint64_t low = 0, high = 0, step = 0;

    // The rate a time base asks for: enough samples for the screen's 400
    // columns, the smallest offered that gives them (the highest offered
    // when none does); when the device says nothing, the rate needed.
    double For(double timeBase) const;
};

// What a streaming device's session needs beside libsigrok's: the demo
// device's signal, the rate for the time base, and the samples into the
// ring, from which the software trigger cuts records.
class StreamingSession
{
public:
    StreamingSession(SigrokDevice& device, CaptureRing& ring) : m_device(device), m_ring(ring) {}

    // After an opening: the demo's pattern and amplitude where asked for,
    // and the rates the device offers.
    void Prepare();

    // Sets the rate `timeBase` asks for and starts the ring afresh at it;
    // false when the device refuses it. `rate` is the rate asked for.
    bool SetRateFor(double timeBase, double& rate);

    void OnSamples(const std::vector<float>& samples);

private:
    SigrokDevice& m_device;
    CaptureRing& m_ring;
    SampleRates m_rates;
};
