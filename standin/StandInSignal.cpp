// A simulated instrument front end behind the signal-source exports.
//
// The input is a periodic waveform (a 1 kHz, 40 mV sine by default, with
// 0.5 mV of noise) that runs in real time from the last Initialize on. Each
// record is one time base long, sampled at 200 kS/s, and starts at the next
// rising crossing of the trigger level (the threshold in millivolts), so the
// picture stands still. The trigger looks at the noise-free signal, like a
// trigger with noise rejection. When no crossing comes within four time
// bases the call returns null, as an instrument in normal trigger mode shows
// nothing new. See the README for the environment variables.

#include "SignalSource.h"
#include "Waveform.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

double EnvNumber(const char* name, double fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    // Read with a full stop as decimal separator, whatever the locale.
    const char* last = text + std::strlen(text);
    double value = 0.0;
    const auto read = std::from_chars(text, last, value);
    return (read.ec == std::errc() && read.ptr == last && std::isfinite(value)) ? value : fallback;
}

Settings ReadSettings()
{
    Settings s;
    if (const char* shape = std::getenv("DSO_WAVEFORM"))
        s.wave.shape = ParseWaveShape(shape);
    s.wave.frequency = EnvNumber("DSO_FREQUENCY", 1000.0);
    s.wave.amplitude = EnvNumber("DSO_AMPLITUDE", 40.0) * 0.001;
    s.noise = EnvNumber("DSO_NOISE", 0.5) * 0.001;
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
    static const Settings* settings = new Settings(ReadSettings());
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

// Small, fast Gaussian noise (xorshift64* and Box-Muller).
class Noise
{
public:
    explicit Noise(std::uint64_t seed) : m_state(seed ? seed : 1) {}

    double Next(double sigma)
    {
        if (sigma == 0.0)
            return 0.0;
        const double u1 = (static_cast<double>(Bits() >> 11) + 1.0) * (1.0 / 9007199254740993.0);
        const double u2 = static_cast<double>(Bits() >> 11) * (1.0 / 9007199254740992.0);
        return sigma * std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }

private:
    std::uint64_t Bits()
    {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        return m_state * 2685821657736338717ULL;
    }

    std::uint64_t m_state;
};

class SampleSet final : public ISignalSamples
{
public:
    explicit SampleSet(std::vector<double>&& samples) : m_samples(std::move(samples)) {}

    int GetCount() override { return static_cast<int>(m_samples.size()); }

    double GetSample(int index) override
    {
        if (index < 0 || static_cast<std::size_t>(index) >= m_samples.size())
            return 0.0;
        return m_samples[static_cast<std::size_t>(index)];
    }

    void Release() override { delete this; }

private:
    std::vector<double> m_samples;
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

    double crossing = 0.0;
    if (!settings.wave.RisingCrossing(level, crossing))
        return nullptr;

    // Phase of the signal now, in periods since Initialize, and the next
    // rising crossing from here.
    const double f = settings.wave.frequency;
    const double now = static_cast<double>(NowNs() - g_originNs.load()) * 1e-9;
    const double trigger = (std::ceil(now * f - crossing) + crossing) / f;
    if (trigger - now > kTriggerWindow * timeBase)
        return nullptr;

    const double rate = std::min(kSampleRate, kMaxSamples / timeBase);
    const auto count = static_cast<std::size_t>(std::max(2.0, std::floor(timeBase * rate + 0.5)));

    std::vector<double> samples(count);
    Noise noise(g_noiseSeed.fetch_add(0x9E3779B97F4A7C15ULL));
    const double start = trigger * f;      // in periods
    const double periodsPerSample = f / rate;
    for (std::size_t n = 0; n < count; ++n)
        samples[n] = settings.wave.At(start + static_cast<double>(n) * periodsPerSample) + noise.Next(settings.noise);
    return new SampleSet(std::move(samples));
}
