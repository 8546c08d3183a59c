#include "SigrokCapture.h"

#include "CaptureRing.h"
#include "EnvNumber.h"

#include <glib.h>
#include <libsigrok/libsigrok.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace
{
constexpr double kColumns = 400.0; // samples a record needs for the screen

std::string Env(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return (value && *value) ? value : fallback;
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
} // namespace

struct SigrokCapture::Device
{
    sr_context* context = nullptr;
    sr_dev_driver* driver = nullptr;
    sr_dev_inst* instance = nullptr;
    sr_channel* channel = nullptr;
    Rates rates;
    std::vector<float> buffer;
};

SigrokSettings SigrokSettings::FromEnvironment()
{
    SigrokSettings s;
    s.driver = Env("DSO_SIGROK_DRIVER", "demo");
    s.conn = Env("DSO_SIGROK_CONN", "");
    s.channel = Env("DSO_SIGROK_CHANNEL", "");
    s.pattern = Env("DSO_SIGROK_PATTERN", "sine");
    s.amplitude = EnvNumber("DSO_SIGROK_AMPLITUDE", 0.0);
    return s;
}

SigrokCapture::SigrokCapture(CaptureRing& ring, SigrokSettings settings)
    : m_ring(ring), m_settings(std::move(settings))
{
}

void SigrokCapture::Start()
{
    if (m_started.exchange(true))
        return;
    std::thread([this] { Run(); }).detach();
}

void SigrokCapture::Report(const std::string& message)
{
    std::fprintf(stderr, "sigrok source: %s\n", message.c_str());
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

bool SigrokCapture::OpenDevice()
{
    m_device = new Device;
    Device& d = *m_device;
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
    GSList* options = nullptr;
    sr_config conn{SR_CONF_CONN, nullptr};
    if (!m_settings.conn.empty()) {
        conn.data = g_variant_new_string(m_settings.conn.c_str());
        options = g_slist_append(options, &conn);
    }
    GSList* found = sr_driver_scan(d.driver, options);
    g_slist_free(options);
    if (conn.data)
        g_variant_unref(conn.data);
    if (!found) {
        Report("no device found for the driver '" + m_settings.driver + "'" +
               (m_settings.conn.empty() ? "" : " at '" + m_settings.conn + "'"));
        return false;
    }
    d.instance = static_cast<sr_dev_inst*>(found->data);
    g_slist_free(found);
    if (sr_dev_open(d.instance) != SR_OK) {
        Report("the device cannot be opened (permissions? see the README)");
        return false;
    }

    // One analog channel: the one named, or the first; all others off.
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
        return false;
    }
    // The demo device's signal, where asked for: set on the channel's group.
    for (GSList* l = sr_dev_inst_channel_groups_get(d.instance); l; l = l->next) {
        auto* group = static_cast<sr_channel_group*>(l->data);
        if (group->channels && !group->channels->next && group->channels->data == d.channel) {
            sr_config_set(d.instance, group, SR_CONF_PATTERN_MODE, g_variant_new_string(m_settings.pattern.c_str()));
            if (m_settings.amplitude > 0.0)
                sr_config_set(d.instance, group, SR_CONF_AMPLITUDE, g_variant_new_double(m_settings.amplitude));
        }
    }
    d.rates = DeviceRates(d.driver, d.instance);
    return true;
}

void SigrokCapture::Run()
{
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    const bool open = OpenDevice();
    while (open && !m_stopping) {
        const double timeBase = m_timeBase;
        const double rate = RateFor(timeBase);
        Device& d = *m_device;
        sr_session* session = nullptr;
        if (sr_config_set(d.instance, nullptr, SR_CONF_SAMPLERATE,
                          g_variant_new_uint64(static_cast<std::uint64_t>(rate))) != SR_OK ||
            sr_session_new(d.context, &session) != SR_OK) {
            Report("the device refuses a rate of " + std::to_string(static_cast<long long>(rate)) + " samples/s");
            break;
        }
        sr_session_dev_add(session, d.instance);
        sr_session_datafeed_callback_add(
            session,
            [](const sr_dev_inst*, const sr_datafeed_packet* packet, void* self) {
                auto* capture = static_cast<SigrokCapture*>(self);
                if (packet->type != SR_DF_ANALOG)
                    return;
                const auto* analog = static_cast<const sr_datafeed_analog*>(packet->payload);
                Device& device = *capture->m_device;
                if (!analog->meaning || !g_slist_find(analog->meaning->channels, device.channel))
                    return;
                device.buffer.resize(analog->num_samples);
                if (sr_analog_to_float(analog, device.buffer.data()) == SR_OK)
                    capture->m_ring.Append(device.buffer.data(), device.buffer.size(), 1.0f);
            },
            this);
        m_ring.Restart(rate);
        m_rate = rate;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_session = session;
        }
        // A time base changed meanwhile, or a stop came, before the session
        // could be stopped: go round again at once.
        if (sr_session_start(session) == SR_OK && m_timeBase == timeBase && !m_stopping)
            sr_session_run(session);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_session = nullptr;
        }
        m_rate = 0.0;
        sr_session_stop(session);
        sr_session_destroy(session);
        if (m_timeBase == timeBase && !m_stopping) // the device ended it: try again soon
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (open)
        sr_dev_close(m_device->instance);
    std::lock_guard<std::mutex> lock(m_lock);
    m_finished = true;
    m_finishedChanged.notify_all();
}

void SigrokCapture::RequestSessionStop()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_session)
        sr_session_stop(m_session); // safe from another thread: it goes through the session's context
}

void SigrokCapture::UseTimeBase(double timeBase)
{
    if (!(timeBase > 0.0) || m_timeBase.exchange(timeBase) == timeBase)
        return;
    m_ring.Restart(0.0); // nothing at the old rate is handed out for the new time base
    RequestSessionStop();
}

void SigrokCapture::Stop(int patienceMs)
{
    if (!m_started)
        return;
    m_stopping = true;
    RequestSessionStop();
    std::unique_lock<std::mutex> lock(m_lock);
    m_finishedChanged.wait_for(lock, std::chrono::milliseconds(patienceMs), [this] { return m_finished; });
}
