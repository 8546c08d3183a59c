// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class FrameStore;
class SigrokDevice;

// The trigger position to give a driver for the trigger point at
// `fraction` of a frame. libsigrok 0.5's rigol-ds driver turns the
// fraction into seconds with the length of its timebase list where the
// number of divisions belongs (`rigolDs05`): the position given makes up
// for that.
double DriverTriggerPosition(double fraction, int divisions, std::size_t timebaseCount, bool rigolDs05);

// What an instrument that acquires in frames needs beside libsigrok's
// session: its timebase chosen so a frame holds the time base asked for,
// its trigger on the shown channel, rising, at the threshold, near the
// frame's left edge (only what changed is sent); and its frames, each
// published whole for one record at most.
class FrameSession
{
public:
    FrameSession(SigrokDevice& device, FrameStore& frames) : m_device(device), m_store(frames) {}

    // After an opening: what the driver offers, nothing set yet, the
    // trigger on the shown channel and rising where the driver lets us.
    void Prepare();

    // Tells the instrument the window's time base and threshold
    // (millivolts); false when it does not take them.
    bool Apply(double timeBase, double thresholdMillivolts);

    // How long a frame takes at the timebase set (2.25 s when not known).
    double SweepSeconds() const;

    // A session begins: no frame yet.
    void Begin();
    std::uint64_t Frames() const { return m_frames; }

    void OnFrameBegin() { m_frame.clear(); }
    void OnSamples(const std::vector<float>& samples) { m_frame.insert(m_frame.end(), samples.begin(), samples.end()); }
    // True when a frame ended with samples: published under the settings
    // of `generation`, at `rate` samples a second.
    bool OnFrameEnd(std::uint64_t generation, double& rate);

private:
    SigrokDevice& m_device;
    FrameStore& m_store;
    std::vector<double> m_timebases; // seconds per division, ascending
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_fractions; // as the driver takes them
    int m_divisions = 10;
    bool m_triggerPositionSettable = false;
    double m_triggerFraction = 0.5; // where in a frame the trigger point lies
    int m_timebaseSet = -1;
    double m_levelSet = NAN;
    double m_frameRate = 0.0;
    std::vector<float> m_frame;
    std::uint64_t m_frames = 0; // complete frames in the running session
};
