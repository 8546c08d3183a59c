// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A desktop session of the test's own: a private session bus (no service
// on it is started on demand), a notification service on it, and
// dbus-monitor keeping every message on the bus in a file. Everything it
// starts ends with it.
class DesktopSession
{
public:
    enum class Service
    {
        Dunst,        // a real notification service, on the test's X display
        NeverAnswers, // owns the name and answers no call (a hung service)
        Nobody,       // nobody owns the name
    };

    explicit DesktopSession(Service service);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // Whether the bus, the service and the monitor are up.
    bool Ready() const { return m_ready; }
    const std::string& Address() const { return m_address; }

    // One Notify call seen on the bus, with the id its reply gave (0 if
    // none came).
    struct Notice
    {
        unsigned replaces = 0;
        std::string icon, title, body, entry;
        unsigned id = 0;
    };
    std::vector<Notice> Notices() const;
    // The ids that CloseNotification was called with.
    std::vector<unsigned> Closed() const;
    // How many notifications dunst shows now (Dunst only; -1 if unknown).
    int Displayed() const;
    // Everything the monitor saw, for a failure's message.
    std::string Log() const;

private:
    pid_t Spawn(const std::vector<std::string>& command, const std::string& output);

    std::string m_folder;
    std::string m_address;
    std::vector<pid_t> m_processes; // the bus last
    bool m_ready = false;
};
