// SPDX-License-Identifier: MIT
// What is wanted on the desktop, slot by slot, and the thread that brings it
// there through the platform's DesktopLink.
#include "DesktopNotices.h"

#include "DesktopLink.h"
#include "SourceSettings.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace
{
struct Wanted
{
    bool shown = false;
    std::string title, body, entry;
    unsigned version = 0; // counts the changes asked for
};

class NoticeBoard
{
public:
    static NoticeBoard& Get()
    {
        static NoticeBoard* board = new NoticeBoard; // never destroyed: its thread may run at exit
        return *board;
    }

    void Want(int slot, bool shown, const std::string& title, const std::string& body, const std::string& entry)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        Wanted& wanted = m_wanted[slot];
        if (!shown && !wanted.shown)
            return; // nothing to withdraw
        wanted.shown = shown;
        wanted.title = title;
        wanted.body = body;
        wanted.entry = entry;
        ++wanted.version;
        if (!m_started) {
            m_started = true;
            std::thread([this] { Run(); }).detach();
        }
        m_changed.notify_one();
    }

private:
    // Sends each slot's latest state, slot by slot; a state overtaken while
    // one was being sent is not sent. Without a desktop to send to, the
    // thread ends, and what is wanted stays noted only.
    void Run()
    {
        // Read here, not in Want: the settings file may be read for the
        // first time on a thread that is saying a problem of its own.
        if (NoticesTurnedOff(SettingText("DSO_NOTIFY")))
            return;
        const std::unique_ptr<DesktopLink> link = DesktopLink::Make();
        if (!link)
            return;
        std::map<int, unsigned> sent;
        std::unique_lock<std::mutex> hold(m_lock);
        for (;;) {
            int slot = 0;
            Wanted wanted;
            const auto pending = [&] {
                for (const auto& entry : m_wanted)
                    if (sent[entry.first] != entry.second.version) {
                        slot = entry.first;
                        wanted = entry.second;
                        return true;
                    }
                return false;
            };
            while (!pending()) {
                if (m_changed.wait_for(hold, link->PollInterval()) == std::cv_status::timeout) {
                    hold.unlock();
                    link->Poll(); // a Windows link's window answers its messages
                    hold.lock();
                }
            }
            sent[slot] = wanted.version;
            hold.unlock();
            if (wanted.shown)
                link->Show(slot, wanted.title, wanted.body, wanted.entry);
            else
                link->Withdraw(slot);
            hold.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<int, Wanted> m_wanted;
    bool m_started = false;
};
} // namespace

void ShowDesktopNotice(int slot, const std::string& title, const std::string& body, const std::string& entry)
{
    NoticeBoard::Get().Want(slot, true, title, body, entry);
}

void WithdrawDesktopNotice(int slot)
{
    NoticeBoard::Get().Want(slot, false, "", "", "");
}

bool NoticesTurnedOff(const std::string& setting)
{
    std::string value = setting;
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return value == "off" || value == "no" || value == "false" || value == "0";
}
