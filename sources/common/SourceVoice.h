// SPDX-License-Identifier: MIT
#pragma once

#include <mutex>
#include <set>
#include <string>

// How a signal library says what goes wrong. A program started from a
// desktop menu has no terminal, so each message goes to standard error and
// also to the desktop (see DesktopNotices.h): a notification titled
// "Oscilloscope: <source>" whose text is the message, that is, the cause
// and what to do about it. Nothing here waits on the desktop.

// Names this library's source, before it says anything: `prefix` starts its
// lines on stderr ("serial source"), `shown` ends the notifications' title
// ("serial port"), `entry` is the last part of its menu entry's name
// ("Serial"; empty for the program's own entry).
void NameSource(const char* prefix, const char* shown, const char* entry);

// The faults of one part of a source, episode by episode: an episode begins
// with the first fault and ends when the source delivers again. Each fault
// is said once in an episode; on the desktop the latest takes the place of
// the one before, and the end withdraws it. Callable from any thread.
class FaultVoice
{
public:
    FaultVoice();

    // Says `fault` unless it was said in this episode.
    void Fault(const std::string& fault);

    // Ends the episode, if one began: says `ended` ("... delivers again")
    // on stderr (unless empty) and withdraws the notification. True if it
    // had begun.
    bool End(const std::string& ended);

    // Says `text` on stderr only (progress within an episode: "found the
    // device").
    void Note(const std::string& text);

    // Whether an episode is going on.
    bool Faulty() const;

private:
    mutable std::mutex m_lock;
    const int m_slot;           // its notification's
    std::set<std::string> m_said; // in this episode
};

// Says `message` on stderr and the desktop, once per process: a setting
// that cannot be used, a time base the source cannot fill. On the desktop
// each such message takes the place of the one before.
void SayNoticeOnce(const std::string& message);

// Says `message` on stderr only, once per process: advice that needs no
// notification ("sends about 1000 samples a second (measured)").
void SayHintOnce(const std::string& message);
