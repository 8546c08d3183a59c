// SPDX-License-Identifier: GPL-3.0-or-later
#include "SigrokCapture.h"

#include "CaptureRing.h"
#include "SourceSettings.h"

#include <glib.h>
#include <libsigrok/libsigrok.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <thread>
#include <vector>

namespace
{
constexpr double kColumns = 400.0;            // samples a record needs for the screen
constexpr int kScanAgainMs = 3000;            // an instrument not there is looked for this often
constexpr int kReopenAgainMs = 1000;          // a device that failed is opened again this often
constexpr int kOpeningsBeforeScan = 3;        // failed openings after which the device is looked for anew
constexpr double kStepPatience = 5.0;         // seconds a scan, an opening or the settings may take
constexpr double kLookupPatience = 4.5;       // seconds a network instrument's name lookup may take
constexpr double kStreamPatience = 5.0;       // seconds a streaming session may deliver nothing
constexpr double kSettingsWaitSeconds = 1.0;  // a frame under old settings is waited for this long

using Clock = std::chrono::steady_clock;

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::string Env(const char* name, const char* fallback)
{
    const std::string value = SettingText(name);
    return value.empty() ? fallback : value;
}

// The device's sample rates: a list, or a range with a step.
struct Rates
{
    std::vector<std::uint64_t> list;
    std::uint64_t low = 0, high = 0, step = 0;
};

Rates DeviceRates(const sr_dev_driver* driver, const sr_dev_inst* device)
{
    Rates rates;
    GVariant* answer = nullptr;
    if (sr_config_list(driver, device, nullptr, SR_CONF_SAMPLERATE, &answer) != SR_OK || !answer)
        return rates;
    gsize count = 0;
    if (GVariant* list = g_variant_lookup_value(answer, "samplerates", G_VARIANT_TYPE("at"))) {
        const auto* values = static_cast<const guint64*>(g_variant_get_fixed_array(list, &count, sizeof(guint64)));
        rates.list.assign(values, values + count);
        g_variant_unref(list);
    } else if (GVariant* steps = g_variant_lookup_value(answer, "samplerate-steps", G_VARIANT_TYPE("at"))) {
        const auto* values = static_cast<const guint64*>(g_variant_get_fixed_array(steps, &count, sizeof(guint64)));
        if (count == 3) {
            rates.low = values[0];
            rates.high = values[1];
            rates.step = std::max<guint64>(values[2], 1);
        }
        g_variant_unref(steps);
    }
    g_variant_unref(answer);
    return rates;
}

bool Settable(const sr_dev_inst* device, int key)
{
    return (sr_dev_config_capabilities_list(device, nullptr, key) & SR_CONF_SET) != 0;
}

// A frame instrument's timebases (seconds per division), ascending, with
// the fractions the driver takes them as.
struct Timebases
{
    std::vector<double> seconds;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> fractions;
};

Timebases DeviceTimebases(const sr_dev_driver* driver, const sr_dev_inst* device)
{
    Timebases t;
    GVariant* answer = nullptr;
    if (sr_config_list(driver, device, nullptr, SR_CONF_TIMEBASE, &answer) != SR_OK || !answer)
        return t;
    GVariantIter iter;
    g_variant_iter_init(&iter, answer);
    guint64 p = 0, q = 0;
    while (g_variant_iter_next(&iter, "(tt)", &p, &q))
        if (p > 0 && q > 0) {
            t.seconds.push_back(static_cast<double>(p) / static_cast<double>(q));
            t.fractions.emplace_back(p, q);
        }
    g_variant_unref(answer);
    return t;
}

// The sample rate the device reports for its frames now; 0 if it does not.
double ReportedRate(const sr_dev_driver* driver, const sr_dev_inst* device)
{
    GVariant* rate = nullptr;
    if (sr_config_get(driver, device, nullptr, SR_CONF_SAMPLERATE, &rate) != SR_OK || !rate)
        return 0.0;
    const double value = static_cast<double>(g_variant_get_uint64(rate));
    g_variant_unref(rate);
    return value;
}

bool ListHas(const sr_dev_driver* driver, const sr_dev_inst* device, int key, const std::string& wanted)
{
    GVariant* answer = nullptr;
    if (sr_config_list(driver, device, nullptr, key, &answer) != SR_OK || !answer)
        return false;
    bool found = false;
    if (g_variant_is_of_type(answer, G_VARIANT_TYPE_STRING_ARRAY)) {
        gsize count = 0;
        const gchar** names = g_variant_get_strv(answer, &count);
        for (gsize i = 0; i < count; ++i)
            found = found || wanted == names[i];
        g_free(names);
    }
    g_variant_unref(answer);
    return found;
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

struct SigrokCapture::Device
{
    sr_context* context = nullptr;
    sr_dev_driver* driver = nullptr;
    sr_dev_inst* instance = nullptr;
    bool open = false;
    sr_channel* channel = nullptr;
    std::vector<float> buffer;

    // Streaming devices.
    Rates rates;

    // Frame instruments: what the driver offers, and what was set since
    // the device was opened.
    Timebases timebases;
    int divisions = 10;
    bool triggerPositionSettable = false;
    double triggerFraction = 0.5; // where in a frame the trigger point lies
    int timebaseSet = -1;
    double levelSet = NAN;
    double frameRate = 0.0;
    std::vector<float> frame;
    std::uint64_t frames = 0; // complete frames in the running session
};

SigrokSettings SigrokSettings::FromEnvironment()
{
    SigrokSettings s;
    s.driver = Env("DSO_SIGROK_DRIVER", "demo");
    s.conn = Env("DSO_SIGROK_CONN", "");
    s.channel = Env("DSO_SIGROK_CHANNEL", "");
    s.pattern = Env("DSO_SIGROK_PATTERN", "sine");
    s.amplitude = SettingNumber("DSO_SIGROK_AMPLITUDE", 0.0);
    return s;
}

SigrokCapture::SigrokCapture(CaptureRing& ring, SigrokSettings settings)
    : m_ring(ring), m_settings(std::move(settings)), m_sockets(m_settings.conn)
{
    m_frames.Forget(m_generation);
}

void SigrokCapture::Start()
{
    if (m_started.exchange(true))
        return;
    std::thread([this] { Run(); }).detach();
    std::thread([this] { Watch(); }).detach();
}

void SigrokCapture::Report(const std::string& message)
{
    std::fprintf(stderr, "sigrok source: %s\n", message.c_str());
}

// A fault is said once, and its end once.
void SigrokCapture::SayFault(const std::string& message)
{
    if (m_faultSaid)
        return;
    Report(message);
    m_faultSaid = true;
}

void SigrokCapture::SayRecovered()
{
    if (!m_faultSaid)
        return;
    Report("the device delivers again");
    m_faultSaid = false;
}

double SigrokCapture::RateFor(double timeBase)
{
    const double needed = std::ceil(kColumns / timeBase);
    const Rates& rates = m_device->rates;
    if (!rates.list.empty()) {
        for (std::uint64_t rate : rates.list) // ascending
            if (static_cast<double>(rate) >= needed)
                return static_cast<double>(rate);
        return static_cast<double>(rates.list.back());
    }
    if (rates.high > 0) {
        const double steps = std::ceil((needed - static_cast<double>(rates.low)) / static_cast<double>(rates.step));
        const double rate = static_cast<double>(rates.low) + std::max(0.0, steps) * static_cast<double>(rates.step);
        return std::min(rate, static_cast<double>(rates.high));
    }
    return needed; // the device says nothing: ask, it may refuse
}

bool SigrokCapture::InitDriver()
{
    m_device = new Device;
    Device& d = *m_device;
    sr_log_loglevel_set(SR_LOG_NONE); // what matters is said once, in our words
    if (sr_init(&d.context) != SR_OK) {
        Report("libsigrok cannot start");
        return false;
    }
    for (sr_dev_driver** driver = sr_driver_list(d.context); driver && *driver; ++driver)
        if (m_settings.driver == (*driver)->name)
            d.driver = *driver;
    if (!d.driver) {
        Report("no driver named '" + m_settings.driver + "' in this libsigrok (sigrok-cli -L lists them)");
        return false;
    }
    if (sr_driver_init(d.context, d.driver) != SR_OK) {
        Report("the driver '" + m_settings.driver + "' cannot start");
        return false;
    }
    return true;
}

bool SigrokCapture::Scan()
{
    Device& d = *m_device;
    // A network instrument's name is looked up here, within the time a
    // scan may take, and libsigrok is given its address: its own lookups
    // cannot be ended. A name that lapses is looked up again at the next
    // scan.
    std::string address = m_settings.conn;
    if (m_sockets.Known()) {
        address = m_sockets.Resolve(kLookupPatience, m_stopping);
        if (address.empty())
            return false;
    }
    GSList* options = nullptr;
    sr_config conn{SR_CONF_CONN, nullptr};
    if (!address.empty()) {
        conn.data = g_variant_new_string(address.c_str());
        options = g_slist_append(options, &conn);
    }
    GSList* found = sr_driver_scan(d.driver, options);
    g_slist_free(options);
    if (conn.data)
        g_variant_unref(conn.data);
    if (!found)
        return false;
    d.instance = static_cast<sr_dev_inst*>(found->data);
    g_slist_free(found);
    return true;
}

// Opens the device found and sets it up; `usable` false: it can never
// serve (no such channel, nothing to set), trying again is no use.
bool SigrokCapture::Open(bool& usable)
{
    Device& d = *m_device;
    usable = true;
    const std::vector<ino_t> before = m_sockets.Present();
    if (sr_dev_open(d.instance) != SR_OK) {
        // libsigrok leaves the connection of a half-done opening open, and
        // only the driver's close ends it. With no new connection there is
        // nothing to end: the socket number the driver still holds is one
        // it closed before, which may belong to another part by now.
        if (m_sockets.Known() && d.driver->dev_close && m_sockets.NewSince(before))
            d.driver->dev_close(d.instance);
        return false;
    }
    d.open = true;
    m_sockets.Remember();
    m_sockets.SendAtOnce();

    // One analog channel: the one named, or the first; all others off.
    d.channel = nullptr;
    for (GSList* l = sr_dev_inst_channels_get(d.instance); l; l = l->next) {
        auto* channel = static_cast<sr_channel*>(l->data);
        const bool wanted = !d.channel && channel->type == SR_CHANNEL_ANALOG &&
                            (m_settings.channel.empty() || m_settings.channel == channel->name);
        if (wanted)
            d.channel = channel;
        sr_dev_channel_enable(channel, wanted);
    }
    if (!d.channel) {
        Report(m_settings.channel.empty() ? "the device has no analog channel"
                                          : "the device has no analog channel named '" + m_settings.channel + "'");
        usable = false;
        return false;
    }

    if (Settable(d.instance, SR_CONF_SAMPLERATE)) {
        m_frameBased = false;
        // The demo device's signal, where asked for: set on the channel's group.
        for (GSList* l = sr_dev_inst_channel_groups_get(d.instance); l; l = l->next) {
            auto* group = static_cast<sr_channel_group*>(l->data);
            if (group->channels && !group->channels->next && group->channels->data == d.channel) {
                sr_config_set(d.instance, group, SR_CONF_PATTERN_MODE,
                              g_variant_new_string(m_settings.pattern.c_str()));
                if (m_settings.amplitude > 0.0)
                    sr_config_set(d.instance, group, SR_CONF_AMPLITUDE, g_variant_new_double(m_settings.amplitude));
            }
        }
        d.rates = DeviceRates(d.driver, d.instance);
        return true;
    }
    // Frames, then; an instrument that lets no timebase be set either
    // keeps its own, and records come where the time base fits a frame.
    m_frameBased = true;
    d.timebases = Settable(d.instance, SR_CONF_TIMEBASE) ? DeviceTimebases(d.driver, d.instance) : Timebases{};
    GVariant* value = nullptr;
    d.divisions = 10;
    if (sr_config_get(d.driver, d.instance, nullptr, SR_CONF_NUM_HDIV, &value) == SR_OK && value) {
        d.divisions = std::max(1, static_cast<int>(g_variant_get_int32(value)));
        g_variant_unref(value);
    }
    d.triggerPositionSettable = Settable(d.instance, SR_CONF_HORIZ_TRIGGERPOS);
    d.triggerFraction = d.triggerPositionSettable ? kTriggerMargin : 0.5;
    d.timebaseSet = -1;
    d.levelSet = NAN;
    d.frameRate = 0.0;

    // Trigger on the shown channel, rising, where the driver lets us.
    const std::string source = d.channel->name;
    if (Settable(d.instance, SR_CONF_TRIGGER_SOURCE) && ListHas(d.driver, d.instance, SR_CONF_TRIGGER_SOURCE, source))
        sr_config_set(d.instance, nullptr, SR_CONF_TRIGGER_SOURCE, g_variant_new_string(source.c_str()));
    if (Settable(d.instance, SR_CONF_TRIGGER_SLOPE))
        sr_config_set(d.instance, nullptr, SR_CONF_TRIGGER_SLOPE, g_variant_new_string("r"));
    return true;
}

void SigrokCapture::CloseDevice()
{
    Device& d = *m_device;
    if (d.open)
        sr_dev_close(d.instance);
    m_sockets.Forget();
    d.open = false;
    m_rate = 0.0;
}

// Tells a frame instrument what the window asks: a timebase whose frame
// holds the time base, the trigger point near the frame's left edge, the
// trigger level. Only what changed is sent.
bool SigrokCapture::ApplyFrameSettings(double timeBase, double thresholdMillivolts)
{
    Device& d = *m_device;
    const int index = ChooseTimebase(d.timebases.seconds, d.divisions, d.triggerFraction, timeBase);
    if (index < 0 && !(d.frameRate > 0.0)) // the instrument's own timebase: its rate, once
        d.frameRate = ReportedRate(d.driver, d.instance);
    if (index >= 0 && index != d.timebaseSet) {
        const auto& fraction = d.timebases.fractions[static_cast<std::size_t>(index)];
        if (sr_config_set(d.instance, nullptr, SR_CONF_TIMEBASE,
                          g_variant_new("(tt)", static_cast<guint64>(fraction.first),
                                        static_cast<guint64>(fraction.second))) != SR_OK)
            return false;
        // The instrument keeps the trigger position in seconds: set it
        // anew for every timebase. libsigrok 0.5's rigol-ds driver turns
        // the fraction into seconds with the length of its timebase list
        // where the number of divisions belongs: the fraction it is given
        // makes up for that (the library it runs with, not the one it was
        // built against, decides).
        if (d.triggerPositionSettable) {
            double position = d.triggerFraction;
            if (m_settings.driver == "rigol-ds" && sr_package_version_major_get() == 0 &&
                sr_package_version_minor_get() <= 5)
                position = 0.5 - (0.5 - d.triggerFraction) * d.divisions /
                                     static_cast<double>(d.timebases.seconds.size());
            if (sr_config_set(d.instance, nullptr, SR_CONF_HORIZ_TRIGGERPOS, g_variant_new_double(position)) != SR_OK)
                return false;
        }
        d.timebaseSet = index;
        d.frameRate = ReportedRate(d.driver, d.instance);
    }
    const double level = thresholdMillivolts * 0.001;
    if (level != d.levelSet && Settable(d.instance, SR_CONF_TRIGGER_LEVEL)) {
        if (sr_config_set(d.instance, nullptr, SR_CONF_TRIGGER_LEVEL, g_variant_new_double(level)) != SR_OK)
            return false;
        d.levelSet = level;
    }
    return true;
}

void SigrokCapture::OnPacket(int type, const void* payload)
{
    Device& d = *m_device;
    if (type == SR_DF_FRAME_BEGIN) {
        d.frame.clear();
        return;
    }
    if (type == SR_DF_FRAME_END) {
        if (!m_frameBased || d.frame.empty())
            return;
        ++d.frames;
        Progress();
        SayRecovered();
        double rate = d.frameRate;
        if (!(rate > 0.0) && d.timebaseSet >= 0) // the driver does not say: the frame does
            rate = static_cast<double>(d.frame.size()) /
                   (d.divisions * d.timebases.seconds[static_cast<std::size_t>(d.timebaseSet)]);
        m_rate = rate;
        m_frames.Publish(std::move(d.frame), rate, d.triggerFraction, m_sessionGeneration);
        d.frame.clear();
        // New settings wait for the end of a frame: stopping within one
        // would leave the rest of its data in the connection.
        if (m_generation != m_sessionGeneration)
            RequestSessionStop();
        return;
    }
    if (type != SR_DF_ANALOG)
        return;
    const auto* analog = static_cast<const sr_datafeed_analog*>(payload);
    if (!analog->meaning || !g_slist_find(analog->meaning->channels, d.channel))
        return;
    d.buffer.resize(analog->num_samples);
    if (sr_analog_to_float(analog, d.buffer.data()) != SR_OK)
        return;
    if (m_frameBased) {
        d.frame.insert(d.frame.end(), d.buffer.begin(), d.buffer.end());
        return;
    }
    Progress();
    SayRecovered();
    m_ring.Append(d.buffer.data(), d.buffer.size(), 1.0f);
}

// One libsigrok session on the device, until it ends: by itself, by a stop
// or by the watchdog.
SigrokCapture::Outcome SigrokCapture::RunSession(double patienceSeconds)
{
    Device& d = *m_device;
    sr_session* session = nullptr;
    if (sr_session_new(d.context, &session) != SR_OK)
        return Outcome::Fault;
    sr_session_dev_add(session, d.instance);
    sr_session_datafeed_callback_add(
        session,
        [](const sr_dev_inst*, const sr_datafeed_packet* packet, void* self) {
            static_cast<SigrokCapture*>(self)->OnPacket(packet->type, packet->payload);
        },
        this);
    d.frames = 0;
    d.frame.clear();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_session = session;
    }
    EnterPhase(Phase::Session, patienceSeconds);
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
    EnterPhase(Phase::Idle, 0.0);
    sr_session_stop(session);
    // A stop asked for from another thread just as the session ended by
    // itself can still wait in this thread's context, holding the session:
    // it runs now, while the session exists, and not in the next one.
    GMainContext* context = g_main_context_get_thread_default();
    for (int i = 0; i < 100 && g_main_context_iteration(context, FALSE); ++i) {
    }
    sr_session_destroy(session);
    DiscardBrokenPipe();

    const int kick = m_kick.exchange(kNone);
    if (m_stopping)
        return Outcome::Ok;
    if (kick == kNoData)
        SayFault("the device stopped delivering (nothing for " + std::to_string(static_cast<int>(patienceSeconds)) +
                 " s); opening it again");
    else if (kick == kClosed)
        SayFault("the instrument closed the connection; opening it again");
    if (kick == kSilent)
        return Outcome::Reopen;
    if (kick != kNone || !started)
        return Outcome::Fault;
    return Outcome::Ok;
}

SigrokCapture::Outcome SigrokCapture::RunStreamingSession()
{
    Device& d = *m_device;
    const double timeBase = m_timeBase;
    const double rate = RateFor(timeBase);
    if (sr_config_set(d.instance, nullptr, SR_CONF_SAMPLERATE, g_variant_new_uint64(static_cast<std::uint64_t>(rate))) !=
        SR_OK) {
        SayFault("the device refuses a rate of " + std::to_string(static_cast<long long>(rate)) + " samples/s");
        return Outcome::Fault;
    }
    m_ring.Restart(rate);
    m_rate = rate;
    m_sessionGeneration = m_generation.load();
    m_sessionTimeBase = timeBase;
    if (m_timeBase != timeBase) // changed meanwhile: round again at once
        return Outcome::Again;
    const Outcome outcome = RunSession(kStreamPatience);
    m_rate = 0.0;
    if (outcome == Outcome::Ok && m_timeBase == timeBase && !m_stopping)
        Pause(500); // the device ended it: try again soon
    return outcome;
}

SigrokCapture::Outcome SigrokCapture::RunFrameSession()
{
    Device& d = *m_device;
    double timeBase = 0.0, threshold = 0.0;
    {
        std::lock_guard<std::mutex> lock(m_settingsLock);
        timeBase = m_timeBase;
        threshold = m_threshold;
        m_sessionGeneration = m_generation.load();
    }
    EnterPhase(Phase::Configuring, kStepPatience);
    const bool set = ApplyFrameSettings(timeBase, threshold);
    EnterPhase(Phase::Idle, 0.0);
    DiscardBrokenPipe();
    if (m_kick.exchange(kNone) != kNone || !set) {
        SayFault("the instrument does not take its settings; opening it again");
        return Outcome::Fault;
    }
    // A session may take a few sweeps (10 s where the sweep is not known).
    const double sweep =
        d.timebaseSet >= 0 ? d.divisions * d.timebases.seconds[static_cast<std::size_t>(d.timebaseSet)] : 2.25;
    const Outcome outcome = RunSession(std::max(3.0, 4.0 * sweep + 1.0));
    if (outcome == Outcome::Ok && d.frames == 0 && !m_stopping) {
        SayFault("the instrument ended an acquisition without a frame; opening it again");
        return Outcome::Fault;
    }
    return outcome;
}

void SigrokCapture::Run()
{
    BlockBrokenPipe();
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    if (InitDriver()) {
        Device& d = *m_device;
        bool saidAbsent = false;
        int failedOpenings = 0;
        while (!m_stopping) {
            if (!d.instance) {
                EnterPhase(Phase::Scanning, kStepPatience);
                const bool found = Scan();
                EnterPhase(Phase::Idle, 0.0);
                m_kick = kNone;
                DiscardBrokenPipe();
                if (!found) {
                    // Gone since it failed: that was said already.
                    if (!saidAbsent && !m_faultSaid)
                        Report("no device found for the driver '" + m_settings.driver + "'" +
                               (m_settings.conn.empty() ? "" : " at '" + m_settings.conn + "'") +
                               "; looking again every " + std::to_string(kScanAgainMs / 1000) + " s");
                    saidAbsent = true;
                    Pause(kScanAgainMs);
                    continue;
                }
                if (saidAbsent)
                    Report("found the device");
                saidAbsent = false;
            }
            if (!d.open) {
                EnterPhase(Phase::Opening, kStepPatience);
                bool usable = true;
                const bool opened = Open(usable);
                EnterPhase(Phase::Idle, 0.0);
                m_kick = kNone;
                DiscardBrokenPipe();
                if (!usable)
                    break;
                if (!opened) {
                    if (d.open)
                        CloseDevice();
                    SayFault("the device cannot be opened (switched off? permissions? see docs/sigrok.md); trying again");
                    // What the scan found may be out of date: a USB scope
                    // plugged back needs its firmware again (only a scan
                    // loads it), an instrument's name may point elsewhere.
                    if (++failedOpenings >= kOpeningsBeforeScan) {
                        sr_dev_clear(d.driver);
                        d.instance = nullptr;
                        failedOpenings = 0;
                    }
                    Pause(kReopenAgainMs);
                    continue;
                }
                failedOpenings = 0;
            }
            const Outcome outcome = m_frameBased ? RunFrameSession() : RunStreamingSession();
            if (outcome == Outcome::Fault || outcome == Outcome::Reopen) {
                CloseDevice();
                if (outcome == Outcome::Fault)
                    Pause(kReopenAgainMs);
            }
        }
        if (d.open)
            CloseDevice();
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_finished = true;
    m_finishedChanged.notify_all();
}

void SigrokCapture::EnterPhase(Phase phase, double patienceSeconds)
{
    std::lock_guard<std::mutex> lock(m_phaseLock); // after a kick judged on the phase before
    m_patience = patienceSeconds;
    m_progressAt = NowNs();
    m_phase = phase;
}

void SigrokCapture::Progress()
{
    m_progressAt = NowNs();
}

// Every tenth of a second: a step that has taken too long, an instrument
// that closed its end, or new settings held up by a long frame end what
// hangs (the sockets are shut down, so a blocked read returns, and the
// session is stopped); a stop does so at once.
void SigrokCapture::Watch()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            if (m_finishedChanged.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_finished; }))
                return;
        }
        // Judged and acted on within one phase: a kick meant for a step
        // that has just ended would end a healthy next one.
        std::lock_guard<std::mutex> phaseLock(m_phaseLock);
        const Phase phase = m_phase;
        if (phase == Phase::Idle)
            continue;
        if (m_stopping) {
            KickSession(kSilent);
            continue;
        }
        const double quiet = static_cast<double>(NowNs() - m_progressAt) * 1e-9;
        if (quiet > m_patience)
            KickSession(kNoData);
        else if (phase == Phase::Session && m_sockets.ClosedByPeer())
            KickSession(kClosed);
        else if (phase == Phase::Session && SessionOutdated() &&
                 static_cast<double>(NowNs() - m_settingsChangedAt) * 1e-9 > kSettingsWaitSeconds) {
            // A frame may be held up in a read; a stream just restarts.
            if (m_frameBased)
                KickSession(kSilent);
            else
                RequestSessionStop();
        }
    }
}

// Whether the window asks for settings the running session does not serve:
// a frame instrument's every setting, a stream's time base (its rate).
bool SigrokCapture::SessionOutdated() const
{
    if (m_frameBased)
        return m_generation != m_sessionGeneration;
    return m_timeBase != m_sessionTimeBase;
}

void SigrokCapture::KickSession(int why)
{
    int was = m_kick;
    while (why > was && !m_kick.compare_exchange_weak(was, why)) {
    }
    m_sockets.ShutDown();
    RequestSessionStop();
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
    m_settingsChangedAt = NowNs();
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
    std::unique_lock<std::mutex> lock(m_lock);
    return m_finishedChanged.wait_for(lock, std::chrono::milliseconds(patienceMs), [this] { return m_finished; });
}
