// SPDX-License-Identifier: MIT
#include "DesktopSession.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, so the polling callers treat "not created
// yet" and "nothing written yet" alike.
std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The condition is tested before the clock, so it runs at least once even with a zero timeout. The
// steady clock keeps a change of system time from stretching or cutting the wait.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// What a command prints, through the shell.
std::string Output(const std::string& command)
{
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        // A line longer than 255 characters arrives in pieces and is joined again by the append.
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            text += buffer;
        pclose(pipe);
    }
    return text;
}

// The text of a dbus-monitor line `   string "..."`.
std::string Quoted(const std::string& line)
{
    const auto first = line.find('"'), last = line.rfind('"');
    // Cutting at the outermost quotes keeps quotes inside the text: `string "a "b" c"` gives `a
    // "b" c`. No quote, or a single one, gives an empty string.
    return first == std::string::npos || last <= first ? "" : line.substr(first + 1, last - first - 1);
}

unsigned Number(const std::string& line)
{
    // In `   uint32 7` parsing starts at the 7. With no space in the line, npos + 1 wraps to 0 and
    // the whole line is parsed.
    const auto space = line.find_last_of(' ');
    return static_cast<unsigned>(std::strtoul(line.c_str() + space + 1, nullptr, 10));
}

// "name=value" of a dbus-monitor header line.
std::string Field(const std::string& line, const std::string& name)
{
    // The leading space keeps a search for "serial" from matching inside "reply_serial=".
    const auto at = line.find(" " + name + "=");
    if (at == std::string::npos)
        return "";
    // The 2 skips the leading space and the equals sign. A value that ends the line has no
    // delimiter after it, and substr then takes the rest.
    const auto begin = at + name.size() + 2;
    return line.substr(begin, line.find_first_of(" ;", begin) - begin);
}

// The constructor puts its scratch folder in place of FOLDER. The eavesdrop rules let the monitor
// receive calls and replies addressed to other clients.
const char* const kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=FOLDER</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
} // namespace

// Each stage waits for the one before, and the monitor is connected before the service starts, so
// the log covers the service's first messages. An early return leaves m_ready false, and the
// destructor still clears up whatever was started.
DesktopSession::DesktopSession(Service service)
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char folder[] = "/tmp/desktop-session-XXXXXX";
    if (!mkdtemp(folder))
        return;
    m_folder = folder;
    std::string config = kBusConfig;
    config.replace(config.find("FOLDER"), 6, m_folder);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon is started.
    std::ofstream(m_folder + "/bus.conf") << config;

    const pid_t bus = Spawn({"dbus-daemon", "--nofork", "--config-file=" + m_folder + "/bus.conf",
                             "--print-address=1"},
                            m_folder + "/address");
    // Waiting for the newline, not just for some text, avoids taking a half-written address.
    if (!WaitFor([&] { return ReadFile(m_folder + "/address").find('\n') != std::string::npos; }, 5s))
        return;
    m_address = ReadFile(m_folder + "/address");
    m_address.erase(m_address.find('\n'));
    (void)bus;

    setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1); // for what is spawned below
    Spawn({"dbus-monitor", "--address", m_address}, m_folder + "/monitor");
    if (!WaitFor([&] { return ReadFile(m_folder + "/monitor").find("NameAcquired") != std::string::npos; }, 5s))
        return;
    if (service == Service::Dunst) {
        mkdir((m_folder + "/config").c_str(), 0700); // no dunstrc of the user's
        setenv("XDG_CONFIG_HOME", (m_folder + "/config").c_str(), 1);
        Spawn({"dunst"}, m_folder + "/service");
        unsetenv("XDG_CONFIG_HOME");
    } else if (service == Service::NeverAnswers) {
        Spawn({OSC_SILENT_NOTIFICATION_SERVICE}, m_folder + "/service");
    }
    const auto owned = [&] {
        return Output("gdbus call --address '" + m_address +
                      "' --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
                      "org.freedesktop.DBus.NameHasOwner org.freedesktop.Notifications 2>/dev/null")
                   .find("true") != std::string::npos;
    };
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Nobody needs one look, since nothing was started that could take the name. The other
    // services are polled, because a successful fork does not show that the program runs or owns
    // the name yet.
    m_ready = service == Service::Nobody ? !owned() : WaitFor(owned, 10s);
}

DesktopSession::~DesktopSession()
{
    // The bus last: the others end without it too, but sooner with it.
    for (auto process = m_processes.rbegin(); process != m_processes.rend(); ++process) {
        kill(*process, SIGTERM);
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + 3s;
        // waitpid returns 0 only while the child still runs. After three seconds SIGKILL follows,
        // and the blocking waitpid then reaps the child.
        while (waitpid(*process, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= end) {
                kill(*process, SIGKILL);
                waitpid(*process, &status, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    if (!m_folder.empty())
        std::system(("rm -rf '" + m_folder + "'").c_str());
}

pid_t DesktopSession::Spawn(const std::vector<std::string>& command, const std::string& output)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char*> argv;
        for (const std::string& word : command)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only if execvp fails. _exit leaves the test's exit handlers and buffered output,
        // copied by the fork, untouched.
        _exit(127);
    }
    // A failed fork's -1 must stay out of the list: the destructor's kill(-1, ...) would signal
    // every process it may.
    if (pid > 0)
        m_processes.insert(m_processes.begin(), pid); // started later, ended sooner
    return pid;
}

std::vector<DesktopSession::Notice> DesktopSession::Notices() const
{
    std::vector<Notice> notices;
    // Serials count per sender, so both are needed: a call from :1.5 with serial 7 is stored as
    // ":1.5/7", and its reply carries destination :1.5 and reply_serial 7. The value is an index
    // because growing the vector may move its elements.
    std::map<std::string, std::size_t> calls; // sender and serial: the notice
    std::istringstream log(Log());
    std::string line;
    bool inNotify = false, inReply = false;
    std::size_t field = 0, reply = 0;
    bool inEntry = false;
    while (std::getline(log, line)) {
        // Message headers start in the first column and arguments are indented, so a header ends
        // the message before it.
        if (line.rfind("method call ", 0) == 0 || line.rfind("method return ", 0) == 0 ||
            line.rfind("signal ", 0) == 0 || line.rfind("error ", 0) == 0) {
            inNotify = line.find("member=Notify") != std::string::npos && line.rfind("method call ", 0) == 0;
            inReply = false;
            if (inNotify) {
                calls[Field(line, "sender") + "/" + Field(line, "serial")] = notices.size();
                notices.emplace_back();
                field = 0;
            } else if (line.rfind("method return ", 0) == 0) {
                const auto call = calls.find(Field(line, "destination") + "/" + Field(line, "reply_serial"));
                inReply = call != calls.end();
                if (inReply)
                    reply = call->second;
            }
            continue;
        }
        if (inReply && line.find("uint32 ") != std::string::npos) {
            notices[reply].id = Number(line);
            inReply = false;
        }
        if (!inNotify)
            continue;
        Notice& notice = notices.back();
        // The hint's name and its value come on separate lines, so the flag carries over to the
        // variant line.
        if (line.find("string \"desktop-entry\"") != std::string::npos) {
            inEntry = true;
            continue;
        }
        if (inEntry && line.find("variant") != std::string::npos) {
            notice.entry = Quoted(line);
            inEntry = false;
            continue;
        }
        // Exactly three spaces mark a top-level argument; those nested in arrays are indented
        // deeper. The counter also steps over argument 0, so replaces is 1 and body is 4.
        if (field < 5 && (line.find("   string ") == 0 || line.find("   uint32 ") == 0)) {
            switch (field++) {
            case 1: notice.replaces = Number(line); break;
            case 2: notice.icon = Quoted(line); break;
            case 3: notice.title = Quoted(line); break;
            case 4: notice.body = Quoted(line); break;
            default: break;
            }
        }
    }
    return notices;
}

std::vector<unsigned> DesktopSession::Closed() const
{
    std::vector<unsigned> ids;
    std::istringstream log(Log());
    std::string line;
    bool inClose = false;
    while (std::getline(log, line)) {
        // Clearing the flag at the next method call, and after the first number, takes at most one
        // id per call. Repeated ids stay, in log order.
        if (line.rfind("method call ", 0) == 0)
            inClose = line.find("member=CloseNotification") != std::string::npos;
        else if (inClose && line.find("uint32 ") != std::string::npos) {
            ids.push_back(Number(line));
            inClose = false;
        }
    }
    return ids;
}

int DesktopSession::Displayed() const
{
    // The address is given in the command because the constructor removed the variable from the
    // environment. No output means no answer, hence -1 and not 0.
    const std::string count = Output("DBUS_SESSION_BUS_ADDRESS='" + m_address + "' dunstctl count displayed 2>/dev/null");
    return count.empty() ? -1 : std::atoi(count.c_str());
}

std::string DesktopSession::Log() const
{
    return ReadFile(m_folder + "/monitor");
}
