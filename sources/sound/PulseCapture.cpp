// SPDX-License-Identifier: MIT
#include "PulseCapture.h"

#include "CaptureRing.h"
#include "ChannelChoice.h"
#include "SourceVoice.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;

constexpr auto kPoll = 20ms;          // how often the supervisor looks at the connection
constexpr auto kConnectTimeout = 2s;  // a server that does not answer (frozen) is left
constexpr auto kRetryPause = 250ms;   // between two attempts to connect

bool ContextGood(pa_context* context)
{
    return PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
}

bool StreamGood(pa_stream* stream)
{
    return PA_STREAM_IS_GOOD(pa_stream_get_state(stream));
}

// Waits, polling with the main loop unlocked in between, until `ready`
// holds, `good` fails or the time is up.
template <class Ready, class Good>
bool WaitUntil(pa_threaded_mainloop* loop, Ready ready, Good good, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (ready())
            return true;
        if (!good() || std::chrono::steady_clock::now() >= end)
            return false;
        pa_threaded_mainloop_unlock(loop);
        std::this_thread::sleep_for(kPoll);
        pa_threaded_mainloop_lock(loop);
    }
}
} // namespace

// What the server says of one input, copied out of its callback (its
// strings live only that long). The callback runs on the main loop's
// thread, which each session starts anew: the query lives as long as the
// capture, made before any of its threads, and everything in it is under a
// lock of its own, one the thread sanitizer sees (libpulse's own locks it
// is told to ignore).
class PulseCapture::InputQuery
{
public:
    void Reset()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_answered = m_found = false;
    }

    static void OnInfo(pa_context*, const pa_source_info* info, int eol, void* self)
    {
        auto* query = static_cast<InputQuery*>(self);
        std::lock_guard<std::mutex> hold(query->m_lock);
        if (eol != 0) {
            query->m_answered = true;
        } else if (info && !query->m_found) {
            query->m_found = true;
            query->m_name = info->name ? info->name : "";
            query->m_format = info->sample_spec;
            query->m_channels = info->channel_map;
        }
    }

    bool Answered()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_answered;
    }

    // Whether the input was found, and if so its name, format and channels.
    bool Found(std::string& name, pa_sample_spec& format, pa_channel_map& channels)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        name = m_name;
        format = m_format;
        channels = m_channels;
        return m_found;
    }

    // Every input's name, asked for with pa_context_get_source_info_list.
    void ResetList()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_listed = false;
        m_names.clear();
    }

    static void OnListed(pa_context*, const pa_source_info* info, int eol, void* self)
    {
        auto* query = static_cast<InputQuery*>(self);
        std::lock_guard<std::mutex> hold(query->m_lock);
        if (eol != 0)
            query->m_listed = true;
        else if (info && info->name)
            query->m_names.emplace_back(info->name);
    }

    bool Listed()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_listed;
    }

    std::vector<std::string> Names()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_names;
    }

private:
    std::mutex m_lock;
    bool m_answered = false, m_found = false, m_listed = false;
    std::vector<std::string> m_names;
    std::string m_name;
    pa_sample_spec m_format{};
    pa_channel_map m_channels{};
};

PulseCapture::PulseCapture(CaptureRing& ring, std::string source, std::string channel, float fullScale,
                           std::string server)
    : m_ring(ring), m_source(std::move(source)), m_channelChoice(std::move(channel)), m_server(std::move(server)),
      m_fullScale(fullScale), m_input(std::make_unique<InputQuery>())
{
}

PulseCapture::~PulseCapture() = default;

void PulseCapture::Start()
{
    if (m_started.exchange(true))
        return;
    std::thread([this] { Supervise(); }).detach();
}

void PulseCapture::Supervise()
{
    for (;;) {
        RunSession();
        std::this_thread::sleep_for(kRetryPause);
    }
}

void PulseCapture::ReportOnce(const std::string& message)
{
    m_voice.Fault(message);
}

// With the main loop locked: the inputs the server has, as a part of a
// sentence ("the inputs there are: 'a', 'b'"), or "" if it does not say.
std::string PulseCapture::InputsThere(pa_threaded_mainloop* loop, pa_context* context)
{
    m_input->ResetList();
    pa_operation* query = pa_context_get_source_info_list(context, &InputQuery::OnListed, m_input.get());
    if (!query)
        return "";
    const bool listed = WaitUntil(
        loop, [&] { return m_input->Listed(); }, [&] { return ContextGood(context); }, kConnectTimeout);
    if (!listed)
        pa_operation_cancel(query);
    pa_operation_unref(query);
    std::vector<std::string> names = m_input->Names();
    if (!listed)
        return "";
    if (names.empty())
        return "the sound server has no input at all";
    for (std::string& name : names)
        name = "'" + name + "'";
    return "the inputs there are " + ChannelList(names) + " (DSO_SOUND_SOURCE takes one of them)";
}

void PulseCapture::OnRead(pa_stream* stream, std::size_t, void* self)
{
    auto* capture = static_cast<PulseCapture*>(self);
    const auto now = std::chrono::steady_clock::now();
    const std::size_t channels = capture->m_channels;
    const std::size_t channel = capture->m_channel;
    const std::size_t frameBytes = channels * sizeof(float);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        const std::size_t frames = bytes / frameBytes;
        if (data) {
            capture->m_ring.AppendChannel(static_cast<const float*>(data), frames, channels, channel,
                                          capture->m_fullScale, now);
        } else { // a hole: what was lost reads as silence, so time stays true
            const std::vector<float> silence(frames, 0.0f);
            capture->m_ring.Append(silence.data(), frames, 1.0f, now);
        }
        pa_stream_drop(stream);
    }
}

namespace
{
std::vector<std::string> ChannelNames(const pa_channel_map& map)
{
    std::vector<std::string> names;
    for (unsigned i = 0; i < map.channels; ++i)
        names.emplace_back(pa_channel_position_to_string(map.map[i]));
    return names;
}
} // namespace

void PulseCapture::RunSession()
{
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    if (!loop)
        return;
    pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Oscilloscope");
    if (context && pa_threaded_mainloop_start(loop) == 0) {
        pa_threaded_mainloop_lock(loop);
        const bool connected =
            pa_context_connect(context, m_server.empty() ? nullptr : m_server.c_str(),
                               PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
            WaitUntil(
                loop, [&] { return pa_context_get_state(context) == PA_CONTEXT_READY; },
                [&] { return ContextGood(context); }, kConnectTimeout);
        if (!connected) {
            ReportOnce("no sound server (" + std::string(pa_strerror(pa_context_errno(context))) +
                       "): start PipeWire (systemctl --user start pipewire-pulse) or PulseAudio (pulseaudio "
                       "--start), or install pipewire-pulse; trying again");
        } else {
            // The input's own format, to record it untouched.
            m_input->Reset();
            pa_operation* query = pa_context_get_source_info_by_name(
                context, m_source.empty() ? "@DEFAULT_SOURCE@" : m_source.c_str(), &InputQuery::OnInfo,
                m_input.get());
            const bool answered =
                query && WaitUntil(
                             loop, [&] { return m_input->Answered(); }, [&] { return ContextGood(context); },
                             kConnectTimeout);
            if (query) {
                if (!answered) // no late answer into the next session's query
                    pa_operation_cancel(query);
                pa_operation_unref(query);
            }
            std::string name;
            pa_sample_spec format{};
            pa_channel_map channels{};
            if (!answered) {
                ReportOnce("the sound server does not answer; trying again");
            } else if (!m_input->Found(name, format, channels)) {
                const std::string there = InputsThere(loop, context);
                ReportOnce((m_source.empty() ? "no default input" : "no input named '" + m_source + "'") +
                           (there.empty() ? "" : "; " + there) + "; trying again");
            } else {
                Record(loop, context, name, format, channels);
            }
        }
        pa_context_disconnect(context);
        pa_threaded_mainloop_unlock(loop);
        pa_threaded_mainloop_stop(loop);
    }
    if (context)
        pa_context_unref(context);
    pa_threaded_mainloop_free(loop);
}

// With the main loop locked and the context ready: records the input
// `name`, whose own format and channels are given, until the stream or the
// connection fails.
void PulseCapture::Record(pa_threaded_mainloop* loop, pa_context* context, const std::string& name,
                          const pa_sample_spec& inputFormat, const pa_channel_map& channelMap)
{
    const std::vector<std::string> names = ChannelNames(channelMap);
    const int channel = ChooseChannel(m_channelChoice, names);
    if (channel < 0) {
        ReportOnce("input '" + name + "' has no channel '" + m_channelChoice + "' (it has " + ChannelList(names) +
                   "); trying again");
        return;
    }
    // Floats at the input's own rate, in its own channels: exact for every
    // sample format, and nothing mixed or resampled.
    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, inputFormat.rate, inputFormat.channels};
    if (!pa_sample_spec_valid(&format) || channelMap.channels != format.channels) {
        ReportOnce("input '" + name + "' has a format that cannot be recorded; trying again");
        return;
    }
    m_channels = format.channels;
    m_channel = static_cast<std::size_t>(channel);
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(pa_bytes_per_second(&format) / 200); // 5 ms
    pa_stream* stream = pa_stream_new(context, "Oscilloscope input", &format, &channelMap);
    if (!stream)
        return;
    // A source asked for by name must be that source: no quiet move to
    // another one when it goes away. No remixing either: the frame is the
    // input's own.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_NO_REMIX_CHANNELS |
                                                      PA_STREAM_NO_REMAP_CHANNELS |
                                                      (m_source.empty() ? 0 : PA_STREAM_DONT_MOVE));
    m_ring.Restart(format.rate);
    pa_stream_set_read_callback(stream, &PulseCapture::OnRead, this);
    // A stream that never gets ready (pipewire-pulse without its session
    // manager leaves it "creating") counts as a failed attempt.
    const bool recording =
        pa_stream_connect_record(stream, m_source.empty() ? nullptr : m_source.c_str(), &attributes, flags) >= 0 &&
        WaitUntil(
            loop, [&] { return pa_stream_get_state(stream) == PA_STREAM_READY; },
            [&] { return StreamGood(stream) && ContextGood(context); }, kConnectTimeout);
    // pipewire-pulse falls back to the default input for a name it does not
    // know: check what was really connected.
    const char* device = recording ? pa_stream_get_device_name(stream) : nullptr;
    if (!recording) {
        ReportOnce(m_source.empty() ? "cannot record from the default input; trying again"
                                    : "cannot record from input '" + m_source + "'; trying again");
    } else if (!m_source.empty() && (!device || m_source != device)) {
        const std::string there = InputsThere(loop, context);
        ReportOnce("no input named '" + m_source + "' (the sound server offered '" + (device ? device : "?") +
                   "')" + (there.empty() ? "" : "; " + there) + "; trying again");
    } else {
        m_voice.End("records from input '" + name + "'");
        m_capturing = true;
        WaitUntil(
            loop, [] { return false; }, [&] { return StreamGood(stream) && ContextGood(context); },
            std::chrono::hours(24 * 365));
        m_capturing = false;
    }
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    if (StreamGood(stream))
        pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}
