// SPDX-License-Identifier: MIT
#pragma once

#include "RecordSet.h"
#include "SignalSource.h"

#include <atomic>

// Until a source has handed over its first record, the screen shows the
// bare graticule (a set of no samples): the scope is on and waiting, not
// broken. From the first record on, nothing new is null, and the screen
// keeps the last picture through a fault.
class FirstRecordWait
{
public:
    ISignalSamples* Pass(ISignalSamples* record)
    {
        if (record) {
            m_delivered.store(true, std::memory_order_relaxed);
            return record;
        }
        return m_delivered.load(std::memory_order_relaxed) ? nullptr : new RecordSet({});
    }

private:
    std::atomic<bool> m_delivered{false};
};
