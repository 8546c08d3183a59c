// SPDX-License-Identifier: MIT
#pragma once

#include <wx/evtloop.h>
#include <wx/utils.h>

#include <chrono>

// Lets the toolkit handle what comes for `ms` milliseconds, as the
// program's event loop would.
inline void PumpEvents(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    while (std::chrono::steady_clock::now() < end) {
        while (loop->Pending())
            loop->Dispatch();
        loop->ProcessIdle();
        wxMilliSleep(5);
    }
}
