// SPDX-License-Identifier: MIT
#pragma once

#include "SourceVoice.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

class CaptureRing;

// Continuous capture from a Windows sound input (WASAPI, shared mode) into
// a ring: the endpoint's own mix format, converted here, one channel of it
// into the ring. A supervisor thread of its own opens the input, polls it
// every few milliseconds, and opens it again with a new client a moment
// after it went away (a device invalidated never recovers) or was never
// there. Nothing here waits on the caller's thread. When the process exits
// through the C runtime's exit(), the input is closed first, for a short
// while at most (StopBeforeExit); otherwise the thread simply stops with
// the process.
class WasapiCapture
{
public:
    // `source`: an endpoint's id or friendly name, empty for the default
    // input. `channel`: which of its channels, as ChooseChannel reads it.
    // `fullScale`: volts per full scale.
    WasapiCapture(CaptureRing& ring, std::string source, std::string channel, float fullScale);

    // Starts the supervisor thread; later calls do nothing.
    void Start();

    // Whether samples are flowing from an open input now.
    bool Capturing() const { return m_capturing; }

private:
    static int __cdecl StopBeforeExit();
    void Supervise();
    void RunSession(); // one client, until it fails
    void Record(struct IAudioClient* client, const struct tWAVEFORMATEX& format, const std::string& input);
    void ReportOnce(const std::string& message);

    CaptureRing& m_ring;
    const std::string m_source;
    const std::string m_channelChoice;
    const float m_fullScale;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_capturing{false};
    std::atomic<bool> m_stopping{false};
    std::mutex m_lock;
    std::condition_variable m_changed; // m_stopping asked, or m_closed
    bool m_closed = false;             // the supervisor has let go of everything
    FaultVoice m_voice;
};
