// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FrameRecords.h"
#include "InstrumentSockets.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

class CaptureRing;
struct sr_session;

// Which device libsigrok is to open, read once from the environment (then
// the settings file).
struct SigrokSettings
{
    std::string driver = "demo"; // DSO_SIGROK_DRIVER
    std::string conn;            // DSO_SIGROK_CONN, for network and serial instruments
    std::string channel;         // DSO_SIGROK_CHANNEL; empty: the first analog channel
    std::string pattern = "sine"; // DSO_SIGROK_PATTERN, the demo device's analog pattern
    double amplitude = 0.0;       // DSO_SIGROK_AMPLITUDE in volts, the demo's; 0: its own

    static SigrokSettings FromEnvironment();
};

// A libsigrok acquisition on a thread of its own with a GLib main context of
// its own (libsigrok runs its session on the thread's default context, which
// must not be the GUI thread's). Two kinds of device, told apart by what
// their driver lets a client set:
// - streaming devices (a sample rate): samples flow into a ring and the
//   software trigger cuts records; the rate follows the time base asked for
//   (enough samples for the screen's 400 columns), and a new time base
//   restarts the session at its rate with an empty ring;
// - instruments that acquire in frames (a timebase, no rate): the
//   instrument triggers, on the shown channel, rising, at the threshold, its
//   timebase chosen so a frame holds the time base asked for; each frame
//   gives one record at most.
// A watchdog thread ends a scan, an opening or a session that hangs (an
// instrument switched off or frozen), and the device is opened again; an
// instrument not there is looked for again every few seconds.
class SigrokCapture
{
public:
    SigrokCapture(CaptureRing& ring, SigrokSettings settings);

    // Starts the acquisition thread; later calls do nothing.
    void Start();

    // A record for the window's time base and threshold (millivolts), as
    // GetSignalSamples hands it out, or null. New settings reach the device
    // before a record under them is handed out.
    ISignalSamples* NextRecord(double timeBase, double thresholdMillivolts);

    // Stops the session and waits for the thread, at most `patienceMs`;
    // whether it ended.
    bool Stop(int patienceMs);

    // The sample rate of the running session or of the instrument's frames
    // (0: none runs yet).
    double Rate() const { return m_rate; }

    // Whether the device acquires in frames (known once it is open).
    bool FrameBased() const { return m_frameBased; }

private:
    enum class Phase { Idle, Scanning, Opening, Configuring, Session };
    enum class Outcome { Ok, Again, Reopen, Fault };
    enum Kick : int { kNone = 0, kSilent = 1, kNoData = 2, kClosed = 3 };
    struct Device;

    void Run();
    bool InitDriver();
    bool Scan();
    bool Open(bool& usable);
    void CloseDevice();
    Outcome RunStreamingSession();
    Outcome RunFrameSession();
    bool ApplyFrameSettings(double timeBase, double thresholdMillivolts);
    Outcome RunSession(double patienceSeconds);
    void OnPacket(int type, const void* payload);
    double RateFor(double timeBase);
    void UseSettings(double timeBase, double thresholdMillivolts);
    void EnterPhase(Phase phase, double patienceSeconds);
    void Progress();
    void Watch();
    bool SessionOutdated() const;
    void KickSession(int why);
    void Pause(int milliseconds);
    void RequestSessionStop();
    void Report(const std::string& message);
    void SayFault(const std::string& message);
    void SayRecovered();

    CaptureRing& m_ring;
    FrameStore m_frames;
    const SigrokSettings m_settings;
    InstrumentSockets m_sockets;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<double> m_rate{0.0};
    std::atomic<bool> m_frameBased{false};

    // The window's settings, as last asked for; a new one counts up the
    // generation (frames of older generations are never handed out).
    std::mutex m_settingsLock;
    std::atomic<double> m_timeBase{0.001};
    std::atomic<double> m_threshold{0.001};
    std::atomic<std::uint64_t> m_generation{1};
    std::atomic<std::int64_t> m_settingsChangedAt{0}; // steady clock, ns

    // What the watchdog watches; it judges a phase and acts in it under
    // m_phaseLock.
    std::mutex m_phaseLock;
    std::atomic<Phase> m_phase{Phase::Idle};
    std::atomic<std::int64_t> m_progressAt{0}; // steady clock, ns
    std::atomic<double> m_patience{5.0};
    std::atomic<std::uint64_t> m_sessionGeneration{0};
    std::atomic<double> m_sessionTimeBase{0.0}; // a stream's, which set its rate
    std::atomic<int> m_kick{kNone};

    std::mutex m_lock; // guards m_session and m_finished
    sr_session* m_session = nullptr;
    bool m_finished = false;
    std::condition_variable m_finishedChanged;
    std::condition_variable m_wake; // a pause ends early when a stop comes

    // The acquisition thread's own.
    Device* m_device = nullptr;
    bool m_faultSaid = false;
};
