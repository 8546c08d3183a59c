// SPDX-License-Identifier: MIT
#include "SerialCapture.h"

#include "BackgroundThread.h"
#include "CaptureRing.h"
#include "ChannelChoice.h" // ChannelList: names joined for a message
#include "NetworkAddress.h"
#include "PortTrouble.h"
#include "SerialPort.h"
#include "SourceSettings.h"
#include "SourceVoice.h"
#include "TimeBases.h"

#include <cmath>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kRetryPause = 300ms;     // between two attempts to open
// ReadPort looks at m_stopping only between two waits, so this must stay well below the second
// that Stop allows.
constexpr int kReadWaitMs = 100;        // one wait for bytes

// Counted on the steady clock, so a change of the system's time does not disturb it; only
// differences between two such values have a meaning.
double Seconds(Clock::time_point when)
{
    return std::chrono::duration<double>(when.time_since_epoch()).count();
}
} // namespace

// m_stream is built from the member m_config, as the parameter has been moved from by then. This
// relies on m_config being declared before m_stream in the class.
SerialCapture::SerialCapture(CaptureRing& ring, SerialConfig config, std::string settingsProblem)
    : m_ring(ring), m_config(std::move(config)), m_settingsProblem(std::move(settingsProblem)), m_stream(m_config)
{
}

void SerialCapture::Start()
{
    // The exchange lets exactly one caller through, even when two threads call at once.
    if (m_started.exchange(true))
        return;
    if (!m_settingsProblem.empty()) { // nothing to read until the settings are right
        SaySettingProblemOnce("serial source: " + m_settingsProblem + "; nothing is shown");
        return;
    }
    // The thread works on this object through the bare pointer, so the object must live until
    // m_ended is set.
    StartBackgroundThread([this] { Run(); });
}

// Run tries again about every 300 ms, and this keeps the same message from being said each time.
// Only the last message is remembered: A, B, A is said three times. It takes no lock, so it
// belongs to the reading thread alone.
void SerialCapture::Say(const std::string& message)
{
    if (message == m_lastSaid)
        return;
    m_lastSaid = message;
    m_voice.Fault(message);
}

void SerialCapture::SayRecovered(const std::string& name)
{
    // "again" only where it had delivered before: a board plugged in late
    // or slow to boot starts, it does not come back.
    m_voice.End(name + " delivers " + (m_delivered ? "again" : "now"));
    m_delivered = true;
    // Forgotten so that the same fault is said again if it returns after this recovery.
    m_lastSaid.clear();
}

bool SerialCapture::Stop()
{
    m_stopping = true;
    // The exchange also marks a capture that was never started as started, so a Start after Stop
    // creates no thread. With a settings problem Start returned before creating one, and waiting
    // for m_ended would be in vain.
    if (!m_started.exchange(true) || !m_settingsProblem.empty())
        return true; // no thread was ever started
    const auto end = Clock::now() + 1s;
    while (!m_ended && Clock::now() < end)
        std::this_thread::sleep_for(5ms);
    // False means the thread was still running when the second was over and may still use this
    // object.
    return m_ended;
}

// Each round chooses a port, reads it until it fails or a stop is asked for, then pauses. ReadPort
// returning is thus the normal way to a new attempt, not an end.
void SerialCapture::Run()
{
    while (!m_stopping) {
        const std::string name = ChoosePort();
        if (!name.empty())
            ReadPort(name);
        // Slept in slices of 10 ms, so that a stop does not have to wait out the whole pause.
        for (auto end = Clock::now() + kRetryPause; !m_stopping && Clock::now() < end;)
            std::this_thread::sleep_for(10ms);
    }
    m_reading = false;
    // Must stay the last access to a member: once Stop has seen it, the owner may destroy the
    // object.
    m_ended = true;
}

// A port from the settings is taken unchecked. Otherwise a port is taken only when it is the
// single one; none or several give "", and Run asks again after its pause. As the choice is made
// anew for each opening, an adapter that was ttyUSB0 and returns as ttyUSB1 is still found.
std::string SerialCapture::ChoosePort()
{
    if (!m_config.port.empty())
        return m_config.port;
    // With a folder set, only that folder is searched and no other ports are reported as passed
    // over.
    const std::vector<std::string> ports = m_portFolder.empty() ? ListUsbSerialPorts() : ListPortsIn(m_portFolder);
    const std::vector<std::string> others = m_portFolder.empty() ? ListOtherSerialPorts() : std::vector<std::string>{};
    // Said first: a notification-area balloon holds 255 characters.
    const std::string passedOver =
        others.empty() ? "" : " (passed over " + ChannelList(others) + ": not USB, the computer's own or Bluetooth's)";
    if (ports.size() == 1) {
        if (!passedOver.empty())
            SayHintOnce("serial source: took " + ports.front() + ", the one USB serial port" + passedOver);
        return ports.front();
    }
    const std::string where =
        "DSO_SERIAL_PORT in the environment" + (SettingsFilePath().empty() ? "" : " or in " + SettingsFilePath());
    if (ports.empty()) {
        const std::string advice = NoPortAdvice();
        Say("no USB serial port found" + passedOver + "; waiting for a board to be plugged in (or set " + where + ")" +
            (advice.empty() ? "" : "; " + advice));
    }
    else
        Say("several serial ports" + passedOver + ": " + ChannelList(ports) + "; choose the board's with " + where);
    return "";
}

// Returns when the port cannot be opened, when it is lost or on a stop. The port is owned by this
// call, so it is let go before Run pauses and tries again.
void SerialCapture::ReadPort(const std::string& name)
{
    SerialPort::Failure failure = SerialPort::Failure::None;
    std::string detail;
    const std::unique_ptr<SerialPort> port = SerialPort::Open(name, m_config.baud, failure, detail, &m_stopping);
    if (!port) {
        SayOpenFailure(name, failure, detail);
        return;
    }

    m_stream.Open(Seconds(Clock::now()));
    m_ring.Restart(m_stream.Rate()); // a new opening: no record joins what came before it

    // Buffer and vectors live outside the loop, so their memory is used again from one read to the
    // next.
    std::vector<std::uint8_t> buffer(1 << 16);
    std::vector<double> units;
    std::vector<float> volts;
    while (!m_stopping) {
        // Taken before and after the wait: the stream gets both ends of it, and the ring gets the
        // later one as the time the samples arrived.
        const auto began = Clock::now();
        const long got = port->Read(buffer.data(), buffer.size(), kReadWaitMs);
        const auto now = Clock::now();
        // Only a negative count means the port is lost. Zero, a wait without bytes, goes on to the
        // stream with its times like any other read.
        if (got < 0) {
            m_reading = false;
            // SayOpenFailure looks for the words " went away" after the name in m_lastSaid, to
            // keep quiet while the port stays absent; a change of this wording has to be made
            // there too.
            if (!IsNetworkAddress(name))
                Say(name + " went away (unplugged?); waiting for it to come back");
            else if (name.compare(0, 6, "tcp://") == 0)
                Say("the connection to " + name + " was lost (the board or the bridge went away?); connecting again");
            else
                Say("the board on " + name + " went away; waiting for it to connect again");
            return;
        }
        units.clear();
        const SerialStream::Events events = m_stream.Read(buffer.data(), static_cast<std::size_t>(got), Seconds(began),
                                                          Seconds(now), units, port->Datagrams());
        // Done before the Append below, so that this round's values go into the restarted ring and
        // no record spans the break.
        if (events.broke) {
            m_reading = false;
            m_ring.Restart(m_stream.Rate());
        }
        // The ring has one rate for its samples, so those taken under the old rate cannot stay
        // when the measured one differs. This too comes before the Append, which then adds values
        // under the new rate.
        if (events.measured && m_stream.Rate() != m_ring.Rate()) {
            m_ring.Restart(m_stream.Rate());
            SayHintOnce("serial source: " + name + " sends about " + ShownNumber(m_stream.Rate()) +
                                  " samples a second (measured); set DSO_SERIAL_RATE to the board's exact rate "
                                  "to have the time scale exact from the start");
        }
        if (!units.empty()) {
            volts.resize(units.size());
            for (std::size_t i = 0; i < units.size(); ++i)
                volts[i] = m_config.SampleVolts(units[i]);
            m_ring.Append(volts.data(), volts.size(), 1.0f, now);
            m_samplesRead += volts.size();
            CheckOnScreen(name, volts);
        }
        // Delivery is handled before the fault below, so if one read reports both, the fault has
        // the last word and m_reading ends false.
        if (events.delivering) {
            m_reading = true;
            SayRecovered(name);
        }
        if (events.fault != SerialStream::Fault::None) {
            m_reading = false;
            SayFault(name, events.fault);
        }
    }
}

// Called after each failed attempt, and relies on Say to keep a repeated reason quiet. A changed
// reason or detail makes a different message and is said.
void SerialCapture::SayOpenFailure(const std::string& name, SerialPort::Failure failure, const std::string& detail)
{
    const auto with = [](const std::string& advice) { return advice.empty() ? "" : "; " + advice; };
    // Each case in this block returns, so a network address does not reach the advice on local
    // ports further down.
    if (IsNetworkAddress(name)) {
        switch (failure) {
        case SerialPort::Failure::Refused:
            Say("nothing answers at " + name + " (" + detail + "; is the board on and listening?); trying again");
            return;
        case SerialPort::Failure::Unresolved:
            Say("cannot reach " + name + ": " + detail + "; trying again");
            return;
        case SerialPort::Failure::Waiting:
            // Searched for anywhere in the message, because for a network address it begins with
            // "the board on " and not with the name.
            if (m_lastSaid.find(name + " went away") == std::string::npos) // said already
                Say("waiting for a board to connect to " + name);
            return;
        case SerialPort::Failure::InUse:
            Say("cannot listen at " + name + ": another program does (" + detail + "); trying again");
            return;
        case SerialPort::Failure::NoPermission:
            Say("may not listen at " + name + " (" + detail + "; ports below 1024 need root); trying again");
            return;
        default:
            Say("cannot open " + name + " (" + detail + "); trying again");
            return;
        }
    }
    switch (failure) {
    case SerialPort::Failure::Absent:
        // The 10 is the length of " went away": for /dev/ttyUSB0, 12 characters long, the first 22
        // are compared. That message already says the port is waited for, and without this test
        // the next attempt would follow it with a second one.
        if (m_lastSaid.compare(0, name.size() + 10, name + " went away") != 0) // said already
            Say("no port " + name + " (is the board plugged in?)" + with(AbsenceAdvice(name)) + "; waiting for it");
        break;
    case SerialPort::Failure::InUse: {
        // Looked up at each attempt, so the message changes, and is said again, when another
        // program takes the port over.
        const std::string holder = HolderAdvice(name);
        Say(name + " is in use by another program" + (holder.empty() ? " (a serial monitor or plotter?)" : ": " + holder) +
            "; trying again");
        break;
    }
    case SerialPort::Failure::NoPermission:
#ifdef _WIN32
        // PermissionAdvice has nothing to tell on Windows, so the system's detail is given
        // directly.
        Say("no permission to open " + name + " (" + detail + "); trying again");
#else
        // The advice takes the place of the system's detail, which is shown only where the group
        // explains nothing.
        if (const std::string advice = PermissionAdvice(name); !advice.empty())
            Say("no permission to open " + name + ": " + advice + "; trying again");
        else
            Say("no permission to open " + name + " (" + detail + "); trying again");
#endif
        break;
    case SerialPort::Failure::BadRate:
        Say(name + " does not take " + std::to_string(m_config.baud) + " baud (" + detail +
            "); trying again");
        break;
    default:
        Say("cannot open " + name + " (" + detail + "); trying again");
        break;
    }
}

// Silence is told apart first, as it says nothing about the format; then binary frames that do not
// match, then text, where the counts of the lines decide which setting is named.
void SerialCapture::SayFault(const std::string& name, SerialStream::Fault fault)
{
    if (fault == SerialStream::Fault::Quiet) {
        Say("nothing from " + name + " for " + ShownNumber(m_stream.QuietSeconds()) +
            " s (is the board running and sending?); waiting");
    } else if (!m_config.text) {
        Say(name + " sends no " + (m_config.sync.empty() ? "frames" : "frames behind the sync bytes") +
            " (DSO_SERIAL_FORMAT, DSO_SERIAL_CHANNELS, DSO_SERIAL_SYNC and DSO_SERIAL_BAUD must match the board)");
    } else if (const TextLineReader::Counts counts = m_stream.TakeTextCounts(); counts.withoutChoice > counts.other) {
        // Lines of numbers, more than of anything else: the board is right, the choice is not.
        Say("the lines from " + name + " have no " + m_config.choice.Describe() + " (they have " +
            m_stream.LastTextShape() + "); set DSO_SERIAL_CHANNEL");
    } else {
        // A tie ends here too: with 5 lines lacking the chosen value and 5 unreadable ones, the
        // baud rate is named and not the channel.
        Say(name + " sends no readable lines (the board's Serial.begin must be " +
            std::to_string(m_config.baud) + " baud, DSO_SERIAL_BAUD)");
    }
}

// Looks at the first readings across as many calls as it takes. One reading that can be shown ends
// the check for good; a notice comes only when the first 100 all lie beyond the limit.
void SerialCapture::CheckOnScreen(const std::string& name, const std::vector<float>& volts)
{
    // 500 mV half a screen, and the zero line moved by 50 pixels at most:
    // a reading beyond this shows at no setting of the window.
    constexpr double kFarthestShownVolts = 0.75;
    constexpr std::size_t kReadingsLookedAt = 100;
    if (m_screenChecked)
        return;
    for (float v : volts) {
        if (std::fabs(v) <= kFarthestShownVolts) {
            m_screenChecked = true;
            return;
        }
        m_offScreenSum += v;
        // Stops at exactly 100 even when the block holds more, so the sum and the count stay in
        // step for the mean.
        if (++m_offScreenCount == kReadingsLookedAt)
            break;
    }
    if (m_offScreenCount < kReadingsLookedAt)
        return;
    // Set before the notice, so the check runs once for the life of the capture, over later
    // openings too. The mean is turned from volts into millivolts: 100 readings of 2.5 V sum to
    // 250, and 250 / 100 * 1000 gives 2500 mV.
    m_screenChecked = true;
    SayNoticeOnce("serial source: the readings from " + name + " come to about " +
                  ShownNumber(m_offScreenSum / static_cast<double>(m_offScreenCount) * 1000.0) +
                  " mV (DSO_SERIAL_SCALE=" + ShownNumber(m_config.scale) + " mV a unit, DSO_SERIAL_OFFSET=" +
                  ShownNumber(m_config.offset) +
                  "), beyond the screen's 500 mV: set the two to bring them on it; an Arduino's 0-5 V pin "
                  "shows at a tenth of its volts with DSO_SERIAL_SCALE=0.4888 DSO_SERIAL_OFFSET=512");
}

ISignalSamples* SerialCapture::NextRecord(double timeBase, double thresholdMillivolts)
{
    // Asked of the ring and not of m_stream, which belongs to the reading thread. A rate of zero
    // skips the test for two samples and leaves the answer to the ring.
    const double rate = m_ring.Rate();
    if (rate > 0.0 && timeBase > 0.0 && !TimeBaseHoldsRecord(timeBase, rate)) {
        SayTooShort(timeBase, rate);
        return nullptr;
    }
    if (rate >= kSlowestShownRate) {
        // The same lock as in SayTooShort, which reads and sets this flag.
        std::lock_guard<std::mutex> hold(m_shortSaidLock);
        m_tooSlowSaid = false; // a board that becomes too slow again is told again
    }
    m_timeBaseVoice.End(""); // a time base that holds a record: off the desktop
    return m_ring.NextRecord(timeBase, thresholdMillivolts);
}

// Called for each record refused, so it must remember what it said. The lock covers the remembered
// values and also keeps each End together with the Fault that follows it.
void SerialCapture::SayTooShort(double timeBase, double rate)
{
    std::lock_guard<std::mutex> hold(m_shortSaidLock);
    // Tested before the time base: at such a rate a longer one would not help, and a measured rate
    // that wavers would otherwise make a new message each time.
    if (rate < kSlowestShownRate) { // no choice helps: said once while it lasts, whatever the rate measures
        if (!m_tooSlowSaid) {
            m_timeBaseVoice.End("");
            m_timeBaseVoice.Fault("at " + ShownNumber(rate) +
                                  " samples a second no time base holds two samples (the longest, " +
                                  ShownNumber(kLongestTimeBaseSeconds * 1e3) + " ms, needs at least " +
                                  ShownNumber(kSlowestShownRate) + " samples a second); nothing is shown");
        }
        m_tooSlowSaid = true;
        return;
    }
    // Exact comparison is enough, as a repeated request brings the same two numbers. A change of
    // either one is told anew, since the message names both.
    if (m_shortSaid == timeBase && m_shortSaidRate == rate)
        return;
    m_shortSaid = timeBase;
    m_shortSaidRate = rate;
    // Closes what was said for the previous pair before the new one is told. Time bases are in
    // seconds here: 0.002 is shown as 2 ms.
    m_timeBaseVoice.End("");
    m_timeBaseVoice.Fault("a time base of " + ShownNumber(timeBase * 1e3) + " ms holds fewer than two samples at " +
                          ShownNumber(rate) + " samples a second; choose a longer one");
}
