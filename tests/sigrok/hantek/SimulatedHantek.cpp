// SPDX-License-Identifier: MIT
#include "SimulatedHantek.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs the simulated oscilloscope as a child process and talks to it in lines over two pipes, one
// to its standard input and one from its standard output. The constructor waits up to ten seconds
// for a first line that names the testbed's folder, which Environment passes on; m_dir stays empty
// if none comes. Square and Requests go through Command, which writes one line and takes the next
// line read as its reply.
SimulatedHantek::SimulatedHantek()
{
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0)
        return;
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended before prctl took effect, no signal would ever come; a changed
        // parent ID shows that case.
        if (getppid() != parent)
            _exit(127);
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        // Were this write end left open here, the child would hold its own input open and never
        // see it end when the destructor closes m_in.
        close(toChild[1]);
        close(fromChild[0]);
        execlp("umockdev-wrapper", "umockdev-wrapper", OSC_SIMULATED_6022BE, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    m_in = toChild[1];
    m_out = fromChild[0];
    std::string line;
    if (ReadLine(line, 10000) && line.rfind("UMOCKDEV_DIR=", 0) == 0)
        m_dir = line.substr(13);
}

SimulatedHantek::~SimulatedHantek()
{
    if (m_in >= 0)
        close(m_in); // the device goes, and the simulator ends
    if (m_pid > 0) {
        int status = 0;
        // Up to 50 waits of 20 ms, a second in all, for it to end by itself. Once the loop has
        // reaped it, the next waitpid returns -1 rather than 0, so the kill is skipped.
        for (int i = 0; i < 50 && waitpid(m_pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (waitpid(m_pid, &status, WNOHANG) == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
    }
    if (m_out >= 0)
        close(m_out);
    // The simulator removes its testbed's folder as it ends; killed, it
    // could not.
    if (!m_dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
}

std::vector<std::pair<std::string, std::string>> SimulatedHantek::Environment() const
{
    return {{"UMOCKDEV_DIR", m_dir}, {"LD_PRELOAD", "libumockdev-preload.so.0:" OSC_UNPLUG_POLL}};
}

bool SimulatedHantek::ReadLine(std::string& line, int timeoutMs)
{
    // One deadline for the whole line, however many reads it takes to arrive.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Bytes after the newline stay in m_pending for the next call, so a line already buffered
        // is returned without polling.
        const std::size_t newline = m_pending.find('\n');
        if (newline != std::string::npos) {
            line = m_pending.substr(0, newline);
            m_pending.erase(0, newline + 1);
            return true;
        }
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        pollfd p{m_out, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = read(m_out, buffer, sizeof buffer);
        // Zero means the child's end of the pipe is closed. A partial line stays in m_pending.
        if (n <= 0)
            return false;
        m_pending.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string SimulatedHantek::Command(const std::string& line)
{
    const std::string text = line + "\n";
    if (m_in < 0 || write(m_in, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return "error: the simulator is gone";
    std::string reply;
    return ReadLine(reply, 5000) ? reply : "error: no answer";
}

bool SimulatedHantek::Square(int channel, double high, double low, double hertz)
{
    std::ostringstream command;
    command << "wave " << channel << " square " << high << " " << low << " " << hertz;
    // An error text from Command is not "ok" either, so a simulator that is gone also gives false.
    return Command(command.str()) == "ok";
}

std::vector<std::string> SimulatedHantek::Requests()
{
    const std::string reply = Command("requests");
    std::vector<std::string> requests;
    // A failed command gives an empty list, just as a log without requests does.
    if (reply.rfind("requests", 0) != 0)
        return requests;
    std::istringstream in(reply.substr(8));
    std::string item;
    // Skipping white space before each item turns "requests E2 30, E3 01" into "E2 30" and "E3
    // 01", keeping the space inside an item.
    while (std::getline(in >> std::ws, item, ','))
        if (!item.empty())
            requests.push_back(item);
    return requests;
}
