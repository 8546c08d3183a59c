// SPDX-License-Identifier: MIT
#pragma once

#include "SourceVoice.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

class CaptureRing;

// Continuous capture from the sound system (PulseAudio, or PipeWire through
// pipewire-pulse) into a ring: the input recorded in its own channels and
// at its own rate, so that the server neither mixes nor resamples, as
// float32 in fragments of about 5 ms; one channel of it goes into the ring.
// A supervisor thread of its own connects, watches the connection and
// connects again a moment after the server went away or never came. Nothing
// here ever waits for the sound server on the caller's thread, and nothing
// is torn down at process exit: the threads simply stop with the process.
class PulseCapture
{
public:
    // `source`: the capture source's name, empty for the sound system's
    // default input. `channel`: which of its channels, as ChooseChannel
    // reads it (empty: the first). `fullScale`: volts per full scale (a
    // float of 1.0). `server`: the sound server's address, empty for the
    // usual one (PULSE_SERVER, the user's session).
    PulseCapture(CaptureRing& ring, std::string source, std::string channel, float fullScale,
                 std::string server = "");
    ~PulseCapture();

    // Starts the supervisor thread; later calls do nothing.
    void Start();

    // Whether samples are flowing from a connected source now.
    bool Capturing() const { return m_capturing; }

private:
    class InputQuery;

    void Supervise();
    void RunSession(); // one connection, until it fails
    void Record(struct pa_threaded_mainloop* loop, struct pa_context* context, const std::string& name,
                const struct pa_sample_spec& inputFormat, const struct pa_channel_map& channelMap);
    void ReportOnce(const std::string& message);
    std::string InputsThere(struct pa_threaded_mainloop* loop, struct pa_context* context);

    static void OnRead(struct pa_stream* stream, std::size_t bytes, void* self);

    CaptureRing& m_ring;
    const std::string m_source;
    const std::string m_channelChoice;
    const std::string m_server;
    const float m_fullScale;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_capturing{false};
    FaultVoice m_voice;
    // The recording's frame and the channel shown: set before it starts,
    // read by OnRead on the main loop's thread.
    std::atomic<std::size_t> m_channels{1};
    std::atomic<std::size_t> m_channel{0};
    const std::unique_ptr<InputQuery> m_input; // what the server says of the input
};
