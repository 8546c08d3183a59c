// SPDX-License-Identifier: MIT
#include "CheckStages.h"

#include "LibraryDriver.h"
#include "RecordAnalysis.h"
#include "ThisProcess.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>
#include <utility>

namespace
{
// The time bases the window offers and the thresholds the checks use.
const double kTimeBases[] = {0.001, 0.005, 0.025, 0.125, 0.25};
const double kThresholds[] = {-500.0, 0.0, 1.0, 500.0};
constexpr int kSetReads = 4096;     // indices a check reads of one set
constexpr int kProgramReads = 800;  // what the program reads: two per column
constexpr double kAbsurdCount = 1e7;

class Reporter
{
public:
    explicit Reporter(int fd) : m_fd(fd) {}
    void Begin(const std::string& check) { Write("BEGIN\t" + Clean(check)); }
    // Said before every library call: the checker takes a stage that says
    // nothing for twice the deadline and more for hung, and a call may take
    // up to the deadline.
    void Alive() { Write("ALIVE"); }
    void Result(const char* verdict, const std::string& check, const std::string& figure,
                const std::string& detail = "")
    {
        Write(std::string("RESULT\t") + verdict + "\t" + Clean(check) + "\t" + Clean(figure) + "\t" + Clean(detail));
    }
    void LoadError(const std::string& reason) { Write("LOADERROR\t" + Clean(reason)); }

private:
    static std::string Clean(std::string text)
    {
        std::replace(text.begin(), text.end(), '\t', ' ');
        std::replace(text.begin(), text.end(), '\n', ' ');
        return text;
    }
    void Write(const std::string& line) { WriteAll(m_fd, line + '\n'); }
    int m_fd;
};

std::string Number(double value, int precision = 3)
{
    std::ostringstream out;
    out.precision(precision);
    out << value;
    return out.str();
}

std::string Ms(double seconds)
{
    return Number(seconds * 1000.0) + " ms";
}

std::string Setting(double timeBase, double threshold)
{
    return "time base " + Number(timeBase) + " s, threshold " + Number(threshold) + " mV";
}

// Runs Initialize on this (the main) thread, as the program does.
void Initialize(const LibraryExports& library, Reporter& report)
{
    report.Begin("Initialize");
    library.initialize();
}

// A call that did not return: reported, and the stage ends, since the hung
// call keeps the lock as a hung sweep would.
[[noreturn]] void Hung(Reporter& report, const std::string& check, const LibraryCall& call, const std::string& where,
                       const CheckOptions& options)
{
    report.Result("fail", check,
                  call.HungIn() + " did not return within " + Number(options.deadline.count() / 1000.0) + " s",
                  where + "; the call is abandoned, as the program abandons a sweep");
    EndProcessNow(0);
}

// Everything learnt from the calls at all settings.
struct Findings
{
    std::vector<double> requestSeconds;
    std::map<double, std::pair<int, int>> countRange; // time base: lowest and highest count
    std::string negativeCount, absurdCount, nonFinite, unstable;
    int smallSets = 0; // count 0 or 1
    int sets = 0, nulls = 0;
    double low = 0.0, high = 0.0;
    bool anyFinite = false;
    struct PerThreshold
    {
        int calls = 0, sets = 0;
        std::vector<std::vector<double>> starts;
    };
    std::map<double, PerThreshold> byThreshold;
};

void Learn(Findings& f, const CallOutcome& o, double timeBase, double threshold)
{
    f.requestSeconds.push_back(o.requestSeconds);
    Findings::PerThreshold& t = f.byThreshold[threshold];
    ++t.calls;
    if (!o.gotSet) {
        ++f.nulls;
        return;
    }
    ++f.sets;
    ++t.sets;
    auto range = f.countRange.find(timeBase);
    if (range == f.countRange.end())
        f.countRange[timeBase] = {o.count, o.count};
    else
        range->second = {std::min(range->second.first, o.count), std::max(range->second.second, o.count)};
    if (o.count < 0 && f.negativeCount.empty())
        f.negativeCount = "count " + std::to_string(o.count) + " at " + Setting(timeBase, threshold);
    if (o.count > kAbsurdCount && f.absurdCount.empty())
        f.absurdCount = "count " + std::to_string(o.count) + " at " + Setting(timeBase, threshold);
    if (o.count == 0 || o.count == 1)
        ++f.smallSets;
    if (o.nonFiniteIndex >= 0 && f.nonFinite.empty())
        f.nonFinite = "sample " + std::to_string(o.nonFiniteIndex) + " is " + Number(o.nonFiniteValue) + " at " +
                      Setting(timeBase, threshold);
    if (o.unstableIndex >= 0 && f.unstable.empty())
        f.unstable = "sample " + std::to_string(o.unstableIndex) + " read " + Number(o.unstableFirst, 9) +
                     ", then " + Number(o.unstableSecond, 9) + " at " + Setting(timeBase, threshold);
    if (o.anyFinite) {
        f.low = f.anyFinite ? std::min(f.low, o.low) : o.low;
        f.high = f.anyFinite ? std::max(f.high, o.high) : o.high;
        f.anyFinite = true;
    }
    if (!o.first.empty())
        t.starts.push_back(o.first);
}

void ReportCalls(Reporter& report, const Findings& f)
{
    report.Result("pass", "calls return",
                  "GetSignalSamples p50 " + Ms(Percentile(f.requestSeconds, 0.5)) + ", p99 " +
                      Ms(Percentile(f.requestSeconds, 0.99)) + ", max " + Ms(Percentile(f.requestSeconds, 1.0)),
                  std::to_string(f.requestSeconds.size()) + " calls");

    std::string ranges;
    for (const auto& r : f.countRange)
        ranges += (ranges.empty() ? "" : ", ") + Number(r.first) + " s: " + std::to_string(r.second.first) +
                  (r.second.first == r.second.second ? "" : " to " + std::to_string(r.second.second));
    const std::string small =
        f.smallSets ? std::to_string(f.smallSets) + " sets of 0 or 1 samples (allowed: nothing to draw)" : "";
    if (!f.negativeCount.empty())
        report.Result("fail", "counts", f.negativeCount, "a count is never negative");
    else if (!f.absurdCount.empty())
        report.Result("warn", "counts", f.absurdCount, "more than 10^7 samples for one screen width");
    else
        report.Result("pass", "counts", ranges.empty() ? "no sets" : ranges, small);

    if (!f.nonFinite.empty())
        report.Result("fail", "samples finite", f.nonFinite, "samples are volts: finite numbers");
    else
        report.Result("pass", "samples finite",
                      f.anyFinite ? "from " + Number(f.low) + " V to " + Number(f.high) + " V" : "no samples");

    if (!f.unstable.empty())
        report.Result("fail", "samples stable", f.unstable, "an index read twice must give the same value");
    else
        report.Result("pass", "samples stable", "every index read twice gave the same value");

    // The trigger, at the thresholds inside the signal's swing.
    int triggered = 0, judged = 0;
    for (const auto& t : f.byThreshold) {
        const double level = t.first * 0.001;
        if (OutsideSwing(level, f.low, f.high))
            continue;
        for (const auto& start : t.second.starts) {
            ++judged;
            triggered += StartsAtRisingCrossing(start, level, f.low, f.high);
        }
    }
    if (judged == 0)
        report.Result("warn", "trigger", "no set at a threshold inside the signal's swing to judge");
    else if (triggered * 10 >= judged * 9)
        report.Result("pass", "trigger",
                      std::to_string(triggered) + " of " + std::to_string(judged) + " records start at a rising crossing");
    else
        report.Result("warn", "trigger",
                      std::to_string(triggered) + " of " + std::to_string(judged) + " records start at a rising crossing",
                      "free-running? the picture will not stand still");

    const int calls = f.sets + f.nulls;
    if (f.sets == 0) {
        report.Result("fail", "nulls", "all " + std::to_string(calls) + " calls returned null",
                      "the screen would never show anything");
    } else {
        std::string outside;
        for (const auto& t : f.byThreshold) {
            if (!f.anyFinite || !OutsideSwing(t.first * 0.001, f.low, f.high))
                continue;
            outside += (outside.empty() ? "" : "; ") + Number(t.first) + " mV (outside the swing): " +
                       (t.second.sets == 0 ? "null" : std::to_string(t.second.sets) + " of " +
                                                         std::to_string(t.second.calls) + " untriggered sets");
        }
        report.Result("pass", "nulls",
                      std::to_string(f.nulls) + " of " + std::to_string(calls) + " calls returned null", outside);
    }
}

void RunCalls(const LibraryExports& library, const CheckOptions& options, Reporter& report)
{
    const auto before = std::chrono::steady_clock::now();
    Initialize(library, report);
    report.Result("pass", "Initialize",
                  "returned in " + Ms(std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count()));
    Findings findings;
    for (double timeBase : kTimeBases)
        for (double threshold : kThresholds) {
            report.Begin("calls at " + Setting(timeBase, threshold));
            for (int k = 0; k < options.callsPerSetting; ++k) {
                report.Alive();
                LibraryCall call(library, timeBase, threshold, kSetReads);
                if (!call.Wait(options.deadline))
                    Hung(report, "calls return", call, Setting(timeBase, threshold), options);
                Learn(findings, call.Outcome(), timeBase, threshold);
                // The program's pause between sweeps.
                std::this_thread::sleep_for(std::chrono::duration<double>(timeBase));
            }
        }
    ReportCalls(report, findings);
}

void RunOverlap(const LibraryExports& library, const CheckOptions& options, Reporter& report)
{
    Initialize(library, report);
    constexpr int kRounds = 50;
    report.Begin("Initialize during a call");
    int held = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Every other round holds the call where the library reads the
        // request, so that a fast library meets Initialize inside a call
        // too; the rounds between let it overlap wherever it happens to be.
        report.Alive();
        auto hold = round % 2 == 0 ? std::make_shared<CallHold>(std::chrono::milliseconds(20)) : nullptr;
        LibraryCall call(library, 0.001, 1.0, kProgramReads, hold);
        const bool inside = hold && hold->WaitUntilInside(options.deadline);
        library.initialize(); // a quick off-and-on: the new loop's Initialize
        held += inside;
        if (hold)
            hold->Release();
        if (!call.Wait(options.deadline))
            Hung(report, "Initialize during a call", call, "round " + std::to_string(round + 1), options);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    report.Result("pass", "Initialize during a call",
                  std::to_string(kRounds) + " rounds, " + std::to_string(held) +
                      " of them with the call held inside the library: no crash, no deadlock");
}

void RunSoak(const LibraryExports& library, const CheckOptions& options, Reporter& report)
{
    Initialize(library, report);
    report.Begin("soak");
    auto lastWord = std::chrono::steady_clock::now() - std::chrono::hours(1);
    int made = 0;
    auto calls = [&](int n) {
        for (int i = 0; i < n; ++i) {
            const std::string which = "call " + std::to_string(++made);
            // Every second the parent hears that the stage is alive (where
            // threads start slowly, as under Wine, 500 calls take seconds).
            if (std::chrono::steady_clock::now() - lastWord >= std::chrono::seconds(1)) {
                report.Begin("soak, " + which);
                lastWord = std::chrono::steady_clock::now();
            } else {
                report.Alive();
            }
            LibraryCall call(library, 0.001, 1.0, kProgramReads);
            if (!call.Wait(options.deadline))
                Hung(report, "soak", call, which, options);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    // The first quarter lets the library and the allocator settle; growth
    // is measured over the rest.
    const int settle = std::max(20, options.soakCalls / 4);
    ResidentBytes(); // the measuring itself allocates on its first use
    ThreadCount();
    calls(settle);
    const std::int64_t rss0 = ResidentBytes();
    const int threads0 = ThreadCount();
    const int measured = std::max(1, options.soakCalls - settle);
    calls(measured);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // finished call threads end
    const double perCall = static_cast<double>(ResidentBytes() - rss0) / measured;
    const int threads = ThreadCount() - threads0;
    const std::string figure = Number(perCall) + " bytes of resident memory per call, " +
                               std::to_string(threads) + " threads left behind, over " +
                               std::to_string(options.soakCalls) + " calls";
    if (perCall > 64.0 || threads > 0)
        report.Result("warn", "soak", figure, "memory or threads that grow with every call run out in the end");
    else
        report.Result("pass", "soak", figure);
}

// The process ends (exit, as the program's close does) while a call is
// inside the library: held where the library reads the request, so that it
// is inside whatever the library's speed, and not let go before the exit
// has run for a while. The parent judges how the process ended.
void RunExit(const LibraryExports& library, const CheckOptions& options, Reporter& report)
{
    Initialize(library, report);
    report.Begin("exit during a call");
    auto hold = std::make_shared<CallHold>(std::chrono::milliseconds(200));
    LibraryCall call(library, 0.001, 1.0, kProgramReads, hold);
    // A library that never reads the request is still in its call or has
    // ended it: the exit comes then all the same.
    report.Begin(hold->WaitUntilInside(options.deadline) ? kExitInsideCall : "exit during a call");
    std::exit(0);
}
} // namespace

namespace
{
const std::pair<Stage, const char*> kStageArguments[] = {
    {Stage::Load, "load"}, {Stage::Calls, "calls"}, {Stage::Overlap, "overlap"}, {Stage::Soak, "soak"},
    {Stage::Exit, "exit"}};
} // namespace

const char* StageArgument(Stage stage)
{
    for (const auto& s : kStageArguments)
        if (s.first == stage)
            return s.second;
    return "";
}

bool StageFromArgument(const std::string& argument, Stage& stage)
{
    for (const auto& s : kStageArguments)
        if (argument == s.second) {
            stage = s.first;
            return true;
        }
    return false;
}

int RunStage(Stage stage, const std::string& path, const CheckOptions& options, int fd)
{
    Reporter report(fd);
    LibraryExports library;
    std::string error;
    report.Begin("load");
    if (!LoadSignalLibrary(path, library, error)) {
        report.LoadError(error);
        return 0;
    }
    switch (stage) {
    case Stage::Load: report.Result("pass", "load", "exports Initialize and GetSignalSamples"); break;
    case Stage::Calls: RunCalls(library, options, report); break;
    case Stage::Overlap: RunOverlap(library, options, report); break;
    case Stage::Soak: RunSoak(library, options, report); break;
    case Stage::Exit: RunExit(library, options, report); break;
    }
    return 0;
}
