// SPDX-License-Identifier: MIT
#pragma once

#include "SignalSource.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The library's two exports.
struct LibraryExports
{
    void (*initialize)() = nullptr;
    ISignalSamples* (*getSignalSamples)(IDataRequest*) = nullptr;
};

// Loads a library and finds its exports; on failure a one-line reason.
bool LoadSignalLibrary(const std::string& path, LibraryExports& exports, std::string& error);

// What one call brought, as the worker thread saw it.
struct CallOutcome
{
    double requestSeconds = 0.0; // GetSignalSamples alone
    bool gotSet = false;
    int count = 0;
    std::vector<double> first; // up to the first 8 samples: how the record starts
    double low = 0.0, high = 0.0; // of the finite samples read
    bool anyFinite = false;
    int nonFiniteIndex = -1;
    double nonFiniteValue = 0.0;
    int unstableIndex = -1; // an index that read two different values
    double unstableFirst = 0.0, unstableSecond = 0.0;
};

// Stops a call inside the library: when the library first reads the
// request, the call's thread waits there until Release, or for `longest` at
// most (a library may read the request under a lock of its own that its
// Initialize or its teardown then waits for, as it would for a sweep).
// However fast the library is, something (Initialize, the process's exit)
// can then begin while a call is certainly inside it.
class CallHold
{
public:
    explicit CallHold(std::chrono::milliseconds longest) : m_longest(longest) {}

    // Whether the call reached the hold within `timeout`; false for a call
    // that ended without reading the request, or is stuck before it.
    bool WaitUntilInside(std::chrono::milliseconds timeout);
    void Release();

    // On the call's thread, at the library's first read of the request.
    void Enter();

private:
    const std::chrono::milliseconds m_longest;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_inside = false, m_released = false;
};

// One call made the way the program makes it: on a new thread, under one
// lock for all calls, GetSignalSamples, then GetCount once, GetSample only
// within 0 to count - 1 (at most `maxReads` indices, each read twice), then
// Release once. A call whose current operation takes longer than the
// deadline is abandoned, thread and all, as the program abandons a sweep.
class LibraryCall
{
public:
    LibraryCall(const LibraryExports& exports, double timeBase, double threshold, int maxReads,
                std::shared_ptr<CallHold> hold = nullptr);

    // Waits for the call; false if one of its operations passed the
    // deadline (then `HungIn` names it).
    bool Wait(std::chrono::milliseconds deadline);
    const std::string& HungIn() const { return m_hungIn; }
    const CallOutcome& Outcome() const;

private:
    struct Job;
    std::shared_ptr<Job> m_job;
    std::string m_hungIn;
};
