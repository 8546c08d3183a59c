// SPDX-License-Identifier: MIT
#pragma once

#include "SignalSource.h"

#include <vector>

// A sample set held for the length of a check and released at its end, as
// the program releases every set it was handed.
struct HeldRecord
{
    explicit HeldRecord(ISignalSamples* s = nullptr) : set(s) {}
    HeldRecord(HeldRecord&& other) noexcept : set(other.set) { other.set = nullptr; }
    HeldRecord(const HeldRecord&) = delete;
    HeldRecord& operator=(const HeldRecord&) = delete;
    ~HeldRecord()
    {
        if (set)
            set->Release();
    }

    // Every sample, in order.
    std::vector<double> Samples() const
    {
        std::vector<double> out;
        for (int i = 0; i < set->GetCount(); ++i)
            out.push_back(set->GetSample(i));
        return out;
    }

    ISignalSamples* set;
};
