// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "VoltageRanges.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CaptureRing;
class SigrokDevice;
struct sr_channel_group;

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
// device's signal, the rate for the time base, the input range for the
// signal (where the channel offers ranges: VoltageRanges), and the samples
// into the ring, from which the software trigger cuts records.
class StreamingSession
{
public:
    StreamingSession(SigrokDevice& device, CaptureRing& ring) : m_device(device), m_ring(ring) {}

    // After an opening: the demo's pattern and amplitude where asked for,
    // the rates the device offers, and the channel's ranges (the most
    // sensitive taken first).
    void Prepare();

    // Sets the rate `timeBase` asks for, and the range taken, and starts
    // the ring afresh; false when the device refuses either, and `refused`
    // says which ("a rate of 500000 samples/s"). `rate` is the rate asked
    // for.
    bool SetRateFor(double timeBase, double& rate, std::string& refused);

    // True when the samples ask for another range: the session is to be
    // stopped, and the next one starts on it.
    bool OnSamples(const std::vector<float>& samples);
    bool RangeWanted() const { return m_rangeWanted; }

private:
    SigrokDevice& m_device;
    CaptureRing& m_ring;
    SampleRates m_rates;
    sr_channel_group* m_group = nullptr;               // the shown channel's own group
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_divisions; // volts a division, p/q, as listed
    VoltageRanges m_ranges;
    bool m_rangeWanted = false;
};
