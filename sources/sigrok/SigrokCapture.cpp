// SPDX-License-Identifier: GPL-3.0-or-later
#include "SigrokCapture.h"

#include "CaptureRing.h"

#include <glib.h>
#include <libsigrok/libsigrok.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <pwd.h>
#include <unistd.h>
#include <thread>

namespace
{
using Phase = SessionWatchdog::Phase;

constexpr int kScanAgainMs = 3000;     // an instrument not there is looked for this often
constexpr int kReopenAgainMs = 1000;   // a device that failed is opened again this often
constexpr double kStepPatience = 5.0;  // seconds a scan, an opening or the settings may take
constexpr double kStreamPatience = 5.0; // seconds a streaming session may deliver nothing

// Why a device that was found cannot be opened, as far as can be told.
std::string OpeningAdvice(const std::string& conn)
{
    if (conn.find('/') != std::string::npos) // a network address or a serial port
        return "switched off? in use? see docs/sigrok.md";
    // A USB instrument: found by its ids, opened only as far as the udev
    // rules let this user.
    const char* rules = nullptr;
    for (const char* path : {"/lib/udev/rules.d/60-libsigrok.rules", "/usr/lib/udev/rules.d/60-libsigrok.rules"})
        if (!rules && access(path, R_OK) == 0)
            rules = path;
    if (!rules)
        return "a USB instrument needs libsigrok's udev rules, which are not installed: install libsigrok's "
               "package (libsigrok4; libsigrok4t64 on Debian 13), then plug it in again";
    const passwd* user = getpwuid(geteuid());
    const std::string name = user ? user->pw_name : "$USER";
    return std::string("in use? a USB instrument may be opened only as libsigrok's udev rules (") + rules +
           ") allow: by the user at the desktop, or by the group plugdev (sudo usermod -aG plugdev " + name +
           ", then log out and in); after installing them, plug it in again";
}

// A write to an instrument that vanished raises SIGPIPE: on the capture
// thread it stays blocked (the write fails instead), whatever the host
// process does with the signal.
void BlockBrokenPipe()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Takes back a SIGPIPE this thread raised, so none stays pending.
void DiscardBrokenPipe()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    const timespec none{0, 0};
    while (sigtimedwait(&set, nullptr, &none) == SIGPIPE) {
    }
}
} // namespace

SigrokCapture::SigrokCapture(CaptureRing& ring, SigrokSettings settings)
    : m_ring(ring), m_settings(std::move(settings)), m_sockets(m_settings.conn),
      m_watchdog({[this] { return m_stopping.load(); }, [this] { return m_sockets.ClosedByPeer(); },
                  [this] { return SessionOutdated(); }, [this] { return m_frameBased.load(); },
                  [this] { m_sockets.ShutDown(); }, [this] { RequestSessionStop(); },
                  [this](int ms) { return WaitForEnd(ms); }}),
      m_device(m_settings, m_sockets), m_stream(m_device, m_ring), m_frameSession(m_device, m_frames)
{
    m_frames.Forget(m_generation);
}

void SigrokCapture::Start()
{
    if (m_started.exchange(true))
        return;
    std::thread([this] { Run(); }).detach();
    std::thread([this] { m_watchdog.Run(); }).detach();
}

void SigrokCapture::SayFault(const std::string& message)
{
    m_voice.Fault(message);
}

void SigrokCapture::SayRecovered()
{
    // "again" only where it had delivered before: an instrument switched
    // on late starts, it does not come back.
    if (m_voice.Faulty())
        m_voice.End(!m_wentAway.empty() ? m_wentAway + " is back and delivers again"
                    : m_delivered      ? "the device delivers again"
                                       : "the device delivers now");
    m_wentAway.clear();
    m_delivered = true;
}

// The capture thread: find the device, open it, run sessions on it, and
// begin again where a step fails.
void SigrokCapture::Run()
{
    BlockBrokenPipe();
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    if (m_device.InitDriver()) {
        bool saidAbsent = false;
        bool unusable = false;
        OpeningRetries retries;
        while (!m_stopping && !unusable) {
            if (!FindAndOpen(saidAbsent, retries, unusable))
                continue;
            const Outcome outcome = m_frameBased ? RunFrameSession() : RunStreamingSession();
            if (outcome == Outcome::Fault || outcome == Outcome::Reopen) {
                CloseDevice();
                if (m_silentOnUsb)
                    m_device.ForgetFound(); // silent: looked for on the bus again
                if (outcome == Outcome::Fault)
                    Pause(kReopenAgainMs);
            }
        }
        if (m_device.IsOpen())
            CloseDevice();
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_finished = true;
    m_finishedChanged.notify_all();
}

// A device found and open, its session prepared; false when it is not (yet):
// not there (looked for again in a few seconds), or failing to open.
bool SigrokCapture::FindAndOpen(bool& saidAbsent, OpeningRetries& retries, bool& unusable)
{
    if (!m_device.Found()) {
        m_watchdog.Enter(Phase::Scanning, kStepPatience);
        const bool found = m_device.Scan(m_stopping);
        m_watchdog.Enter(Phase::Idle, 0.0);
        m_watchdog.TakeKick();
        DiscardBrokenPipe();
        if (!found && m_silentOnUsb) {
            // Silent and no longer on the bus: unplugged.
            m_silentOnUsb = false;
            SayFault(m_wentAway + " went away (unplugged?); waiting for it to come back");
            saidAbsent = true;
            Pause(kScanAgainMs);
            return false;
        }
        if (m_silentOnUsb) {
            m_silentOnUsb = false;
            m_wentAway.clear();
            SayFault("the device stopped delivering (nothing for " +
                     std::to_string(static_cast<int>(kStreamPatience)) + " s); opening it again");
        }
        if (!found) {
            // Gone since it failed: that was said already.
            if (!saidAbsent && !m_voice.Faulty())
                SayFault("no device found for the driver '" + m_settings.driver + "'" +
                       (m_settings.conn.empty() ? "" : " at '" + m_settings.conn + "'") +
                       (m_device.ScanProblem().empty() ? "" : ": " + m_device.ScanProblem()) +
                       "; looking again every " + std::to_string(kScanAgainMs / 1000) + " s");
            saidAbsent = true;
            Pause(kScanAgainMs);
            return false;
        }
        if (saidAbsent)
            m_voice.Note(m_wentAway.empty() ? "found the device" : "found " + m_wentAway + " again");
        saidAbsent = false;
    }
    if (m_device.IsOpen())
        return true;
    m_watchdog.Enter(Phase::Opening, kStepPatience);
    const SigrokDevice::Opening opening = m_device.Open();
    if (opening == SigrokDevice::Opening::Opened) {
        m_frameBased = m_device.GetKind() == SigrokDevice::Kind::Frames;
        if (m_frameBased)
            m_frameSession.Prepare();
        else
            m_stream.Prepare();
    }
    m_watchdog.Enter(Phase::Idle, 0.0);
    m_watchdog.TakeKick();
    DiscardBrokenPipe();
    if (opening == SigrokDevice::Opening::Unusable) {
        unusable = true;
        return false;
    }
    if (opening == SigrokDevice::Opening::Failed) {
        SayFault("the device cannot be opened (" + OpeningAdvice(m_settings.conn) + "); trying again");
        if (retries.Failed())
            m_device.ForgetFound();
        Pause(kReopenAgainMs);
        return false;
    }
    retries.Succeeded();
    return true;
}

void SigrokCapture::CloseDevice()
{
    m_device.Close();
    m_rate = 0.0;
}

void SigrokCapture::OnPacket(int type, const void* payload)
{
    if (type == SR_DF_FRAME_BEGIN) {
        m_frameSession.OnFrameBegin();
        return;
    }
    if (type == SR_DF_FRAME_END) {
        double rate = 0.0;
        if (!m_frameBased || !m_frameSession.OnFrameEnd(m_sessionGeneration, rate))
            return;
        m_watchdog.Progress();
        SayRecovered();
        m_rate = rate;
        // New settings wait for the end of a frame: stopping within one
        // would leave the rest of its data in the connection.
        if (m_generation != m_sessionGeneration)
            RequestSessionStop();
        return;
    }
    if (type != SR_DF_ANALOG ||
        !m_device.ChannelSamples(*static_cast<const sr_datafeed_analog*>(payload), m_samples))
        return;
    if (m_frameBased) {
        m_frameSession.OnSamples(m_samples);
        return;
    }
    m_watchdog.Progress();
    SayRecovered();
    if (m_stream.OnSamples(m_samples))
        RequestSessionStop(); // the next session starts on the range the signal needs
}

// One libsigrok session on the device, until it ends: by itself, by a stop
// or by the watchdog.
SigrokCapture::Outcome SigrokCapture::RunSession(double patienceSeconds)
{
    sr_session* session = nullptr;
    if (sr_session_new(m_device.Context(), &session) != SR_OK)
        return Outcome::Fault;
    sr_session_dev_add(session, m_device.Instance());
    sr_session_datafeed_callback_add(
        session,
        [](const sr_dev_inst*, const sr_datafeed_packet* packet, void* self) {
            static_cast<SigrokCapture*>(self)->OnPacket(packet->type, packet->payload);
        },
        this);
    m_frameSession.Begin();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_session = session;
    }
    m_watchdog.Enter(Phase::Session, patienceSeconds);
    // A stop that came before the session could be stopped: no run.
    const bool started = !m_stopping && sr_session_start(session) == SR_OK;
    // A time base asked for while the session was set up found nothing to
    // stop yet (libsigrok drops a stop before the start): it stops now.
    if (started && SessionOutdated() && !m_frameBased)
        sr_session_stop(session);
    if (started)
        sr_session_run(session);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_session = nullptr;
    }
    m_watchdog.Enter(Phase::Idle, 0.0);
    sr_session_stop(session);
    // A stop asked for from another thread just as the session ended by
    // itself can still wait in this thread's context, holding the session:
    // it runs now, while the session exists, and not in the next one.
    GMainContext* context = g_main_context_get_thread_default();
    for (int i = 0; i < 100 && g_main_context_iteration(context, FALSE); ++i) {
    }
    sr_session_destroy(session);
    DiscardBrokenPipe();

    const int kick = m_watchdog.TakeKick();
    if (m_stopping)
        return Outcome::Ok;
    if (kick == SessionWatchdog::kNoData && !m_frameBased && m_device.OnUsb()) {
        // Unplugged, or stalled? The next scan tells, and says which.
        m_silentOnUsb = true;
        m_wentAway = m_device.Name();
        return Outcome::Reopen;
    }
    if (kick == SessionWatchdog::kNoData)
        SayFault("the device stopped delivering (nothing for " + std::to_string(static_cast<int>(patienceSeconds)) +
                 " s); opening it again");
    else if (kick == SessionWatchdog::kClosed)
        SayFault("the instrument closed the connection; opening it again");
    if (kick == SessionWatchdog::kSilent)
        return Outcome::Reopen;
    if (kick != SessionWatchdog::kNone || !started)
        return Outcome::Fault;
    return Outcome::Ok;
}

SigrokCapture::Outcome SigrokCapture::RunStreamingSession()
{
    const double timeBase = m_timeBase;
    double rate = 0.0;
    std::string refused;
    if (!m_stream.SetRateFor(timeBase, rate, refused)) {
        SayFault("the device refuses " + refused);
        return Outcome::Fault;
    }
    m_rate = rate;
    m_sessionGeneration = m_generation.load();
    m_sessionTimeBase = timeBase;
    if (m_timeBase != timeBase) // changed meanwhile: round again at once
        return Outcome::Again;
    const Outcome outcome = RunSession(kStreamPatience);
    m_rate = 0.0;
    if (outcome == Outcome::Ok && m_timeBase == timeBase && !m_stopping && !m_stream.RangeWanted())
        Pause(500); // the device ended it: try again soon
    return outcome;
}

SigrokCapture::Outcome SigrokCapture::RunFrameSession()
{
    double timeBase = 0.0, threshold = 0.0;
    {
        std::lock_guard<std::mutex> lock(m_settingsLock);
        timeBase = m_timeBase;
        threshold = m_threshold;
        m_sessionGeneration = m_generation.load();
    }
    m_watchdog.Enter(Phase::Configuring, kStepPatience);
    const bool set = m_frameSession.Apply(timeBase, threshold);
    m_watchdog.Enter(Phase::Idle, 0.0);
    DiscardBrokenPipe();
    if (m_watchdog.TakeKick() != SessionWatchdog::kNone || !set) {
        SayFault("the instrument does not take its settings; opening it again");
        return Outcome::Fault;
    }
    // A session may take a few sweeps (10 s where the sweep is not known).
    const Outcome outcome = RunSession(std::max(3.0, 4.0 * m_frameSession.SweepSeconds() + 1.0));
    if (outcome == Outcome::Ok && m_frameSession.Frames() == 0 && !m_stopping) {
        SayFault("the instrument ended an acquisition without a frame; opening it again");
        return Outcome::Fault;
    }
    return outcome;
}

// Whether the window asks for settings the running session does not serve:
// a frame instrument's every setting, a stream's time base (its rate).
bool SigrokCapture::SessionOutdated() const
{
    if (m_frameBased)
        return m_generation != m_sessionGeneration;
    return m_timeBase != m_sessionTimeBase;
}

bool SigrokCapture::WaitForEnd(int milliseconds)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_finishedChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_finished; });
}

void SigrokCapture::Pause(int milliseconds)
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_wake.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_stopping.load(); });
}

void SigrokCapture::RequestSessionStop()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_session)
        sr_session_stop(m_session); // safe from another thread: it goes through the session's context
}

void SigrokCapture::UseSettings(double timeBase, double thresholdMillivolts)
{
    std::lock_guard<std::mutex> lock(m_settingsLock);
    if (m_timeBase == timeBase && m_threshold == thresholdMillivolts)
        return;
    const bool timeChanged = m_timeBase != timeBase;
    m_timeBase = timeBase;
    m_threshold = thresholdMillivolts;
    m_watchdog.SettingsChanged();
    m_frames.Forget(++m_generation);
    if (!m_frameBased && timeChanged) {
        m_ring.Restart(0.0); // nothing at the old rate is handed out for the new time base
        RequestSessionStop();
    }
}

ISignalSamples* SigrokCapture::NextRecord(double timeBase, double thresholdMillivolts)
{
    if (!(timeBase > 0.0) || !std::isfinite(timeBase) || !std::isfinite(thresholdMillivolts))
        return nullptr;
    UseSettings(timeBase, thresholdMillivolts);
    if (m_frameBased)
        return m_frames.NextRecord(timeBase, thresholdMillivolts);
    return m_ring.NextRecord(timeBase, thresholdMillivolts);
}

bool SigrokCapture::Stop(int patienceMs)
{
    if (!m_started)
        return true;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
        m_wake.notify_all();
    }
    m_sockets.ShutDown();
    RequestSessionStop();
    return WaitForEnd(patienceMs);
}
