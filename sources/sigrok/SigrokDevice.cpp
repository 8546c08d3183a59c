// SPDX-License-Identifier: GPL-3.0-or-later
#include "SigrokDevice.h"

#include "SourceVoice.h"

#include "SourceSettings.h"

#include <glib.h>
#include <libsigrok/libsigrok.h>

#include <cstdio>

namespace
{
constexpr double kLookupPatience = 4.5; // seconds a network instrument's name lookup may take

std::string Env(const char* name, const char* fallback)
{
    const std::string value = SettingText(name);
    return value.empty() ? fallback : value;
}

// What makes the device unusable for good: said once.
void Report(const std::string& message)
{
    SayNoticeOnce("sigrok source: " + message);
}
} // namespace

SigrokSettings SigrokSettings::FromEnvironment()
{
    SigrokSettings s;
    s.driver = Env("DSO_SIGROK_DRIVER", "demo");
    s.conn = Env("DSO_SIGROK_CONN", "");
    s.channel = Env("DSO_SIGROK_CHANNEL", "");
    s.pattern = Env("DSO_SIGROK_PATTERN", "sine");
    s.amplitude = SettingNumber("DSO_SIGROK_AMPLITUDE", s.amplitude);
    return s;
}

SigrokDevice::SigrokDevice(const SigrokSettings& settings, InstrumentSockets& sockets)
    : m_settings(settings), m_sockets(sockets)
{
}

bool SigrokDevice::InitDriver()
{
    sr_log_loglevel_set(SR_LOG_NONE); // what matters is said once, in our words
    if (sr_init(&m_context) != SR_OK) {
        Report("libsigrok cannot start");
        return false;
    }
    for (sr_dev_driver** driver = sr_driver_list(m_context); driver && *driver; ++driver)
        if (m_settings.driver == (*driver)->name)
            m_driver = *driver;
    if (!m_driver) {
        Report("no driver named '" + m_settings.driver + "' in this libsigrok (sigrok-cli -L lists them)");
        return false;
    }
    if (sr_driver_init(m_context, m_driver) != SR_OK) {
        Report("the driver '" + m_settings.driver + "' cannot start");
        return false;
    }
    return true;
}

bool SigrokDevice::Scan(const std::atomic<bool>& stop)
{
    // A network instrument's name is looked up here, within the time a
    // scan may take, and libsigrok is given its address: its own lookups
    // cannot be ended. A name that lapses is looked up again at the next
    // scan.
    m_scanProblem.clear();
    std::string address = m_settings.conn;
    if (m_sockets.Known()) {
        address = m_sockets.Resolve(kLookupPatience, stop, m_scanProblem);
        if (address.empty())
            return false;
    }
    GSList* options = nullptr;
    sr_config conn{SR_CONF_CONN, nullptr};
    if (!address.empty()) {
        conn.data = g_variant_new_string(address.c_str());
        options = g_slist_append(options, &conn);
    }
    GSList* found = sr_driver_scan(m_driver, options);
    g_slist_free(options);
    if (conn.data)
        g_variant_unref(conn.data);
    if (!found)
        return false;
    m_instance = static_cast<sr_dev_inst*>(found->data);
    g_slist_free(found);
    return true;
}

void SigrokDevice::ForgetFound()
{
    sr_dev_clear(m_driver);
    m_instance = nullptr;
}

bool SigrokDevice::Settable(int key) const
{
    return (sr_dev_config_capabilities_list(m_instance, nullptr, key) & SR_CONF_SET) != 0;
}

SigrokDevice::Opening SigrokDevice::Open()
{
    const std::vector<ino_t> before = m_sockets.Present();
    if (sr_dev_open(m_instance) != SR_OK) {
        // libsigrok leaves the connection of a half-done opening open, and
        // only the driver's close ends it. With no new connection there is
        // nothing to end: the socket number the driver still holds is one
        // it closed before, which may belong to another part by now.
        if (m_sockets.Known() && m_driver->dev_close && m_sockets.NewSince(before))
            m_driver->dev_close(m_instance);
        return Opening::Failed;
    }
    m_open = true;
    m_sockets.Remember();
    m_sockets.SendAtOnce();

    // One analog channel: the one named, or the first; all others off.
    m_channel = nullptr;
    for (GSList* l = sr_dev_inst_channels_get(m_instance); l; l = l->next) {
        auto* channel = static_cast<sr_channel*>(l->data);
        const bool wanted = !m_channel && channel->type == SR_CHANNEL_ANALOG &&
                            (m_settings.channel.empty() || m_settings.channel == channel->name);
        if (wanted)
            m_channel = channel;
        sr_dev_channel_enable(channel, wanted);
    }
    if (!m_channel) {
        Report(m_settings.channel.empty() ? "the device has no analog channel"
                                          : "the device has no analog channel named '" + m_settings.channel + "'");
        return Opening::Unusable;
    }
    m_kind = Settable(SR_CONF_SAMPLERATE) ? Kind::Streaming : Kind::Frames;
    return Opening::Opened;
}

void SigrokDevice::Close()
{
    if (m_open)
        sr_dev_close(m_instance);
    m_sockets.Forget();
    m_open = false;
}

bool SigrokDevice::ChannelSamples(const sr_datafeed_analog& analog, std::vector<float>& samples) const
{
    if (!analog.meaning || !g_slist_find(analog.meaning->channels, m_channel))
        return false;
    samples.resize(analog.num_samples);
    return sr_analog_to_float(&analog, samples.data()) == SR_OK;
}

bool SigrokDevice::OnUsb() const
{
    // libsigrok names a USB device's place "usb/" and its bus and ports
    // ("usb/1-1.4"); a network or serial instrument's is its address or port.
    const char* place = m_instance ? sr_dev_inst_connid_get(m_instance) : nullptr;
    return place && std::string(place).rfind("usb/", 0) == 0;
}

std::string SigrokDevice::Name() const
{
    std::string name;
    for (const char* part : {m_instance ? sr_dev_inst_vendor_get(m_instance) : nullptr,
                             m_instance ? sr_dev_inst_model_get(m_instance) : nullptr})
        if (part && *part)
            name += (name.empty() ? "" : " ") + std::string(part);
    return name.empty() ? "the " + m_settings.driver + " device" : name;
}
