#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

class CaptureRing;
struct sr_session;

// Which device libsigrok is to open, read from the environment once.
struct SigrokSettings
{
    std::string driver = "demo"; // DSO_SIGROK_DRIVER
    std::string conn;            // DSO_SIGROK_CONN, for network and serial instruments
    std::string channel;         // DSO_SIGROK_CHANNEL; empty: the first analog channel
    std::string pattern = "sine"; // DSO_SIGROK_PATTERN, the demo device's analog pattern
    double amplitude = 0.0;       // DSO_SIGROK_AMPLITUDE in volts, the demo's; 0: its own

    static SigrokSettings FromEnvironment();
};

// One continuous libsigrok acquisition into a ring, on a thread of its own
// with a GLib main context of its own (libsigrok runs its session on the
// thread's default context, which must not be the GUI thread's). The
// sample rate follows the time base asked for: enough samples per record
// for the screen's 400 columns, within the device's rates; a new time base
// restarts the session at its rate and flushes the ring.
class SigrokCapture
{
public:
    SigrokCapture(CaptureRing& ring, SigrokSettings settings);

    // Starts the acquisition thread; later calls do nothing.
    void Start();

    // The time base the records are asked for now: called before each
    // request. A new one restarts the session at a new rate and empties
    // the ring meanwhile, so no record mixes two rates.
    void UseTimeBase(double timeBase);

    // Stops the session and waits for the thread, at most `patienceMs`.
    void Stop(int patienceMs);

    // The sample rate the running session was given (0: none runs).
    double Rate() const { return m_rate; }

private:
    void Run();
    bool OpenDevice();
    double RateFor(double timeBase);
    void RequestSessionStop();
    void Report(const std::string& message);

    CaptureRing& m_ring;
    const SigrokSettings m_settings;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<double> m_timeBase{0.001}; // asked for
    std::atomic<double> m_rate{0.0};

    std::mutex m_lock; // guards m_session and m_finished
    sr_session* m_session = nullptr;
    bool m_finished = false;
    std::condition_variable m_finishedChanged;

    // The acquisition thread's own.
    struct Device;
    Device* m_device = nullptr;
};
