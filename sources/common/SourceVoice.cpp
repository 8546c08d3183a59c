// SPDX-License-Identifier: MIT
#include "SourceVoice.h"

#include "DesktopNotices.h"

#include <atomic>
#include <cstdio>

namespace
{
// Slot 0 holds the notices said once; each FaultVoice has a slot of its own.
constexpr int kNoticeSlot = 0;
std::atomic<int> g_nextSlot{1};

struct SourceName
{
    std::mutex lock;
    std::string prefix = "signal source", shown = "signal source", entry;
};

SourceName& Name()
{
    static SourceName* name = new SourceName; // never destroyed: threads may speak at exit
    return *name;
}

std::string Prefix()
{
    std::lock_guard<std::mutex> hold(Name().lock);
    return Name().prefix;
}

void SayOnStderr(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
}

// On the desktop: the message as a sentence, without the prefix its line
// on stderr may start with.
void ShowOnDesktop(int slot, const std::string& message)
{
    std::string title, entry, body = message;
    {
        SourceName& name = Name();
        std::lock_guard<std::mutex> hold(name.lock);
        title = "Oscilloscope: " + name.shown;
        entry = std::string(OSC_APP_ID) + (name.entry.empty() ? "" : "." + name.entry);
        if (body.compare(0, name.prefix.size() + 2, name.prefix + ": ") == 0)
            body.erase(0, name.prefix.size() + 2);
    }
    if (!body.empty() && body[0] >= 'a' && body[0] <= 'z')
        body[0] = static_cast<char>(body[0] - 'a' + 'A');
    ShowDesktopNotice(slot, title, body, entry);
}

// Messages said once per process.
class SaidOnce
{
public:
    static SaidOnce& Get()
    {
        static SaidOnce* said = new SaidOnce;
        return *said;
    }
    bool First(const std::string& message)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_said.insert(message).second;
    }

private:
    std::mutex m_lock;
    std::set<std::string> m_said;
};
} // namespace

void NameSource(const char* prefix, const char* shown, const char* entry)
{
    SourceName& name = Name();
    std::lock_guard<std::mutex> hold(name.lock);
    name.prefix = prefix;
    name.shown = shown;
    name.entry = entry;
}

FaultVoice::FaultVoice() : m_slot(g_nextSlot++) {}

void FaultVoice::Fault(const std::string& fault)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_said.insert(fault).second)
            return;
    }
    SayOnStderr(Prefix() + ": " + fault);
    ShowOnDesktop(m_slot, fault);
}

bool FaultVoice::End(const std::string& ended)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_said.empty())
            return false;
        m_said.clear();
    }
    if (!ended.empty())
        SayOnStderr(Prefix() + ": " + ended);
    WithdrawDesktopNotice(m_slot);
    return true;
}

void FaultVoice::Note(const std::string& text)
{
    SayOnStderr(Prefix() + ": " + text);
}

bool FaultVoice::Faulty() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return !m_said.empty();
}

void SayNoticeOnce(const std::string& message)
{
    if (!SaidOnce::Get().First(message))
        return;
    SayOnStderr(message);
    ShowOnDesktop(kNoticeSlot, message);
}

void SayHintOnce(const std::string& message)
{
    if (SaidOnce::Get().First(message))
        SayOnStderr(message);
}
