// SPDX-License-Identifier: MIT
#include "SweepScheduler.h"

#include "BackgroundThread.h"
#include "PixelBuffer.h"
#include "Request.h"
#include "SignalSource.h"
#include "SweepPause.h"
#include "TraceRenderer.h"
#include "WorkingFrame.h"

#include <chrono>
#include <thread>

// Runs acquisition in the background: a loop thread starts and joins one sweep thread per round,
// which fetches samples, draws them and hands the picture to the frame.
std::atomic<bool> g_running{true};
std::mutex& g_sweepMutex = *new std::mutex;

void StartAcquisition(WorkingFrame* frame)
{
    Initialize();
    StartBackgroundThread([frame] { SweepLoop(frame); });
}

void StopAcquisition()
{
    g_running = false;
}

void SweepLoop(WorkingFrame* frame)
{
    while (g_running) {
        std::thread sweep(RunSweep, frame);
        sweep.join();
        // Read after the sweep, so a time base changed meanwhile already sets this pause: 0.25 s
        // gives 250 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(SweepPauseMilliseconds(frame->m_timeBase)));
    }
}

void RunSweep(WorkingFrame* frame)
{
    // A quick off and on can leave two loops running; joining orders sweeps within one loop, this
    // lock across loops.
    std::lock_guard<std::mutex> lock(g_sweepMutex);
    if (!g_running)
        return;

    Request request(frame->m_timeBase, frame->m_threshold);
    ISignalSamples* set = GetSignalSamples(&request);
    if (!set)
        return;

    const int count = set->GetCount();
    DrawSweep(*frame->m_sweepBitmap, *frame->m_gridBitmap, *set, count, frame->m_verticalSize,
              frame->m_zeroLevel);
    set->Release();

    frame->PresentPicture(*frame->m_sweepBitmap);
}
