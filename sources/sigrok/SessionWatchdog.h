// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

// Watches the capture thread's steps on a thread of its own: libsigrok's
// scans, openings, settings and sessions can block for good on an
// instrument switched off or frozen, and only shutting its sockets down
// and stopping the session ends them. Every tenth of a second it judges
// the step under way: one that made no progress within its patience, an
// instrument that closed its end, or new settings held up by a long frame
// are kicked; a stop kicks at once. A kick is judged and done within one
// step: one meant for a step that has just ended would end a healthy next.
class SessionWatchdog
{
public:
    enum class Phase { Idle, Scanning, Opening, Configuring, Session };
    // Why a step was kicked, the strongest reason kept.
    enum Kick : int { kNone = 0, kSilent = 1, kNoData = 2, kClosed = 3 };

    // What the watchdog asks of the capture, and does to it.
    struct Capture
    {
        std::function<bool()> stopping;
        std::function<bool()> closedByPeer;  // the instrument closed a connection
        std::function<bool()> outdated;      // the session serves settings no longer asked for
        std::function<bool()> frameBased;
        std::function<void()> shutDownSockets;
        std::function<void()> stopSession;
        // Waits up to the given milliseconds for the capture thread to end:
        // true once it has (the watchdog ends too).
        std::function<bool(int)> waitForEnd;
    };

    // What a step's state calls for.
    enum class Action { None, KickSilent, KickNoData, KickClosed, StopSession };
    struct State
    {
        Phase phase = Phase::Idle;
        bool stopping = false;
        double quietSeconds = 0.0; // since the step began or last made progress
        double patienceSeconds = 0.0;
        bool closedByPeer = false;
        bool outdated = false;
        double sinceSettingsSeconds = 0.0; // since the window last changed a setting
        bool frameBased = false;
    };
    static Action Judge(const State& state);

    explicit SessionWatchdog(Capture capture) : m_capture(std::move(capture)) {}

    // The capture thread: a step begins, which may make no progress for
    // `patienceSeconds`; Idle when it has ended.
    void Enter(Phase phase, double patienceSeconds);
    // Any thread: the step under way made progress (data came).
    void Progress();
    // The window changed a setting now.
    void SettingsChanged();
    // The reason the last step was kicked, taken (kNone: it was not).
    int TakeKick() { return m_kick.exchange(kNone); }

    // The watchdog thread's body: returns when the capture thread ends.
    void Run();

private:
    void DoKick(int why);

    const Capture m_capture;
    std::mutex m_phaseLock; // a step is judged and kicked under it, and entered under it
    std::atomic<Phase> m_phase{Phase::Idle};
    std::atomic<std::int64_t> m_progressAt{0};       // steady clock, ns
    std::atomic<std::int64_t> m_settingsChangedAt{0}; // steady clock, ns
    std::atomic<double> m_patience{5.0};
    std::atomic<int> m_kick{kNone};
};
