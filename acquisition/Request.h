// SPDX-License-Identifier: MIT
#pragma once

#include "SignalSource.h"

// What a sweep asks the signal source for: the time base and the threshold
// as the window held them when the sweep started. Lives on the sweep's stack.
class Request : public IDataRequest
{
public:
    Request(double timeBase, double threshold) : m_timeBase(timeBase), m_threshold(threshold) {}

    double GetTimeBase() override { return m_timeBase; }
    double GetThreshold() override { return m_threshold; }

private:
    double m_timeBase;
    double m_threshold;
};
