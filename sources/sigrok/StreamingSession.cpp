// SPDX-License-Identifier: GPL-3.0-or-later
#include "StreamingSession.h"

#include "CaptureRing.h"
#include "SigrokDevice.h"

#include <glib.h>
#include <libsigrok/libsigrok.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kColumns = 400.0; // samples a record needs for the screen

SampleRates DeviceRates(const sr_dev_driver* driver, const sr_dev_inst* device)
{
    SampleRates rates;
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

double SampleRates::For(double timeBase) const
{
    const double needed = std::ceil(kColumns / timeBase);
    if (!list.empty()) {
        // Drivers list their rates in either order (hantek-6xxx from the
        // highest down): the lowest that is enough, whatever the order.
        double lowestEnough = 0.0, highest = 0.0;
        for (std::uint64_t listed : list) {
            const double rate = static_cast<double>(listed);
            highest = std::max(highest, rate);
            if (rate >= needed && (lowestEnough == 0.0 || rate < lowestEnough))
                lowestEnough = rate;
        }
        return lowestEnough > 0.0 ? lowestEnough : highest;
    }
    if (high > 0) {
        const double steps = std::ceil((needed - static_cast<double>(low)) / static_cast<double>(step));
        const double rate = static_cast<double>(low) + std::max(0.0, steps) * static_cast<double>(step);
        return std::min(rate, static_cast<double>(high));
    }
    return needed; // the device says nothing: ask, it may refuse
}

void StreamingSession::Prepare()
{
    // The demo device's signal, where asked for: set on the channel's group.
    const auto& settings = m_device.Settings();
    for (GSList* l = sr_dev_inst_channel_groups_get(m_device.Instance()); l; l = l->next) {
        auto* group = static_cast<sr_channel_group*>(l->data);
        if (group->channels && !group->channels->next && group->channels->data == m_device.Channel()) {
            sr_config_set(m_device.Instance(), group, SR_CONF_PATTERN_MODE,
                          g_variant_new_string(settings.pattern.c_str()));
            if (settings.amplitude > 0.0 &&
                (sr_dev_config_capabilities_list(m_device.Instance(), group, SR_CONF_AMPLITUDE) & SR_CONF_SET))
                sr_config_set(m_device.Instance(), group, SR_CONF_AMPLITUDE, g_variant_new_double(settings.amplitude));
        }
    }
    m_rates = DeviceRates(m_device.Driver(), m_device.Instance());
}

bool StreamingSession::SetRateFor(double timeBase, double& rate)
{
    rate = m_rates.For(timeBase);
    if (sr_config_set(m_device.Instance(), nullptr, SR_CONF_SAMPLERATE,
                      g_variant_new_uint64(static_cast<std::uint64_t>(rate))) != SR_OK)
        return false;
    m_ring.Restart(rate);
    return true;
}

void StreamingSession::OnSamples(const std::vector<float>& samples)
{
    m_ring.Append(samples.data(), samples.size(), 1.0f);
}
