// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <mutex>

class WorkingFrame;

// True while acquisition is switched on; true from start-up.
extern std::atomic<bool> g_running;

// Keeps sweeps apart and covers their use of the library and the buffers.
// Only sweeps take it. It is never destroyed, so a sweep still under way when
// the process exits never meets a destroyed lock.
extern std::mutex& g_sweepMutex;

// GUI thread: initializes the signal source and starts a detached sweep loop.
void StartAcquisition(WorkingFrame* frame);

// GUI thread: switches acquisition off; every loop ends at its next check and
// every sweep that takes the lock from now on draws nothing.
void StopAcquisition();

// Thread bodies: the loop runs one sweep at a time on a new thread and
// pauses for the time base in between; a sweep draws one picture.
void SweepLoop(WorkingFrame* frame);
void RunSweep(WorkingFrame* frame);
