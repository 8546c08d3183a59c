// SPDX-License-Identifier: MIT
#pragma once

#include "CaptureRing.h"
#include "HeldRecord.h"
#include "SigrokCapture.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

// A libsigrok capture started as the library starts it, and kept for the
// process's life as in the library (its threads may still use it) unless a
// test stops it.
struct KeptCapture
{
    KeptCapture(SigrokSettings settings, std::size_t ringSamples)
        : ring(new CaptureRing(ringSamples, 0.5)), capture(new SigrokCapture(*ring, std::move(settings)))
    {
        static auto* kept = new std::vector<std::pair<CaptureRing*, SigrokCapture*>>;
        kept->emplace_back(ring, capture);
        capture->Start();
    }

    // Asks as the sweeps do, about once a millisecond, until a record comes;
    // notes the slowest call (every call must come back at once).
    HeldRecord WaitForRecord(double timeBase, double thresholdMv, double timeoutSeconds)
    {
        using Clock = std::chrono::steady_clock;
        const auto end = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
        while (Clock::now() < end) {
            const auto asked = Clock::now();
            HeldRecord record(capture->NextRecord(timeBase, thresholdMv));
            slowestCall = std::max(slowestCall, std::chrono::duration<double>(Clock::now() - asked).count());
            if (record.set)
                return record;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return HeldRecord();
    }

    CaptureRing* ring;
    SigrokCapture* capture;
    double slowestCall = 0.0;
};
