// SPDX-License-Identifier: MIT
#include "SerialConfig.h"

#include "NetworkAddress.h"

#include "SourceSettings.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace
{
// Turns the serial settings into a checked SerialConfig, measures a sample rate from arrival times
// and formats numbers for messages. ReadSerialConfig starts from defaults and stops at the first
// setting it refuses. RateMeter collects running sums over successive Add calls, fits a line
// through them and passes its slope to RoundedRate. Once it has a rate it stays on it until
// restarted.
constexpr double kSkippedStart = 0.25; // seconds
constexpr double kCounting = 1.25;     // seconds

// The range is tested before the cast, so the conversion cannot overflow, and NaN fails the
// comparison with its own floor. On failure `value` is left as it was.
bool WholeNumber(const std::string& text, double low, double high, unsigned long& value)
{
    double number = 0.0;
    if (!ParseSettingNumber(text, number) || number != std::floor(number) || number < low || number > high)
        return false;
    value = static_cast<unsigned long>(number);
    return true;
}
} // namespace

bool ReadSerialConfig(const std::function<std::string(const char*)>& lookup, SerialConfig& config,
                      std::string& problem)
{
    // Clears what an earlier call left, so an unset setting means its default. After a refusal,
    // the settings not yet reached still hold theirs.
    config = SerialConfig{};
    config.port = lookup("DSO_SERIAL_PORT");
    const auto refuse = [&](const char* name, const std::string& why) {
        problem = std::string(name) + "='" + lookup(name) + "': " + why;
        return false;
    };
    // Parsed only to refuse a malformed address here; the result is dropped and `port` keeps the
    // text.
    if (IsNetworkAddress(config.port)) {
        NetworkAddress address;
        std::string why;
        if (!ParseNetworkAddress(config.port, address, why))
            return refuse("DSO_SERIAL_PORT", why);
    }
    // A network link has no baud rate: whatever is set is not used.
    if (const std::string baud = lookup("DSO_SERIAL_BAUD"); !baud.empty() && !IsNetworkAddress(config.port)) {
        if (!WholeNumber(baud, 1, 20000000, config.baud))
            return refuse("DSO_SERIAL_BAUD", "not a baud rate (such as 9600, 115200, 2000000)");
        if (config.baud == 1200)
            return refuse("DSO_SERIAL_BAUD", "opening a port at 1200 baud reboots Leonardo, Micro, SAMD and RP2040 "
                                             "boards into their bootloader; choose another rate");
    }
    if (const std::string format = lookup("DSO_SERIAL_FORMAT"); !format.empty() && format != "text") {
        config.text = false;
        if (!ParseEncoding(format, config.encoding))
            return refuse("DSO_SERIAL_FORMAT", "use text, u8, i16le, u16le, i32le or f32le");
    }
    unsigned long channels = 1;
    if (const std::string text = lookup("DSO_SERIAL_CHANNELS"); !text.empty() && !WholeNumber(text, 1, 64, channels))
        return refuse("DSO_SERIAL_CHANNELS", "the values in each binary frame: a number from 1 to 64");
    config.channels = channels;
    if (const std::string sync = lookup("DSO_SERIAL_SYNC"); !sync.empty())
        if (!ParseHexBytes(sync, config.sync) || config.sync.size() > 8)
            return refuse("DSO_SERIAL_SYNC", "the bytes before each frame in hex, at most 8 (such as A55A)");
    // Checked after the channel count, which sets the limit: with 2 channels, column 3 is refused.
    // Columns count from 1, and text lines have no such limit here.
    config.choice = ValueChoice::Parse(lookup("DSO_SERIAL_CHANNEL"));
    if (!config.text && (config.choice.column == 0 || config.choice.column > config.channels))
        return refuse("DSO_SERIAL_CHANNEL", "a binary frame of " + std::to_string(config.channels) +
                                                (config.channels == 1 ? " value" : " values") +
                                                " has channels 1 to " + std::to_string(config.channels));
    // An unset setting succeeds and leaves the default in `value`.
    const auto number = [&](const char* name, double& value) {
        const std::string text = lookup(name);
        return text.empty() || ParseSettingNumber(text, value);
    };
    if (!number("DSO_SERIAL_SCALE", config.scale) || config.scale == 0.0)
        return refuse("DSO_SERIAL_SCALE", "millivolts per unit: a number other than 0 (such as 4.888 for an "
                                          "Arduino's 10-bit counts at 5 V)");
    if (!number("DSO_SERIAL_OFFSET", config.offset))
        return refuse("DSO_SERIAL_OFFSET", "the units taken off each value: a number (such as 512)");
    // Zero passes, and means the same as unset: the rate is measured.
    if (!number("DSO_SERIAL_RATE", config.rate) || config.rate < 0.0 || config.rate > 1e8)
        return refuse("DSO_SERIAL_RATE", "samples a second per channel: a positive number (or unset, to measure it)");
    return true;
}

bool RateMeter::Add(std::size_t count, double seconds)
{
    if (m_rate > 0.0)
        return true;
    if (++m_arrivals == 1) {
        m_firstArrival = m_lastArrival = seconds;
        return false;
    }
    m_lastArrival = seconds;
    // A negative start means counting has not begun. The arrival that opens the window sets time
    // zero, and its samples are not counted.
    if (m_windowStart < 0.0) {
        if (seconds - m_firstArrival >= kSkippedStart)
            m_windowStart = seconds; // what arrived here came before the counting began
        return false;
    }
    // The count against the time of each arrival; its slope, fitted by
    // least squares, is the rate: bursts early or late even out.
    m_counted += count;
    // Totals of 50, 100 and 150 samples at 0.5, 1.0 and 1.5 s give a spread of 3 * 3.5 - 9 = 1.5
    // and a slope of (3 * 350 - 3 * 300) / 1.5 = 100 a second.
    const double t = seconds - m_windowStart;
    const double n = static_cast<double>(m_counted);
    ++m_points;
    m_sumT += t;
    m_sumN += n;
    m_sumTT += t * t;
    m_sumTN += t * n;
    if (t < kCounting || m_points < 3)
        return false;
    const double points = static_cast<double>(m_points);
    const double spread = points * m_sumTT - m_sumT * m_sumT;
    // Guards the division: arrivals that all share one time have no slope.
    if (!(spread > 0.0))
        return false;
    m_rate = RoundedRate((points * m_sumTN - m_sumT * m_sumN) / spread);
    return m_rate > 0.0;
}

double RoundedRate(double rate)
{
    // Written as a negation so that NaN is caught too; log10 below needs a positive, finite rate.
    if (!(rate > 0.0) || !std::isfinite(rate))
        return 0.0;
    // By an exact power of ten, multiplied or divided: a library's pow()
    // may be a unit in the last place off, and 0.4 must be 0.4 everywhere.
    const int exponent = static_cast<int>(std::floor(std::log10(rate))) - 2;
    double power = 1.0;
    // 10^22 is the largest power of ten a double holds exactly, hence the cap. For 9612.3 the
    // exponent is 1, giving 961 * 10 = 9610; for 0.4 it is -3, giving 400 / 1000.
    for (int i = 0; i < std::min(std::abs(exponent), 22); ++i)
        power *= 10.0;
    return exponent < 0 ? std::round(rate * power) / power : std::round(rate / power) * power;
}

std::string ShownNumber(double value)
{
    if (!std::isfinite(value))
        return "0";
    const double size = std::fabs(value);
    // 12.5 gets one decimal, 0.4 gets three, and 4320 gets none, as the clamp stops at 0.
    const int decimals = size > 0.0 ? std::clamp(2 - static_cast<int>(std::floor(std::log10(size))), 0, 12) : 0;
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    std::string shown(text, written.ec == std::errc() ? written.ptr : text);
    // Zeros are stripped only after a decimal point, or "100" would become "1". "0.400" becomes
    // "0.4", and "2.00" loses its point as well.
    if (shown.find('.') != std::string::npos) {
        shown.erase(shown.find_last_not_of('0') + 1);
        if (shown.back() == '.')
            shown.pop_back();
    }
    return shown;
}
