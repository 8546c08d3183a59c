// SPDX-License-Identifier: MIT
#include "SerialCapture.h"

#include "BackgroundThread.h"
#include "CaptureRing.h"
#include "ChannelChoice.h" // ChannelList: names joined for a message
#include "SerialPort.h"
#include "SourceSettings.h"

#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kRetryPause = 300ms;     // between two attempts to open
constexpr int kReadWaitMs = 100;        // one wait for bytes
constexpr double kQuietSeconds = 2.0;   // a board silent this long is said to be
constexpr double kUnreadableSeconds = 2.0; // bytes this long without a value: said
constexpr std::uint64_t kLinesBeforeMissing = 20; // lines of numbers without the chosen value

double Seconds(Clock::time_point when)
{
    return std::chrono::duration<double>(when.time_since_epoch()).count();
}

std::string Figure(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", value); // whole numbers: no decimal separator to go wrong
    return text;
}

} // namespace

SerialCapture::SerialCapture(CaptureRing& ring, SerialConfig config, std::string settingsProblem)
    : m_ring(ring), m_config(std::move(config)), m_settingsProblem(std::move(settingsProblem))
{
}

void SerialCapture::Start()
{
    if (m_started.exchange(true))
        return;
    if (!m_settingsProblem.empty()) { // nothing to read until the settings are right
        SaySettingProblemOnce("serial source: " + m_settingsProblem + "; nothing is shown");
        return;
    }
    StartBackgroundThread([this] { Run(); });
}

void SerialCapture::Say(const std::string& message)
{
    if (message == m_lastSaid)
        return;
    m_lastSaid = message;
    m_faultSaid = true;
    std::fprintf(stderr, "serial source: %s\n", message.c_str());
}

void SerialCapture::SayRecovered(const std::string& name)
{
    if (m_faultSaid)
        std::fprintf(stderr, "serial source: %s delivers again\n", name.c_str());
    m_faultSaid = false;
    m_lastSaid.clear();
}

bool SerialCapture::Stop()
{
    m_stopping = true;
    if (!m_started.exchange(true) || !m_settingsProblem.empty())
        return true; // no thread was ever started
    const auto end = Clock::now() + 1s;
    while (!m_ended && Clock::now() < end)
        std::this_thread::sleep_for(5ms);
    return m_ended;
}

void SerialCapture::Run()
{
    while (!m_stopping) {
        const std::string name = ChoosePort();
        if (!name.empty())
            ReadPort(name);
        for (auto end = Clock::now() + kRetryPause; !m_stopping && Clock::now() < end;)
            std::this_thread::sleep_for(10ms);
    }
    m_reading = false;
    m_ended = true;
}

std::string SerialCapture::ChoosePort()
{
    if (!m_config.port.empty())
        return m_config.port;
    const std::vector<std::string> ports = m_portFolder.empty() ? ListUsbSerialPorts() : ListPortsIn(m_portFolder);
    if (ports.size() == 1)
        return ports.front();
    const std::string where =
        "DSO_SERIAL_PORT in the environment" + (SettingsFilePath().empty() ? "" : " or in " + SettingsFilePath());
    if (ports.empty())
        Say("no USB serial port found; waiting for a board to be plugged in (or set " + where + ")");
    else
        Say("several serial ports: " + ChannelList(ports) + "; choose the board's with " + where);
    return "";
}

void SerialCapture::ReadPort(const std::string& name)
{
    SerialPort::Failure failure = SerialPort::Failure::None;
    std::string detail;
    const std::unique_ptr<SerialPort> port = SerialPort::Open(name, m_config.baud, failure, detail);
    if (!port) {
        switch (failure) {
        case SerialPort::Failure::Absent:
            if (m_lastSaid.compare(0, name.size() + 10, name + " went away") != 0) // said already
                Say("no port " + name + " (is the board plugged in?); waiting for it");
            break;
        case SerialPort::Failure::InUse:
            Say(name + " is in use by another program (a serial monitor or plotter?); trying again");
            break;
        case SerialPort::Failure::NoPermission:
#ifdef _WIN32
            Say("no permission to open " + name + " (" + detail + "); trying again");
#else
            Say("no permission to open " + name + ": add yourself to the dialout group (sudo adduser $USER "
                "dialout) and log in again; trying again");
#endif
            break;
        case SerialPort::Failure::BadRate:
            Say(name + " does not take " + Figure(static_cast<double>(m_config.baud)) + " baud (" + detail +
                "); trying again");
            break;
        default:
            Say("cannot open " + name + " (" + detail + "); trying again");
            break;
        }
        return;
    }

    TextLineReader text(m_config.choice);
    BinaryFrameReader binary(m_config.encoding, m_config.channels,
                             m_config.choice.column > 0 ? m_config.choice.column - 1 : 0, m_config.sync);
    RateMeter meter;
    // A given rate holds from the start; a measured one is measured again
    // on every opening, the last one shown meanwhile.
    double rate = m_config.rate > 0.0 ? m_config.rate : m_measuredRate;
    if (rate != m_ring.Rate())
        m_ring.Restart(rate);

    std::vector<std::uint8_t> buffer(1 << 16);
    std::vector<double> units;
    std::vector<float> volts;
    auto lastBytes = Clock::now();
    auto lastValue = Clock::now();
    std::uint64_t bytesWithoutValue = 0;
    bool flowing = false;
    while (!m_stopping) {
        const long got = port->Read(buffer.data(), buffer.size(), kReadWaitMs);
        const auto now = Clock::now();
        if (got < 0) {
            m_reading = false;
            Say(name + " went away (unplugged?); waiting for it to come back");
            return;
        }
        units.clear();
        if (got > 0) {
            lastBytes = now;
            if (m_config.text)
                text.Feed(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(got), units);
            else
                binary.Feed(buffer.data(), static_cast<std::size_t>(got), units);
        }
        if (!units.empty()) {
            volts.resize(units.size());
            for (std::size_t i = 0; i < units.size(); ++i)
                volts[i] = m_config.SampleVolts(units[i]);
            if (m_config.rate <= 0.0 && meter.Add(units.size(), Seconds(now)) && meter.Rate() != rate) {
                rate = m_measuredRate = meter.Rate();
                m_ring.Restart(rate);
                SaySettingProblemOnce("serial source: " + name + " sends about " + Figure(rate) +
                                      " samples a second (measured); set DSO_SERIAL_RATE to the board's exact "
                                      "rate to have the time scale exact from the start");
            }
            m_ring.Append(volts.data(), volts.size(), 1.0f, now);
            m_samplesRead += volts.size();
            lastValue = now;
            bytesWithoutValue = 0;
            if (!flowing) {
                flowing = true;
                m_reading = true;
                SayRecovered(name);
            }
            continue;
        }
        bytesWithoutValue += static_cast<std::uint64_t>(got);
        const double quiet = std::chrono::duration<double>(now - lastBytes).count();
        const double unreadable = std::chrono::duration<double>(now - lastValue).count();
        if (quiet >= kQuietSeconds) {
            flowing = m_reading = false;
            meter.Restart();
            Say("nothing from " + name + " for " + Figure(kQuietSeconds) +
                " s (is the board running and sending?); waiting");
        } else if (unreadable >= kUnreadableSeconds && bytesWithoutValue > 0) {
            flowing = m_reading = false;
            meter.Restart();
            if (m_config.text) {
                const TextLineReader::Counts counts = text.TakeCounts();
                if (counts.withoutChoice >= kLinesBeforeMissing && counts.withoutChoice > counts.other)
                    Say("the lines from " + name + " have no " + m_config.choice.Describe() + " (they have " +
                        text.LastShape() + "); set DSO_SERIAL_CHANNEL");
                else
                    Say(name + " sends no readable lines (the board's Serial.begin must be " +
                        Figure(static_cast<double>(m_config.baud)) + " baud, DSO_SERIAL_BAUD)");
            } else {
                Say(name + " sends no " + (m_config.sync.empty() ? "frames" : "frames behind the sync bytes") +
                    " (DSO_SERIAL_FORMAT, DSO_SERIAL_CHANNELS, DSO_SERIAL_SYNC and DSO_SERIAL_BAUD must match the "
                    "board)");
            }
            bytesWithoutValue = 0;
            lastValue = now;
        }
    }
}

ISignalSamples* SerialCapture::NextRecord(double timeBase, double thresholdMillivolts)
{
    const double rate = m_ring.Rate();
    if (rate > 0.0 && timeBase > 0.0 && std::floor(timeBase * rate + 0.5) < 2.0) {
        std::lock_guard<std::mutex> hold(m_shortSaidLock);
        if (m_shortSaid != timeBase) {
            m_shortSaid = timeBase;
            const std::string shown = timeBase < 1.0 ? Figure(timeBase * 1e3) + " ms" : Figure(timeBase) + " s";
            std::fprintf(stderr,
                         "serial source: a time base of %s holds fewer than two samples at %s samples a second; "
                         "choose a longer one\n",
                         shown.c_str(), Figure(rate).c_str());
        }
        return nullptr;
    }
    return m_ring.NextRecord(timeBase, thresholdMillivolts);
}
