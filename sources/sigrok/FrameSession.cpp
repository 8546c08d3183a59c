// SPDX-License-Identifier: GPL-3.0-or-later
#include "FrameSession.h"

#include "FrameRecords.h"
#include "SigrokDevice.h"

#include <glib.h>
#include <libsigrok/libsigrok.h>

#include <algorithm>
#include <string>

namespace
{
// The sample rate the device reports for its frames now; 0 if it does not.
double ReportedRate(const SigrokDevice& device)
{
    GVariant* rate = nullptr;
    // On success the caller owns the returned variant and has to release it once the number is
    // read.
    if (sr_config_get(device.Driver(), device.Instance(), nullptr, SR_CONF_SAMPLERATE, &rate) != SR_OK || !rate)
        return 0.0;
    const double value = static_cast<double>(g_variant_get_uint64(rate));
    g_variant_unref(rate);
    return value;
}

bool ListHas(const SigrokDevice& device, int key, const std::string& wanted)
{
    GVariant* answer = nullptr;
    if (sr_config_list(device.Driver(), device.Instance(), nullptr, key, &answer) != SR_OK || !answer)
        return false;
    bool found = false;
    // g_variant_get_strv may only be called on an array of strings, so a list of another type
    // counts as not having the name.
    if (g_variant_is_of_type(answer, G_VARIANT_TYPE_STRING_ARRAY)) {
        gsize count = 0;
        const gchar** names = g_variant_get_strv(answer, &count);
        for (gsize i = 0; i < count; ++i)
            found = found || wanted == names[i];
        // Frees the array alone: the strings belong to `answer`, which must therefore be released
        // after the loop.
        g_free(names);
    }
    g_variant_unref(answer);
    return found;
}
} // namespace

double DriverTriggerPosition(double fraction, int divisions, std::size_t timebaseCount, bool rigolDs05)
{
    if (!rigolDs05 || timebaseCount == 0)
        return fraction;
    // With 10 divisions, 20 timebases and a fraction of 0.1 this gives 0.5 - 0.4 * 10 / 20 = 0.3.
    // The driver's (0.5 - 0.3) * 20 is then 4 divisions left of the centre, the same as 0.4 * 10.
    // A fraction of 0.5 stays as it is.
    return 0.5 - (0.5 - fraction) * divisions / static_cast<double>(timebaseCount);
}

// Has to run after the device is opened and its channel chosen, and before Apply. It forgets
// everything remembered from an earlier opening, so the first Apply sends the settings again.
void FrameSession::Prepare()
{
    // An instrument that lets no timebase be set keeps its own, and records
    // come where the time base fits a frame.
    m_timebases.clear();
    m_fractions.clear();
    GVariant* answer = nullptr;
    if (m_device.Settable(SR_CONF_TIMEBASE) &&
        sr_config_list(m_device.Driver(), m_device.Instance(), nullptr, SR_CONF_TIMEBASE, &answer) == SR_OK &&
        answer) {
        GVariantIter iter;
        g_variant_iter_init(&iter, answer);
        guint64 p = 0, q = 0;
        while (g_variant_iter_next(&iter, "(tt)", &p, &q))
            if (p > 0 && q > 0) {
                // Both vectors grow together: an index into one is used in the other. The quotient
                // serves the arithmetic, the pair goes back to the driver unrounded.
                m_timebases.push_back(static_cast<double>(p) / static_cast<double>(q));
                m_fractions.emplace_back(p, q);
            }
        g_variant_unref(answer);
    }
    GVariant* value = nullptr;
    m_divisions = 10;
    if (sr_config_get(m_device.Driver(), m_device.Instance(), nullptr, SR_CONF_NUM_HDIV, &value) == SR_OK && value) {
        // At least 1, since the length of a frame, which OnFrameEnd divides by, is a multiple of
        // it.
        m_divisions = std::max(1, static_cast<int>(g_variant_get_int32(value)));
        g_variant_unref(value);
    }
    m_triggerPositionSettable = m_device.Settable(SR_CONF_HORIZ_TRIGGERPOS);
    m_triggerFraction = m_triggerPositionSettable ? kTriggerMargin : 0.5;
    m_timebaseSet = -1;
    // NAN differs from every number, itself included, so the first level is sent whatever it is.
    m_levelSet = NAN;
    m_frameRate = 0.0;

    // Trigger on the shown channel, rising, where the driver lets us.
    sr_dev_inst* instance = m_device.Instance();
    const std::string source = m_device.Channel()->name;
    if (m_device.Settable(SR_CONF_TRIGGER_SOURCE) && ListHas(m_device, SR_CONF_TRIGGER_SOURCE, source))
        sr_config_set(instance, nullptr, SR_CONF_TRIGGER_SOURCE, g_variant_new_string(source.c_str()));
    if (m_device.Settable(SR_CONF_TRIGGER_SLOPE))
        sr_config_set(instance, nullptr, SR_CONF_TRIGGER_SLOPE, g_variant_new_string("r"));
}

// Each setting is remembered only after the instrument took it, so one that failed is sent again
// at the next call, while unchanged ones cost no traffic.
bool FrameSession::Apply(double timeBase, double thresholdMillivolts)
{
    sr_dev_inst* instance = m_device.Instance();
    const int index = ChooseTimebase(m_timebases, m_divisions, m_triggerFraction, timeBase);
    if (index < 0 && !(m_frameRate > 0.0)) // the instrument's own timebase: its rate, once
        m_frameRate = ReportedRate(m_device);
    if (index >= 0 && index != m_timebaseSet) {
        const auto& fraction = m_fractions[static_cast<std::size_t>(index)];
        if (sr_config_set(instance, nullptr, SR_CONF_TIMEBASE,
                          g_variant_new("(tt)", static_cast<guint64>(fraction.first),
                                        static_cast<guint64>(fraction.second))) != SR_OK)
            return false;
        // The instrument keeps the trigger position in seconds: set it
        // anew for every timebase. The library it runs with, not the one
        // it was built against, decides whether the driver needs mending.
        if (m_triggerPositionSettable) {
            const bool rigolDs05 = m_device.Settings().driver == "rigol-ds" && sr_package_version_major_get() == 0 &&
                                   sr_package_version_minor_get() <= 5;
            const double position =
                DriverTriggerPosition(m_triggerFraction, m_divisions, m_timebases.size(), rigolDs05);
            if (sr_config_set(instance, nullptr, SR_CONF_HORIZ_TRIGGERPOS, g_variant_new_double(position)) != SR_OK)
                return false;
        }
        // Set only once the trigger position is accepted too: if that was refused, the next call
        // sends the timebase and the position again.
        m_timebaseSet = index;
        // The rate depends on the timebase, so it is asked for anew after each change.
        m_frameRate = ReportedRate(m_device);
    }
    // The driver takes volts: 1500 mV becomes 1.5.
    const double level = thresholdMillivolts * 0.001;
    if (level != m_levelSet && m_device.Settable(SR_CONF_TRIGGER_LEVEL)) {
        if (sr_config_set(instance, nullptr, SR_CONF_TRIGGER_LEVEL, g_variant_new_double(level)) != SR_OK)
            return false;
        m_levelSet = level;
    }
    return true;
}

double FrameSession::SweepSeconds() const
{
    // Ten divisions of 0.001 s make a frame of 0.01 s.
    return m_timebaseSet >= 0 ? m_divisions * m_timebases[static_cast<std::size_t>(m_timebaseSet)] : 2.25;
}

void FrameSession::Begin()
{
    m_frames = 0;
    m_frame.clear();
}

// A frame without samples is neither counted nor published, and leaves `rate` untouched.
bool FrameSession::OnFrameEnd(std::uint64_t generation, double& rate)
{
    if (m_frame.empty())
        return false;
    ++m_frames;
    rate = m_frameRate;
    // 1200 samples over 10 divisions of 0.001 s give 120000 a second. With neither a reported rate
    // nor a timebase set, the rate stays 0.
    if (!(rate > 0.0) && m_timebaseSet >= 0) // the driver does not say: the frame does
        rate = static_cast<double>(m_frame.size()) /
               (m_divisions * m_timebases[static_cast<std::size_t>(m_timebaseSet)]);
    m_store.Publish(std::move(m_frame), rate, m_triggerFraction, generation);
    // A vector that was moved from may hold anything, so it is emptied before the next samples are
    // appended.
    m_frame.clear();
    return true;
}
