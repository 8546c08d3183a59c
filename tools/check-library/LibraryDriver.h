#pragma once

#include "SignalSource.h"

#include <atomic>
#include <chrono>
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
bool LoadLibrary(const std::string& path, LibraryExports& exports, std::string& error);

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

// One call made the way the program makes it: on a new thread, under one
// lock for all calls, GetSignalSamples, then GetCount once, GetSample only
// within 0 to count - 1 (at most `maxReads` indices, each read twice), then
// Release once. A call whose current operation takes longer than the
// deadline is abandoned, thread and all, as the program abandons a sweep.
class LibraryCall
{
public:
    LibraryCall(const LibraryExports& exports, double timeBase, double threshold, int maxReads);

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

// The process's resident memory in bytes and its number of threads.
std::int64_t ResidentBytes();
int ThreadCount();
