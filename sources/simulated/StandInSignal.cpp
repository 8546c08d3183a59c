// SPDX-License-Identifier: MIT
// A simulated instrument front end behind the signal-source exports.
//
// The input is a periodic waveform (a 1 kHz, 40 mV sine by default, with
// 0.5 mV of noise) that runs in real time from the last Initialize on. Each
// record is one time base long, sampled at 200 kS/s, and starts at the next
// rising crossing of the trigger level (the threshold in millivolts), so the
// picture stands still. The trigger looks at the noise-free signal, like a
// trigger with noise rejection. When no crossing comes within four time
// bases the call returns null; when none has come for AutoTriggerWait
// either, the record starts where the signal is now, untriggered, as an
// instrument in automatic trigger mode shows it. Samples are worked out
// when the program asks for them, so a long record costs no more than a
// short one. See docs/stand-in.md for the
// settings (the environment, then the settings file).

#include "FirstRecord.h"
#include "SourceSettings.h"
#include "SourceVoice.h"
#include "SignalSource.h"
#include "TriggerSearch.h"
#include "Waveform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace
{
constexpr double kSampleRate = 200000.0;  // samples per second
constexpr double kMaxSamples = 4194304.0; // longer records are sampled more slowly
constexpr double kTriggerWindow = 4.0;    // time bases to wait for a crossing

struct Settings
{
    Waveform wave;
    double noise = 0.0005; // V, standard deviation
};

Settings ReadSettings()
{
    Settings s;
    const std::string shape = SettingText("DSO_WAVEFORM");
    if (!shape.empty())
        s.wave.shape = ParseWaveShape(shape);
    s.wave.frequency = SettingNumber("DSO_FREQUENCY", 1000.0);
    s.wave.amplitude = SettingNumber("DSO_AMPLITUDE", 40.0) * 0.001;
    s.noise = SettingNumber("DSO_NOISE", 0.5) * 0.001;
    if (!(s.wave.frequency > 0.0))
        s.wave.frequency = 1000.0;
    if (s.noise < 0.0)
        s.noise = 0.0;
    return s;
}

// Read once; never destroyed, so a sweep still running while the process
// exits never sees it go.
const Settings& TheSettings()
{
    static const Settings* settings = (NameSource("stand-in", "simulated instrument", ""), new Settings(ReadSettings()));
    return *settings;
}

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Atomics: Initialize runs on the GUI thread while a sweep may be in here.
std::atomic<std::int64_t> g_originNs{NowNs()};
std::atomic<std::uint64_t> g_noiseSeed{0x9E3779B97F4A7C15ULL};
FirstRecordWait g_waiting;

// Optional statistics for measurements: with DSO_STATS naming a file, the
// number of records handed back so far is written at its start after each
// one. The file is opened once and never closed.
// WriteAtStart writes at offset 0 whatever the file position, so sweeps on
// different threads need no lock.
#ifdef _WIN32
using StatsFile = HANDLE;
const StatsFile kNoStatsFile = INVALID_HANDLE_VALUE;
StatsFile OpenStatsFile(const char* path)
{
    return CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}
bool WriteAtStart(StatsFile file, const char* text, int length)
{
    OVERLAPPED atStart{};
    DWORD written = 0;
    return WriteFile(file, text, static_cast<DWORD>(length), &written, &atStart) != 0;
}
#else
using StatsFile = int;
const StatsFile kNoStatsFile = -1;
StatsFile OpenStatsFile(const char* path)
{
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}
bool WriteAtStart(StatsFile file, const char* text, int length)
{
    return pwrite(file, text, static_cast<std::size_t>(length), 0) >= 0;
}
#endif

void CountSweep()
{
    static const StatsFile file = [] {
        const char* path = std::getenv("DSO_STATS");
        return (path && *path) ? OpenStatsFile(path) : kNoStatsFile;
    }();
    static std::atomic<unsigned long> released{0};
    const unsigned long count = ++released;
    if (file == kNoStatsFile)
        return;
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%020lu\n", count);
    WriteAtStart(file, text, length); // statistics are best effort
}

// Noise for sample `index` of a record: a hash of the record's seed and the
// index, so the same index always gives the same value. The sum of four
// uniform numbers is close enough to Gaussian for a scope's noise and needs
// no logarithm or cosine per sample.
double NoiseAt(std::uint64_t seed, int index, double sigma)
{
    if (sigma == 0.0)
        return 0.0;
    std::uint64_t z = seed ^ (static_cast<std::uint64_t>(static_cast<unsigned>(index)) * 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL; // splitmix64's finaliser
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    const double sum = static_cast<double>(z & 0xFFFF) + static_cast<double>((z >> 16) & 0xFFFF) +
                       static_cast<double>((z >> 32) & 0xFFFF) + static_cast<double>(z >> 48);
    // Four uniforms on [0, 65536): mean 131070, variance 4 * 65536^2 / 12.
    return sigma * (sum - 131070.0) * (1.7320508075688772 / 65536.0);
}

// One record. Its samples are worked out when asked for rather than stored:
// the program reads two per screen column, whatever the record's length.
class SampleSet final : public ISignalSamples
{
public:
    SampleSet(const Settings& settings, int count, double startPhase, double periodsPerSample, std::uint64_t seed)
        : m_settings(settings), m_count(count), m_startPhase(startPhase), m_periodsPerSample(periodsPerSample),
          m_seed(seed)
    {
    }

    int GetCount() override { return m_count; }

    double GetSample(int index) override
    {
        if (index < 0 || index >= m_count)
            return 0.0;
        return m_settings.wave.At(m_startPhase + index * m_periodsPerSample) +
               NoiseAt(m_seed, index, m_settings.noise);
    }

    void Release() override
    {
        CountSweep();
        delete this;
    }

private:
    const Settings& m_settings;
    int m_count;
    double m_startPhase;       // in periods
    double m_periodsPerSample;
    std::uint64_t m_seed;
};
} // namespace

extern "C" DSO_API void DSO_CALL Initialize()
{
    TheSettings();
    g_originNs = NowNs();
    g_noiseSeed.fetch_add(0x2545F4914F6CDD1DULL);
}

extern "C" DSO_API ISignalSamples* DSO_CALL GetSignalSamples(IDataRequest* request)
{
    if (!request)
        return nullptr;
    const Settings& settings = TheSettings();
    const double timeBase = request->GetTimeBase();
    const double level = request->GetThreshold() * 0.001; // millivolts to volts
    if (!(timeBase > 0.0) || !std::isfinite(timeBase) || !std::isfinite(level))
        return nullptr;

    // Seconds since Initialize, the next rising crossing from here, and how
    // long the signal has not crossed (since Initialize if it never does).
    const double f = settings.wave.frequency;
    const double now = static_cast<double>(NowNs() - g_originNs.load()) * 1e-9;
    double start = now; // untriggered unless a crossing comes soon
    double quiet = now;
    bool triggered = false;
    double crossing = 0.0;
    if (settings.wave.RisingCrossing(level, crossing)) {
        const double trigger = (std::ceil(now * f - crossing) + crossing) / f;
        quiet = std::min(now, now - (trigger - 1.0 / f));
        triggered = trigger - now <= kTriggerWindow * timeBase;
        if (triggered)
            start = trigger;
    }
    if (!triggered && quiet < AutoTriggerWait(timeBase))
        return g_waiting.Pass(nullptr);

    const double rate = std::min(kSampleRate, kMaxSamples / timeBase);
    const int count = static_cast<int>(std::max(2.0, std::floor(timeBase * rate + 0.5)));
    return g_waiting.Pass(
        new SampleSet(settings, count, start * f, f / rate, g_noiseSeed.fetch_add(0x9E3779B97F4A7C15ULL)));
}
