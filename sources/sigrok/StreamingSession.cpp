// SPDX-License-Identifier: GPL-3.0-or-later
#include "StreamingSession.h"

#include "CaptureRing.h"
#include "SigrokDevice.h"

#include <glib.h>
#include <libsigrok/libsigrok.h>

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

namespace
{
constexpr double kColumns = 400.0; // samples a record needs for the screen
constexpr double kRangeWindowSeconds = 0.25; // a signal this long within a lower range moves there

// The volts a division a channel group offers, as listed (p/q each).
std::vector<std::pair<std::uint64_t, std::uint64_t>> Divisions(const sr_dev_driver* driver, const sr_dev_inst* device,
                                                               const sr_channel_group* group)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> divisions;
    GVariant* list = nullptr;
    if (sr_config_list(driver, device, group, SR_CONF_VDIV, &list) != SR_OK || !list)
        return divisions;
    // An array of (tt), or (as libsigrok 0.5.2 lists them) a tuple of them.
    if (g_variant_is_container(list))
        for (gsize i = 0; i < g_variant_n_children(list); ++i) {
            GVariant* division = g_variant_get_child_value(list, i);
            guint64 p = 0, q = 0;
            if (g_variant_is_of_type(division, G_VARIANT_TYPE("(tt)"))) {
                g_variant_get(division, "(tt)", &p, &q);
                if (p > 0 && q > 0)
                    divisions.emplace_back(p, q);
            }
            g_variant_unref(division);
        }
    g_variant_unref(list);
    return divisions;
}

// How many divisions the driver's screen has, top to bottom (10 if it does
// not say): a range spans that many of its divisions.
int DivisionCount(const sr_dev_driver* driver, const sr_dev_inst* device)
{
    GVariant* value = nullptr;
    int count = 10;
    if (sr_config_get(driver, device, nullptr, SR_CONF_NUM_VDIV, &value) == SR_OK && value) {
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32) && g_variant_get_int32(value) > 0)
            count = g_variant_get_int32(value);
        g_variant_unref(value);
    }
    return count;
}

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
    m_group = nullptr;
    for (GSList* l = sr_dev_inst_channel_groups_get(m_device.Instance()); l; l = l->next) {
        auto* group = static_cast<sr_channel_group*>(l->data);
        if (group->channels && !group->channels->next && group->channels->data == m_device.Channel()) {
            m_group = group;
            sr_config_set(m_device.Instance(), group, SR_CONF_PATTERN_MODE,
                          g_variant_new_string(settings.pattern.c_str()));
            if (settings.amplitude > 0.0 &&
                (sr_dev_config_capabilities_list(m_device.Instance(), group, SR_CONF_AMPLITUDE) & SR_CONF_SET))
                sr_config_set(m_device.Instance(), group, SR_CONF_AMPLITUDE, g_variant_new_double(settings.amplitude));
        }
    }
    m_rates = DeviceRates(m_device.Driver(), m_device.Instance());

    // The channel's ranges, where it offers them (a USB scope's front end;
    // the demo device has none): each spans the driver's divisions.
    m_divisions.clear();
    if (m_group && (sr_dev_config_capabilities_list(m_device.Instance(), m_group, SR_CONF_VDIV) & SR_CONF_SET))
        m_divisions = Divisions(m_device.Driver(), m_device.Instance(), m_group);
    std::vector<double> fullScales;
    const double halfDivisions = DivisionCount(m_device.Driver(), m_device.Instance()) / 2.0;
    for (const auto& division : m_divisions)
        fullScales.push_back(static_cast<double>(division.first) / static_cast<double>(division.second) * halfDivisions);
    m_ranges = VoltageRanges(fullScales);
    m_rangeWanted = false;
}

bool StreamingSession::SetRateFor(double timeBase, double& rate, std::string& refused)
{
    rate = m_rates.For(timeBase);
    if (sr_config_set(m_device.Instance(), nullptr, SR_CONF_SAMPLERATE,
                      g_variant_new_uint64(static_cast<std::uint64_t>(rate))) != SR_OK) {
        refused = "a rate of " + std::to_string(static_cast<long long>(rate)) + " samples/s";
        return false;
    }
    if (m_ranges.Offered()) {
        const auto& division = m_divisions[m_ranges.CurrentAsGiven()];
        if (sr_config_set(m_device.Instance(), m_group, SR_CONF_VDIV,
                          g_variant_new("(tt)", static_cast<guint64>(division.first),
                                        static_cast<guint64>(division.second))) != SR_OK) {
            std::ostringstream range; // a decimal point in any locale
            range.imbue(std::locale::classic());
            range << "the input range of +-" << m_ranges.FullScale() << " V";
            refused = range.str();
            return false;
        }
        m_ranges.SetWindow(static_cast<std::size_t>(rate * kRangeWindowSeconds));
    }
    m_rangeWanted = false;
    m_ring.Restart(rate);
    return true;
}

bool StreamingSession::OnSamples(const std::vector<float>& samples)
{
    if (m_rangeWanted) // read on a range already left: not shown
        return false;
    m_ring.Append(samples.data(), samples.size(), 1.0f);
    m_rangeWanted = m_ranges.Observe(samples.data(), samples.size());
    return m_rangeWanted;
}
