// SPDX-License-Identifier: GPL-3.0-or-later
#include "SessionWatchdog.h"

#include <chrono>

namespace
{
constexpr double kSettingsWaitSeconds = 1.0; // a frame under old settings is waited for this long
constexpr int kJudgeEveryMs = 100;

// Steady clock, so a change of the system time neither triggers nor delays a kick.
std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double SecondsSince(std::int64_t ns)
{
    return static_cast<double>(NowNs() - ns) * 1e-9;
}
} // namespace

// The order of the tests is their precedence: a stop outranks silence, and silence applies to
// every step but Idle, while the later tests need a running session.
SessionWatchdog::Action SessionWatchdog::Judge(const State& s)
{
    if (s.phase == Phase::Idle)
        return Action::None;
    if (s.stopping)
        return Action::KickSilent;
    if (s.quietSeconds > s.patienceSeconds)
        return Action::KickNoData;
    if (s.phase != Phase::Session)
        return Action::None;
    if (s.closedByPeer)
        return Action::KickClosed;
    // With a setting changed 1.2 s ago, a frame session gets its sockets shut down, while a stream
    // keeps its connection.
    if (s.outdated && s.sinceSettingsSeconds > kSettingsWaitSeconds)
        // A frame may be held up in a read; a stream just restarts.
        return s.frameBased ? Action::KickSilent : Action::StopSession;
    return Action::None;
}

// Leaves m_kick alone: the capture thread enters Idle first, which waits out a kick in progress,
// and then takes the reason.
void SessionWatchdog::Enter(Phase phase, double patienceSeconds)
{
    std::lock_guard<std::mutex> lock(m_phaseLock); // after a kick judged on the step before
    m_patience = patienceSeconds;
    m_progressAt = NowNs();
    m_phase = phase;
}

void SessionWatchdog::Progress()
{
    m_progressAt = NowNs();
}

// Each further change restarts the wait that Judge measures.
void SessionWatchdog::SettingsChanged()
{
    m_settingsChangedAt = NowNs();
}

void SessionWatchdog::DoKick(int why)
{
    int was = m_kick;
    // A failed exchange reloads `was`, so the loop ends once an equal or stronger reason stands:
    // kSilent (1) never replaces kClosed (3).
    while (why > was && !m_kick.compare_exchange_weak(was, why)) {
    }
    // The reason is stored before this, so the capture thread finds it when the shutdown wakes it.
    m_capture.shutDownSockets();
    m_capture.stopSession();
}

void SessionWatchdog::Run()
{
    // Waits without m_phaseLock, so Enter is not held up between judgements.
    while (!m_capture.waitForEnd(kJudgeEveryMs)) {
        std::lock_guard<std::mutex> phaseLock(m_phaseLock);
        State state;
        state.phase = m_phase;
        if (state.phase == Phase::Idle)
            continue;
        state.stopping = m_capture.stopping();
        state.quietSeconds = SecondsSince(m_progressAt);
        state.patienceSeconds = m_patience;
        // Asked only when it can matter: each looks at the process's sockets or settings.
        if (!state.stopping && !(state.quietSeconds > state.patienceSeconds) && state.phase == Phase::Session) {
            state.closedByPeer = m_capture.closedByPeer();
            state.outdated = !state.closedByPeer && m_capture.outdated();
            state.sinceSettingsSeconds = SecondsSince(m_settingsChangedAt);
            state.frameBased = m_capture.frameBased();
        }
        switch (Judge(state)) {
        case Action::None:
            break;
        case Action::KickSilent:
            DoKick(kSilent);
            break;
        case Action::KickNoData:
            DoKick(kNoData);
            break;
        case Action::KickClosed:
            DoKick(kClosed);
            break;
        case Action::StopSession:
            // No reason is recorded, so RunSession sees no kick and the device stays open for the
            // next session.
            m_capture.stopSession();
            break;
        }
    }
}
