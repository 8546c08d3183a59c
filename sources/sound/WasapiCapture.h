// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <string>

class CaptureRing;

// Continuous capture from a Windows sound input (WASAPI, shared mode) into
// a ring: the endpoint's own mix format, converted here, one channel of it
// into the ring. A supervisor thread of its own opens the input, polls it
// every few milliseconds, and opens it again with a new client a moment
// after it went away (a device invalidated never recovers) or was never
// there. Nothing here waits on the caller's thread, and nothing is torn
// down at process exit: the thread simply stops with the process.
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
    std::string m_lastReport; // supervisor thread only
};
