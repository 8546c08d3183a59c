// SPDX-License-Identifier: MIT
#include "LibraryDriver.h"

#include "BackgroundThread.h"
#include "ThisProcess.h"

#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

namespace
{
using Clock = std::chrono::steady_clock;

// The program's sweep lock: one call at a time. Never destroyed, as hung
// threads may still hold it when the process ends.
std::mutex& CallLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Which indices a call reads: the first ones, then evenly spread over the
// rest, and the last one.
std::vector<int> ReadPlan(int count, int maxReads)
{
    std::vector<int> plan;
    if (count <= 0)
        return plan;
    const int head = std::min(count, 64);
    for (int i = 0; i < head; ++i)
        plan.push_back(i);
    const int rest = std::max(0, maxReads - head - 1);
    // With a count of 1000 and 200 reads, `rest` is 200 - 64 - 1 = 135 and the step 936 / 135,
    // about 6.93: the indices go on with 64, 70, 77 up to 993, and 999 is added below.
    if (count > head && rest > 0) {
        const double step = static_cast<double>(count - head) / rest;
        for (int k = 0; k < rest; ++k) {
            const int index = head + static_cast<int>(k * step);
            // A step below 1 gives the same index several times; repeats are dropped, so the plan
            // stays strictly ascending. The last index is left for the end.
            if (index > plan.back() && index < count - 1)
                plan.push_back(index);
        }
    }
    if (plan.back() != count - 1)
        plan.push_back(count - 1);
    return plan;
}

bool SameBits(double a, double b)
{
    // Compares bits, not values: a NaN that reads the same twice counts as stable, which == would
    // deny, while 0.0 and -0.0 count as different.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The request of one call; the first question the library asks of it
// enters the call's hold, if it has one.
class HeldRequest : public IDataRequest
{
public:
    HeldRequest(double timeBase, double threshold, CallHold* hold)
        : m_timeBase(timeBase), m_threshold(threshold), m_hold(hold)
    {
    }
    double GetTimeBase() override { return Answer(m_timeBase); }
    double GetThreshold() override { return Answer(m_threshold); }

private:
    double Answer(double value)
    {
        // The exchange empties m_hold first, so only one read waits, whichever of the two getters
        // is asked first; later ones answer at once.
        if (CallHold* hold = std::exchange(m_hold, nullptr))
            hold->Enter();
        return value;
    }
    double m_timeBase, m_threshold;
    CallHold* m_hold;
};
} // namespace

bool CallHold::WaitUntilInside(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // m_inside is never reset, so a call that entered before this wait began, or has already left
    // the hold, still counts.
    return m_changed.wait_for(lock, timeout, [this] { return m_inside; });
}

void CallHold::Release()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_released = true;
    m_changed.notify_all();
}

void CallHold::Enter()
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_inside = true;
    m_changed.notify_all();
    // The wait gives up m_lock, so Release can get in. A Release that came before Enter is
    // remembered in m_released, and then there is no wait at all.
    m_changed.wait_for(lock, m_longest, [this] { return m_released; });
}

bool LoadSignalLibrary(const std::string& path, LibraryExports& exports, std::string& error)
{
    void* library = OpenSharedLibrary(path, error);
    if (!library)
        return false;
    exports.initialize = reinterpret_cast<void (*)()>(FindExport(library, "Initialize"));
    exports.getSignalSamples =
        reinterpret_cast<ISignalSamples* (*)(IDataRequest*)>(FindExport(library, "GetSignalSamples"));
    if (!exports.initialize || !exports.getSignalSamples) {
        error = path + " does not export " +
                (!exports.initialize ? (exports.getSignalSamples ? "Initialize" : "Initialize and GetSignalSamples")
                                     : "GetSignalSamples");
        return false;
    }
    return true;
}

// Shared by the worker thread and the LibraryCall, each with its own reference, so an abandoned
// worker can go on writing here after the LibraryCall is gone. `operation` only ever points to
// string literals, so no text has to be kept alive or locked.
struct LibraryCall::Job
{
    std::atomic<std::int64_t> operationStart{0}; // 0: none running
    std::atomic<const char*> operation{""};
    std::atomic<bool> done{false};
    CallOutcome outcome; // the worker's until done

    template <class F>
    auto Run(const char* name, F f)
    {
        // The name is stored before the start time: whoever sees the new time also sees a name at
        // least as new. Setting the time back to 0 keeps the work between operations out of the
        // deadline.
        operation = name;
        operationStart = NowNs();
        auto result = f();
        operationStart = 0;
        return result;
    }
};

LibraryCall::LibraryCall(const LibraryExports& exports, double timeBase, double threshold, int maxReads,
                         std::shared_ptr<CallHold> hold)
    : m_job(std::make_shared<Job>())
{
    // A call first waits for the one before it to let go of the lock.
    m_job->operation = "the call before it";
    // Set before the thread exists, so waiting for the lock is timed as well. If an abandoned call
    // still holds the lock, this one passes its deadline as hung in "the call before it".
    m_job->operationStart = NowNs();
    // Everything is captured by value and `this` is not captured, because the thread may outlive
    // the LibraryCall and its caller.
    StartBackgroundThread([job = m_job, exports, timeBase, threshold, maxReads, hold] {
        std::lock_guard<std::mutex> lock(CallLock());
        CallOutcome& out = job->outcome;
        // Lives on the worker's stack until after Release, so the library may read the request for
        // as long as it has the set.
        HeldRequest request(timeBase, threshold, hold.get());
        const auto before = Clock::now();
        ISignalSamples* set = job->Run("GetSignalSamples", [&] { return exports.getSignalSamples(&request); });
        out.requestSeconds = std::chrono::duration<double>(Clock::now() - before).count();
        if (set) {
            out.gotSet = true;
            out.count = job->Run("GetCount", [&] { return set->GetCount(); });
            // A count of zero or less gives an empty plan: no sample is read, and the set is still
            // released.
            const std::vector<int> plan = ReadPlan(out.count, maxReads);
            std::vector<double> values;
            values.reserve(plan.size());
            for (int index : plan) {
                const double v = job->Run("GetSample", [&] { return set->GetSample(index); });
                values.push_back(v);
                if (index < 8)
                    out.first.push_back(v);
                if (!std::isfinite(v)) {
                    if (out.nonFiniteIndex < 0) {
                        out.nonFiniteIndex = index;
                        out.nonFiniteValue = v;
                    }
                } else if (!out.anyFinite) {
                    // The first finite sample sets both ends; starting from the initial 0.0 would
                    // pull zero into the range of a record that never reaches it.
                    out.low = out.high = v;
                    out.anyFinite = true;
                } else {
                    out.low = std::min(out.low, v);
                    out.high = std::max(out.high, v);
                }
            }
            // The second reading starts only after the first has gone through the whole plan, so a
            // value altered by reading later indices shows too. It stops at the first difference.
            for (std::size_t k = 0; k < plan.size() && out.unstableIndex < 0; ++k) {
                const double again = job->Run("GetSample", [&] { return set->GetSample(plan[k]); });
                if (!SameBits(again, values[k])) {
                    out.unstableIndex = plan[k];
                    out.unstableFirst = values[k];
                    out.unstableSecond = again;
                }
            }
            // Run stores what the operation returns, so a void Release needs a dummy result.
            job->Run("Release", [&] {
                set->Release();
                return 0;
            });
        }
        // Has to come last: this atomic store is what hands `outcome` over to the waiting thread.
        job->done = true;
    });
}

bool LibraryCall::Wait(std::chrono::milliseconds deadline)
{
    const std::int64_t limit = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline).count();
    for (;;) {
        if (m_job->done)
            return true;
        const std::int64_t started = m_job->operationStart;
        // The limit applies to one operation, not to the call: with 2000 ms, three operations of
        // 1500 ms each pass.
        if (started != 0 && NowNs() - started > limit) {
            m_hungIn = m_job->operation.load();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

const CallOutcome& LibraryCall::Outcome() const
{
    // To be read only after Wait returned true; until then the worker may still be writing to it.
    return m_job->outcome;
}
