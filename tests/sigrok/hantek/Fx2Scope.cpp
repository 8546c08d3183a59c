// SPDX-License-Identifier: MIT
#include "Fx2Scope.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
// Plays the device's side of the USB conversation as a state machine. Control takes the requests:
// firmware writes fill the RAM, and releasing the CPU over a complete image sets `reboot`, on
// which the caller has to call Boot, since Control doesn't change the stage itself. From then on
// Control accepts range, rate and start or stop requests, and Samples turns the two waveforms into
// bytes with the range and rate last set. Descriptors follows the same stage. The mutex covers the
// request log only.
constexpr std::uint16_t kCpucs = 0xe600;
constexpr std::size_t kRamSize = 0x4000; // the FX2's 16 kB for code and data

// Low byte first, as USB descriptors carry their 16-bit fields: 0x1d50 goes out as 50 1d.
void Put16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(value & 0xff);
    out.push_back(value >> 8);
}

// The rate byte of request 0xE2: MHz, but 10, 20 and 50 are tens of kHz.
std::uint64_t RateOfCode(std::uint8_t code)
{
    if (code == 10 || code == 20 || code == 50)
        return code * 10000ull;
    // Code 48 gives 48,000,000 and code 50 gives 500,000. Code 0 gives 0, which Control refuses,
    // so Samples never divides by a zero rate.
    return code * 1000000ull;
}
} // namespace

double Waveform::At(double seconds) const
{
    switch (shape) {
    case Shape::Square:
        return std::fmod(seconds * frequency, 1.0) < 0.5 ? high : low;
    case Shape::Sine:
        return (high + low) / 2 + (high - low) / 2 * std::sin(2 * M_PI * frequency * seconds);
    case Shape::Flat:
        break;
    }
    // A flat wave sits at `high`; its `low` and frequency play no part.
    return high;
}

Fx2Scope::Fx2Scope(std::vector<std::uint8_t> expectedFirmware) : m_expected(std::move(expectedFirmware)), m_ram(kRamSize)
{
}

std::vector<std::uint8_t> Fx2Scope::Descriptors() const
{
    std::vector<std::uint8_t> d = {18, 1};
    Put16(d, 0x0200);
    d.insert(d.end(), {0xff, 0xff, 0xff, 64});
    Put16(d, VendorId());
    Put16(d, ProductId());
    Put16(d, m_stage == Stage::Firmware ? 0x0001 : 0x0000); // the firmware's version, which the driver checks
    d.insert(d.end(), {1, 2, 0, 1}); // strings: manufacturer, product; one configuration
    const bool firmware = m_stage == Stage::Firmware;
    const std::uint8_t endpoints = firmware ? 1 : 0;
    // Has to equal the bytes appended below, as the host reads the configuration by this length:
    // 25 with the bulk endpoint, 18 without.
    const std::uint16_t total = 9 + 9 + 7 * endpoints;
    d.insert(d.end(), {9, 2});
    Put16(d, total);
    d.insert(d.end(), {1, 1, 0, 0x80, 50});               // one interface, configuration 1, bus powered, 100 mA
    d.insert(d.end(), {9, 4, 0, 0, endpoints, 0xff, 0xff, 0xff, 0});
    if (firmware) {
        d.insert(d.end(), {7, 5, 0x86, 0x02}); // bulk IN 6
        Put16(d, 512);
        d.push_back(0);
    }
    return d;
}

bool Fx2Scope::Control(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                       std::vector<std::uint8_t>& data, bool& reboot)
{
    reboot = false;
    char line[64];
    std::snprintf(line, sizeof line, "%02X %02X", request, data.empty() ? 0 : data[0]);
    // A negative m_failValue matches whatever the first byte is; otherwise the request must carry
    // data that starts with that value. A refusal returns before any handling, so it leaves the
    // device's settings as they were.
    const bool refused = m_failNext == request && (m_failValue < 0 || (!data.empty() && data[0] == m_failValue));
    {
        std::lock_guard<std::mutex> lock(m_logLock);
        m_log.emplace_back(std::string(line) + (refused ? " refused" : ""));
    }
    if (refused) {
        m_failNext = -1;
        return false;
    }
    const bool in = requestType & 0x80;
    if ((requestType & 0x60) == 0) { // standard: the strings libusb asks for
        if (request != 6 || !in)
            return true;
        const int type = value >> 8, which = value & 0xff;
        if (type != 3)
            return false;
        std::vector<std::uint8_t> s;
        if (which == 0) {
            s = {4, 3, 0x09, 0x04};
        } else {
            const std::string text = which == 1 ? "Hantek" : "6022BE";
            s = {static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
            for (char c : text)
                s.insert(s.end(), {static_cast<std::uint8_t>(c), 0});
        }
        // On entry the size of `data` is the most the host will take, so a longer string is cut:
        // "Hantek" is 14 bytes in full, and a 2-byte read gets just the length and type.
        data.assign(s.begin(), s.begin() + std::min(s.size(), data.size()));
        return true;
    }
    (void)index;
    if (request == 0xa0 && !in && m_stage == Stage::BootLoader) { // firmware load
        if (value == kCpucs && !data.empty()) {
            const bool run = !(data[0] & 1);
            // Bit 0 of CPUCS holds the CPU in reset. The image is judged only on the step from
            // reset to running, and only over the expected firmware's length; RAM beyond it is not
            // compared.
            if (m_inReset && run) {
                const bool whole = std::equal(m_expected.begin(), m_expected.end(), m_ram.begin());
                reboot = whole && !m_expected.empty();
            }
            m_inReset = !run;
            return true;
        }
        // RAM can be written only while the CPU is in reset, and a block must fit whole: 16 bytes
        // at 0x3ff0 just fit, 17 are stalled.
        if (!m_inReset || value + data.size() > m_ram.size())
            return false;
        std::copy(data.begin(), data.end(), m_ram.begin() + value);
        return true;
    }
    if (m_stage != Stage::Firmware || in)
        return false;
    switch (request) {
    case 0xe0: // CH1 range
    case 0xe1: // CH2 range
        if (data.empty())
            return false;
        m_range[request - 0xe0] = data[0];
        return true;
    case 0xe2: // the rate
        if (data.empty() || RateOfCode(data[0]) == 0)
            return false;
        m_rate = RateOfCode(data[0]);
        return true;
    case 0xe3: // start, stop
        if (data.empty())
            return false;
        m_streaming = data[0] == 1;
        return true;
    default:
        return true;
    }
}

// The IDs, the version and the endpoint all change with the stage, so descriptors read earlier no
// longer hold after this.
void Fx2Scope::Boot()
{
    m_stage = Stage::Firmware;
    m_streaming = false;
}

double Fx2Scope::VoltsPerStep(int range)
{
    // As libsigrok 0.5.2's driver reads the bytes: its 1 V, 500, 250 and
    // 100 mV divisions (codes 1, 2, 5 and 10) span ten of them over 255
    // steps. What the real front end's gains are, only a real one shows.
    switch (range) {
    case 1:
        return 10.0 / 255.0;
    case 2:
        return 5.0 / 255.0;
    case 5:
        return 2.5 / 255.0;
    default:
        return 1.0 / 255.0;
    }
}

// Zero volts lies between two steps and rounds up to 128. With range code 2, 0.5 V is 25.5 steps
// and gives 153, while 3 V would give about 280 and is clamped to 255, as a clipped input.
std::uint8_t Fx2Scope::ByteFor(double volts, int range)
{
    const double b = std::round(127.5 + volts / VoltsPerStep(range));
    return static_cast<std::uint8_t>(std::clamp(b, 0.0, 255.0));
}

void Fx2Scope::Samples(std::uint8_t* out, std::size_t pairs)
{
    const double rate = static_cast<double>(m_rate);
    // m_sample runs on from call to call, so successive blocks join without a jump in phase. `out`
    // needs room for two bytes per pair.
    for (std::size_t i = 0; i < pairs; ++i, ++m_sample) {
        const double t = static_cast<double>(m_sample) / rate;
        out[2 * i] = ByteFor(m_wave[0].At(t), m_range[0]);
        out[2 * i + 1] = ByteFor(m_wave[1].At(t), m_range[1]);
    }
}

void Fx2Scope::SetWaveform(int channel, const Waveform& wave)
{
    m_wave[channel] = wave;
}

std::vector<std::string> Fx2Scope::TakeRequestLog()
{
    std::lock_guard<std::mutex> lock(m_logLock);
    // Swapping under the lock hands over the entries and empties the log in one step, so each
    // request is returned once.
    std::vector<std::string> log;
    log.swap(m_log);
    return log;
}
