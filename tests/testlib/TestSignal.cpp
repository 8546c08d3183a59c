// SPDX-License-Identifier: MIT
// A signal-source library for the tests, put in place of the stand-in with
// LD_LIBRARY_PATH. It answers with sets made to order and records what the
// program asks, and every breach of the library contract, in a log file.
//
// Environment (read at the first call and again by TestSignal_Reconfigure):
//   TESTSIG_LOG          file to append the record to (none: no record)
//   TESTSIG_COUNT        samples per set (default 1000)
//   TESTSIG_VALUES       comma-separated sample values in volts (default 0)
//   TESTSIG_CYCLE        "index": sample i is value[i % n] (default);
//                        "set": set k holds value[k % n] at every index
//   TESTSIG_NULL_EVERY   return null on every Nth request (0: never)
//   TESTSIG_DELAY_MS     time GetSignalSamples takes
//   TESTSIG_HANG         1: GetSignalSamples never returns
//   TESTSIG_INIT_DELAY_MS  time Initialize takes
//   TESTSIG_SAMPLE_DELAY_US  time each GetSample takes
//   TESTSIG_UNSTABLE     1: every read of a sample gives another value
//   TESTSIG_CRASH        1: GetSignalSamples crashes (a write to address 0:
//                        SIGSEGV, or an access violation on Windows)
//   TESTSIG_EXIT_STATUS  GetSignalSamples ends the process with exit() and
//                        this status (unset: it does not)
//   TESTSIG_EXIT_CRASH   1: the library's teardown at process exit crashes
//                        the same way when a GetSignalSamples call is inside,
//                        as one that frees what the call uses would
//
// Record lines: "init", "request <seconds> <time base> <threshold>",
// "null", "set <count>", "release", and "VIOLATION <what>".

#include "SignalSource.h"

#include <atomic>
#include <clocale>
#include <locale.h>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
struct Config
{
    int count = 1000;
    std::vector<double> values{0.0};
    bool cyclePerSet = false;
    long nullEvery = 0;
    long delayMs = 0;
    bool hang = false;
    long initDelayMs = 0;
    long sampleDelayUs = 0;
    bool unstable = false;
    bool crash = false;
    bool exits = false;
    int exitStatus = 0;
    std::string log;
};

// strtod in the C locale: a full stop whatever the program's locale, and
// denormals, infinities and NaN as written.
double StrtodC(const char* text, char** end)
{
#ifdef _WIN32
    // The Windows C runtime reads no "nan" or "inf".
    for (const auto& special : {std::make_pair("nan", std::numeric_limits<double>::quiet_NaN()),
                                std::make_pair("inf", std::numeric_limits<double>::infinity()),
                                std::make_pair("-inf", -std::numeric_limits<double>::infinity())})
        if (_strnicmp(text, special.first, std::strlen(special.first)) == 0) {
            *end = const_cast<char*>(text) + std::strlen(special.first);
            return special.second;
        }
    static const _locale_t cLocale = _create_locale(LC_ALL, "C");
    return _strtod_l(text, end, cLocale);
#else
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    return strtod_l(text, end, cLocale);
#endif
}

long EnvLong(const char* name, long fallback)
{
    const char* text = std::getenv(name);
    return (text && *text) ? std::strtol(text, nullptr, 10) : fallback;
}

Config ReadConfig()
{
    Config c;
    c.count = static_cast<int>(EnvLong("TESTSIG_COUNT", 1000));
    if (const char* values = std::getenv("TESTSIG_VALUES")) {
        c.values.clear();
        const char* p = values;
        while (*p) {
            char* end = nullptr;
            const double value = StrtodC(p, &end);
            if (end == p)
                break;
            c.values.push_back(value);
            p = (*end == ',') ? end + 1 : end;
        }
        if (c.values.empty())
            c.values.push_back(0.0);
    }
    const char* cycle = std::getenv("TESTSIG_CYCLE");
    c.cyclePerSet = cycle && std::strcmp(cycle, "set") == 0;
    c.nullEvery = EnvLong("TESTSIG_NULL_EVERY", 0);
    c.delayMs = EnvLong("TESTSIG_DELAY_MS", 0);
    c.hang = EnvLong("TESTSIG_HANG", 0) != 0;
    c.initDelayMs = EnvLong("TESTSIG_INIT_DELAY_MS", 0);
    c.sampleDelayUs = EnvLong("TESTSIG_SAMPLE_DELAY_US", 0);
    c.unstable = EnvLong("TESTSIG_UNSTABLE", 0) != 0;
    c.crash = EnvLong("TESTSIG_CRASH", 0) != 0;
    c.exits = std::getenv("TESTSIG_EXIT_STATUS") != nullptr;
    c.exitStatus = static_cast<int>(EnvLong("TESTSIG_EXIT_STATUS", 0));
    if (const char* log = std::getenv("TESTSIG_LOG"))
        c.log = log;
    return c;
}

// Everything below is reached from sweep threads and the GUI thread alike,
// and must outlive a process exit that happens while a sweep is in here: it
// is allocated once and never destroyed.
struct State
{
    std::mutex lock; // guards config, the log and the counters below
    Config config = ReadConfig();
    FILE* log = nullptr;
    long requests = 0;
    bool setOpen = false;       // a set is out and not released
    bool insideRequest = false; // a GetSignalSamples call is running
    std::vector<ISignalSamples*> sets; // kept after Release, see TestSet
};

State& TheState()
{
    static State* state = new State;
    return *state;
}

// A real fault, as a library's bug makes one, not a signal raised.
void Crash()
{
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

// Calls inside GetSignalSamples now, for the teardown below; read without
// the state's lock, which such a call may hold.
std::atomic<int> g_callsInside{0};

// Torn down with the library at process exit.
struct Teardown
{
    ~Teardown()
    {
        if (EnvLong("TESTSIG_EXIT_CRASH", 0) != 0 && g_callsInside > 0)
            Crash();
    }
} g_teardown;

double Seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void Record(State& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Record(State& s, const char* format, ...)
{
    if (s.config.log.empty())
        return;
    if (!s.log)
        s.log = std::fopen(s.config.log.c_str(), "a");
    if (!s.log)
        return;
    // Numbers with a full stop, whatever locale the program runs in.
    va_list args;
    va_start(args, format);
#ifdef _WIN32
    static const _locale_t cLocale = _create_locale(LC_ALL, "C");
    _vfprintf_l(s.log, format, cLocale, args);
#else
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    const locale_t previous = uselocale(cLocale);
    std::vfprintf(s.log, format, args);
    uselocale(previous);
#endif
    va_end(args);
    std::fputc('\n', s.log);
    std::fflush(s.log);
}

class TestSet final : public ISignalSamples
{
public:
    TestSet(int count, std::vector<double> values, bool cyclePerSet, long serial, long sampleDelayUs, bool unstable)
        : m_count(count), m_values(std::move(values)), m_cyclePerSet(cyclePerSet), m_serial(serial),
          m_sampleDelayUs(sampleDelayUs), m_unstable(unstable)
    {
    }

    int GetCount() override
    {
        Check("GetCount");
        return m_count;
    }

    double GetSample(int index) override
    {
        Check("GetSample");
        if (m_sampleDelayUs > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(m_sampleDelayUs));
        if (index < 0 || index >= m_count) {
            State& s = TheState();
            std::lock_guard<std::mutex> guard(s.lock);
            Record(s, "VIOLATION index %d of %d", index, m_count);
            return 0.0;
        }
        const std::size_t n = m_values.size();
        const std::size_t pick = m_cyclePerSet ? static_cast<std::size_t>(m_serial) % n
                                               : static_cast<std::size_t>(index) % n;
        if (m_unstable)
            return m_values[pick] + 0.001 * static_cast<double>(++m_reads);
        return m_values[pick];
    }

    void Release() override
    {
        Check("Release");
        State& s = TheState();
        std::lock_guard<std::mutex> guard(s.lock);
        m_released = true;
        s.setOpen = false;
        Record(s, "release");
        // Kept, not freed: a call after Release must be seen, not crash.
    }

private:
    void Check(const char* what)
    {
        if (!m_released)
            return;
        State& s = TheState();
        std::lock_guard<std::mutex> guard(s.lock);
        Record(s, "VIOLATION %s after Release", what);
    }

    int m_count;
    std::vector<double> m_values;
    bool m_cyclePerSet;
    long m_serial;
    long m_sampleDelayUs;
    bool m_unstable;
    long m_reads = 0;
    std::atomic<bool> m_released{false};
};
} // namespace

extern "C" DSO_API void DSO_CALL Initialize()
{
    State& s = TheState();
    long delayMs = 0;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        Record(s, "init");
        delayMs = s.config.initDelayMs;
    }
    if (delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
}

extern "C" DSO_API ISignalSamples* DSO_CALL GetSignalSamples(IDataRequest* request)
{
    State& s = TheState();
    Config config;
    long serial = 0;
    struct Inside
    {
        Inside() { ++g_callsInside; }
        ~Inside() { --g_callsInside; }
    } inside;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.insideRequest || s.setOpen)
            Record(s, "VIOLATION overlapping sweeps");
        s.insideRequest = true;
        serial = s.requests++;
        config = s.config;
        Record(s, "request %.6f %.9g %.9g", Seconds(), request->GetTimeBase(), request->GetThreshold());
    }
    if (config.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(config.delayMs));
    while (config.hang)
        std::this_thread::sleep_for(std::chrono::hours(1));
    if (config.crash)
        Crash();
    if (config.exits)
        std::exit(config.exitStatus);

    std::lock_guard<std::mutex> guard(s.lock);
    s.insideRequest = false;
    if (config.nullEvery > 0 && (serial + 1) % config.nullEvery == 0) {
        Record(s, "null");
        return nullptr;
    }
    s.setOpen = true;
    Record(s, "set %d", config.count);
    auto* set = new TestSet(config.count, config.values, config.cyclePerSet, serial, config.sampleDelayUs,
                            config.unstable);
    s.sets.push_back(set);
    return set;
}

// For tests that load this library into their own process: reads the
// environment again. Call only while no sweep runs.
extern "C" DSO_API void TestSignal_Reconfigure()
{
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.config = ReadConfig();
    if (s.log)
        std::fclose(s.log);
    s.log = nullptr;
}
