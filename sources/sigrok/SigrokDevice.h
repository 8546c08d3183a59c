// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "InstrumentSockets.h"

#include <atomic>
#include <string>
#include <vector>

struct sr_channel;
struct sr_context;
struct sr_datafeed_analog;
struct sr_dev_driver;
struct sr_dev_inst;

// Which device libsigrok is to open, read once from the environment (then
// the settings file).
struct SigrokSettings
{
    std::string driver = "demo"; // DSO_SIGROK_DRIVER
    std::string conn;            // DSO_SIGROK_CONN, for network and serial instruments
    std::string channel;         // DSO_SIGROK_CHANNEL; empty: the first analog channel
    std::string pattern = "sine"; // DSO_SIGROK_PATTERN, the demo device's analog pattern
    double amplitude = 0.04;      // DSO_SIGROK_AMPLITUDE in volts, the demo's (fits 50 mV); 0: its own 10 V

    static SigrokSettings FromEnvironment();
};

// The one device the settings name: the driver started, the device looked
// for (a network instrument's name looked up within a time limit, since
// libsigrok's own lookups cannot be ended), opened with one analog channel
// on, and closed. What kind of device it is decides which session serves
// it: one whose sample rate a client sets streams; one that lets no rate
// be set acquires in frames. The capture thread's own.
class SigrokDevice
{
public:
    enum class Kind { Streaming, Frames };
    enum class Opening { Opened, Failed, Unusable }; // Unusable: trying again is no use

    SigrokDevice(const SigrokSettings& settings, InstrumentSockets& sockets);

    // Starts libsigrok and the driver; false (said) when it cannot.
    bool InitDriver();

    // Looks for the device; false when it is not there (or its name has no
    // address within the lookup's patience, or `stop` came).
    bool Scan(const std::atomic<bool>& stop);
    // Why the last scan found nothing, where more is known than that the
    // device did not answer ("the name 'scope.lan' does not resolve ...").
    const std::string& ScanProblem() const { return m_scanProblem; }
    bool Found() const { return m_instance != nullptr; }
    // What the scan found is out of date: the next opening scans again.
    void ForgetFound();

    Opening Open();
    void Close();
    bool IsOpen() const { return m_open; }
    Kind GetKind() const { return m_kind; }

    // The shown channel's samples in a packet, as floats; false for a
    // packet of other channels or one that does not convert.
    bool ChannelSamples(const sr_datafeed_analog& analog, std::vector<float>& samples) const;

    const SigrokSettings& Settings() const { return m_settings; }
    sr_context* Context() const { return m_context; }
    sr_dev_driver* Driver() const { return m_driver; }
    sr_dev_inst* Instance() const { return m_instance; }
    sr_channel* Channel() const { return m_channel; }
    bool Settable(int key) const; // whether the driver lets a client set `key`

    // A USB instrument, which can be unplugged; and its name, "Hantek
    // 6022BE", as the driver gives it.
    bool OnUsb() const;
    std::string Name() const;

private:
    const SigrokSettings& m_settings;
    InstrumentSockets& m_sockets;
    std::string m_scanProblem;
    sr_context* m_context = nullptr;
    sr_dev_driver* m_driver = nullptr;
    sr_dev_inst* m_instance = nullptr;
    sr_channel* m_channel = nullptr;
    bool m_open = false;
    Kind m_kind = Kind::Streaming;
};

// When a device that keeps failing to open is looked for anew: a USB scope
// plugged back needs its firmware again (only a scan loads it), an
// instrument's name may point elsewhere.
class OpeningRetries
{
public:
    static constexpr int kOpeningsBeforeScan = 3;

    // An opening failed; true when the device is to be scanned for again.
    bool Failed()
    {
        if (++m_failed < kOpeningsBeforeScan)
            return false;
        m_failed = 0;
        return true;
    }
    void Succeeded() { m_failed = 0; }

private:
    int m_failed = 0;
};
