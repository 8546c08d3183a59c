// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FrameRecords.h"
#include "FrameSession.h"
#include "InstrumentSockets.h"
#include "SessionWatchdog.h"
#include "SigrokDevice.h"
#include "SourceVoice.h"
#include "StreamingSession.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

class CaptureRing;
struct sr_session;

// A libsigrok acquisition on a thread of its own with a GLib main context of
// its own (libsigrok runs its session on the thread's default context, which
// must not be the GUI thread's). The thread finds and opens the device
// (SigrokDevice), runs sessions on it one after another, and hands what
// they bring to the window. Two kinds of device:
// - streaming devices (a sample rate, StreamingSession): samples flow into
//   a ring and the software trigger cuts records; the rate follows the time
//   base asked for (enough samples for the screen's 400 columns), and a new
//   time base restarts the session at its rate with an empty ring;
// - instruments that acquire in frames (a timebase, no rate, FrameSession):
//   the instrument triggers, on the shown channel, rising, at the threshold,
//   its timebase chosen so a frame holds the time base asked for; each frame
//   gives one record at most.
// A watchdog (SessionWatchdog) ends a scan, an opening or a session that
// hangs (an instrument switched off or frozen), and the device is opened
// again; an instrument not there is looked for again every few seconds.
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
    enum class Outcome { Ok, Again, Reopen, Fault };

    void Run();
    bool FindAndOpen(bool& saidAbsent, OpeningRetries& retries, bool& unusable);
    Outcome RunStreamingSession();
    Outcome RunFrameSession();
    Outcome RunSession(double patienceSeconds);
    void OnPacket(int type, const void* payload);
    void CloseDevice();
    void UseSettings(double timeBase, double thresholdMillivolts);
    bool SessionOutdated() const;
    bool WaitForEnd(int milliseconds);
    void Pause(int milliseconds);
    void RequestSessionStop();
    void SayFault(const std::string& message);
    void SayRecovered();

    CaptureRing& m_ring;
    FrameStore m_frames;
    const SigrokSettings m_settings;
    InstrumentSockets m_sockets;
    SessionWatchdog m_watchdog;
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
    // What the running session serves.
    std::atomic<std::uint64_t> m_sessionGeneration{0};
    std::atomic<double> m_sessionTimeBase{0.0}; // a stream's, which set its rate

    std::mutex m_lock; // guards m_session and m_finished
    sr_session* m_session = nullptr;
    bool m_finished = false;
    std::condition_variable m_finishedChanged;
    std::condition_variable m_wake; // a pause ends early when a stop comes

    // The acquisition thread's own.
    SigrokDevice m_device;
    StreamingSession m_stream;
    FrameSession m_frameSession;
    std::vector<float> m_samples;
    FaultVoice m_voice;
    bool m_delivered = false; // the capture thread's: samples have come since the start
    // The capture thread's: a USB instrument fell silent, and is looked for
    // before anything is said (unplugged, or only stalled?); and the name of
    // one that went away, said when it is back.
    bool m_silentOnUsb = false;
    std::string m_wentAway;
};
