// SPDX-License-Identifier: MIT
#pragma once

#include "SerialConfig.h"
#include "SerialPort.h"
#include "SerialStream.h"
#include "SourceVoice.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

class CaptureRing;
class ISignalSamples;

// Reads a board's samples from a serial port into a ring, on a thread of
// its own that never gives up: a port absent, unplugged, held by another
// program or refused is said once and tried again every few hundred
// milliseconds; a board that goes quiet or sends what cannot be read is
// said once and waited for. Nothing here waits on the caller's thread, and
// nothing is torn down at process exit: the thread stops with the process.
class SerialCapture
{
public:
    // A `settingsProblem` (a setting that cannot be used) is said at Start,
    // and nothing is read.
    SerialCapture(CaptureRing& ring, SerialConfig config, std::string settingsProblem = "");

    // Starts the reading thread; later calls do nothing.
    void Start();

    // One time base from the trigger crossing, or null (see CaptureRing),
    // also when the time base holds fewer than two samples (said once).
    ISignalSamples* NextRecord(double timeBase, double thresholdMillivolts);

    // Ends the reading thread and lets go of the port, waiting for that up
    // to a second (the tests; the library itself never stops). True once
    // the thread has ended, when the capture may be destroyed.
    bool Stop();

    // Whether samples are flowing now.
    bool Reading() const { return m_reading; }

    // Values read since the start (what a benchmark compares with what the
    // board sent).
    std::uint64_t SamplesRead() const { return m_samplesRead; }

    // The folder the USB ports are looked for in when no port is set (the
    // tests give one of their own).
    void SetPortFolder(std::string folder) { m_portFolder = std::move(folder); }

private:
    void Run();
    std::string ChoosePort();
    void ReadPort(const std::string& name);
    void Say(const std::string& message);      // once, until the next different message
    void SayRecovered(const std::string& name); // that a fault said has ended
    void SayOpenFailure(const std::string& name, SerialPort::Failure failure, const std::string& detail);
    void SayFault(const std::string& name, SerialStream::Fault fault);
    void SayTooShort(double timeBase, double rate); // a time base without two samples, once
    void CheckOnScreen(const std::string& name, const std::vector<float>& volts); // the first readings

    CaptureRing& m_ring;
    const SerialConfig m_config;
    const std::string m_settingsProblem;
    std::string m_portFolder; // set before Start
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_reading{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_ended{false};
    std::atomic<std::uint64_t> m_samplesRead{0};
    std::string m_lastSaid; // the reading thread's
    FaultVoice m_voice;         // the port's and the board's faults
    FaultVoice m_timeBaseVoice; // a time base without two samples
    bool m_delivered = false; // values have come since the start
    bool m_screenChecked = false; // whether the first readings can show, the reading thread's
    double m_offScreenSum = 0.0;  // and the sum and number of those that cannot
    std::size_t m_offScreenCount = 0;
    SerialStream m_stream; // the reading thread's
    std::mutex m_shortSaidLock;
    double m_shortSaid = 0.0; // the last too-short time base said
    double m_shortSaidRate = 0.0; // and the rate it was said for
    bool m_tooSlowSaid = false;   // that no time base helps, until a rate that can be shown
};
